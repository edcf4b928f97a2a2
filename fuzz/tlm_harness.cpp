// The fuzz harness of the SystemC TLM-2.0 target: turns an input into
// generic payloads sent through the targets' sockets, and checks each
// outcome against a model of the target's rules written apart from it.
//
// The targets are made once, in LLVMFuzzerInitialize: one per bus width in
// `bus_widths` and byte order of the initiators, each on its own copy of the
// module file (a module file holds one extension instance per process), with
// debug on and a sink that keeps the trace lines. Their payloads go straight
// to the socket's b_transport, so the simulation never starts and no
// SystemC thread runs: the sanitizers see everything.
//
// For each payload the model predicts the response status, the delay, every
// byte the target leaves in the data array, and which bytes of the region
// the extension is asked to read or told were written: each trace line must
// lie inside the region, and together they must cover exactly the bytes of
// the initiator's memory that the enabled lanes stand for. The region's own
// bytes are predicted from the argument text, the process id and the
// environment, by the region's placement rule.
//
// Payloads of up to 2^32 - 1 bytes are sent too, without allocating them:
// such a payload is a write (or an ignore, or a command of no kind) whose
// data lies in a reserved 4 GiB mapping that is only ever read, sent to a
// target of its own with a 16 MiB region so that its streaming beats are
// few enough to run; it is checked by the bytes its write calls cover, in
// sum and within each beat, rather than byte by byte.
//
// Built as the libFuzzer target siminfo_tlm_fuzz (fuzz preset) and as the
// replay program that ctest runs on the seeds and regression inputs.
#include "harness.h"
#include "module_path.h"
#include "region_model.h"

#include "siminfo_tlm_target.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" char **environ;

// libsystemc calls sc_main from its own main, which libFuzzer's (or the
// replay program's) replaces; the simulation is never started.
int sc_main(int, char *[]) {
    return 0;
}

namespace {

using siminfo_systemc::byte_order;

constexpr uint64_t base = 0xF0000000u;
const sc_core::sc_time latency(10, sc_core::SC_NS);
constexpr unsigned largest_length = 2048;
constexpr unsigned bus_widths[] = {8, 32, 64, 128, 512, 1024};

[[noreturn]] void fail(const char *format, ...) {
    std::va_list args;
    va_start(args, format);
    siminfo_fuzz::fail_run("siminfo TLM fuzz harness", format, args);
}

std::vector<std::string> g_lines;

// The data of the long payloads: 4 GiB reserved, never written.
constexpr uint64_t long_data_size = uint64_t{1} << 32;
const unsigned char *g_long_data = nullptr;
constexpr uint32_t long_region_size = 0x1000000;
// Long payloads in one input at the most: each may take 4,096 beats, and a
// beat's trace line is formatted and kept, so more would slow the search for
// everything else down to a few inputs a second.
constexpr unsigned most_long_payloads = 1;

// A target of any bus width, driven through its socket.
struct any_target {
    virtual ~any_target() = default;
    virtual void transport(tlm::tlm_generic_payload &trans, sc_core::sc_time &delay) = 0;
    virtual bool ready() const = 0;
    unsigned bus_bytes = 0;
    byte_order order = byte_order::little;
    uint32_t size = 0;
    std::vector<uint8_t> region;  // the model's image of the region
};

template <unsigned BUSWIDTH>
struct target_of_width : any_target {
    target_of_width(const std::string &name, const std::string &module, const std::string &args,
                    byte_order initiators)
        : target(name.c_str(), module, args, initiators, latency,
                 [](const std::string &line) { g_lines.push_back(line); }) {}
    void transport(tlm::tlm_generic_payload &trans, sc_core::sc_time &delay) override {
        target.socket.get_base_export()->b_transport(trans, delay);
    }
    bool ready() const override { return target.ready(); }
    siminfo_systemc::tlm_target<BUSWIDTH> target;
};

template <unsigned BUSWIDTH>
std::unique_ptr<any_target> make_target(const std::string &name, const std::string &module,
                                        const std::string &args, byte_order order) {
    return std::make_unique<target_of_width<BUSWIDTH>>(name, module, args, order);
}

std::unique_ptr<any_target> make_target(unsigned bits, const std::string &name,
                                        const std::string &module, const std::string &args,
                                        byte_order order) {
    switch (bits) {
        case 8:
            return make_target<8>(name, module, args, order);
        case 32:
            return make_target<32>(name, module, args, order);
        case 64:
            return make_target<64>(name, module, args, order);
        case 128:
            return make_target<128>(name, module, args, order);
        case 512:
            return make_target<512>(name, module, args, order);
        default:
            return make_target<1024>(name, module, args, order);
    }
}

// The platform lives as long as the process, as an elaborated SystemC
// platform does: its modules must not be torn down by static destructors,
// which run after SystemC's own.
std::vector<any_target *> &g_targets = *new std::vector<any_target *>;
any_target *g_long_target = nullptr;
std::string g_temp_dir;

void remove_temp_dir() {
    std::error_code ec;
    std::filesystem::remove_all(g_temp_dir, ec);
}

// Reads the input a byte or a 16-bit number at a time; zeros past its end.
class input_reader {
  public:
    input_reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    unsigned byte() { return at_ < size_ ? data_[at_++] : 0; }
    unsigned word() {
        const unsigned high = byte();
        return high << 8 | byte();
    }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

// Where in the initiator's memory the lane at region offset `at` lies.
uint32_t memory_offset(const any_target &t, uint32_t at) {
    if (t.order == siminfo_systemc::host_byte_order()) {
        return at;
    }
    const uint32_t word = at & ~(t.bus_bytes - 1);
    return word + t.bus_bytes - 1 - (at - word);
}

// The bytes of the region that the trace lines of one kind cover; fails on
// a line outside the region or of no bytes.
std::vector<bool> covered_by(const char *kind, const any_target &t) {
    std::vector<bool> covered(t.size, false);
    const std::string prefix = std::string("vorn_ext_") + kind + "_mem(";
    for (const std::string &line : g_lines) {
        if (line.compare(0, prefix.size(), prefix) != 0) {
            fail("unexpected trace line \"%s\"", line.c_str());
        }
        unsigned offset = 0;
        unsigned length = 0;
        if (std::sscanf(line.c_str() + prefix.size(), "offset=0x%x,size=0x%x) called", &offset,
                        &length) != 2) {
            fail("cannot read trace line \"%s\"", line.c_str());
        }
        if (length == 0 || offset >= t.size || length > t.size - offset) {
            fail("%s of %u bytes at 0x%x reaches outside the region of 0x%x bytes", kind, length,
                 offset, t.size);
        }
        for (unsigned i = 0; i < length; ++i) {
            covered[offset + i] = true;
        }
    }
    return covered;
}

// A command of the base protocol, or (3) one that is none of them.
tlm::tlm_command command_of(unsigned pick) {
    return static_cast<tlm::tlm_command>(pick % 4);
}

bool known(tlm::tlm_command command) {
    return command == tlm::TLM_READ_COMMAND || command == tlm::TLM_WRITE_COMMAND ||
           command == tlm::TLM_IGNORE_COMMAND;
}

// A payload of nearly 4 GiB, streamed over beats of 1 MiB and more: a write,
// an ignore or an unknown command (a read would fill the data). The write
// calls must stay inside the beat they serve and cover, together, every byte
// of the payload once. Its byte enables, when it has them, are an empty
// array, which is refused: enables that are served are looked at byte by
// byte, which for 4 GiB would take too long for a fuzzer.
void run_long_payload(input_reader &in, unsigned flags) {
    any_target &t = *g_long_target;
    const unsigned pick = flags & 3;
    const tlm::tlm_command command = pick == 0 ? tlm::TLM_WRITE_COMMAND : command_of(pick);
    const bool no_data = (flags & 0x04) != 0;
    const bool with_enables = (flags & 0x08) != 0;
    const uint32_t offset = in.word() << 8;  // inside the region
    const uint32_t length = 0xFFFFFFFFu - in.word();
    const uint32_t streaming = 0x100000u + (in.word() << 8);  // may pass the region's end
    unsigned char enables[1] = {TLM_BYTE_ENABLED};
    tlm::tlm_generic_payload trans;
    trans.set_command(command);
    trans.set_address(base + offset);
    trans.set_data_ptr(no_data ? nullptr : const_cast<unsigned char *>(g_long_data));
    trans.set_data_length(length);
    trans.set_streaming_width(streaming);
    trans.set_byte_enable_ptr(with_enables ? enables : nullptr);
    trans.set_byte_enable_length(0);
    trans.set_dmi_allowed(false);
    trans.set_response_status(tlm::TLM_INCOMPLETE_RESPONSE);
    g_lines.clear();
    sc_core::sc_time delay = sc_core::SC_ZERO_TIME;
    t.transport(trans, delay);

    tlm::tlm_response_status expected = tlm::TLM_OK_RESPONSE;
    if (no_data) {
        expected = tlm::TLM_GENERIC_ERROR_RESPONSE;
    } else if (with_enables) {
        expected = tlm::TLM_BYTE_ENABLE_ERROR_RESPONSE;
    } else if (!known(command)) {
        expected = tlm::TLM_COMMAND_ERROR_RESPONSE;
    } else if (uint64_t{offset} + streaming > t.size) {
        expected = tlm::TLM_ADDRESS_ERROR_RESPONSE;
    }
    if (trans.get_response_status() != expected) {
        fail(
            "long payload: command %d at offset 0x%x, length 0x%x, streaming 0x%x%s: response "
            "%d, expected %d",
            static_cast<int>(command), offset, length, streaming,
            with_enables ? ", an empty byte-enable array" : "",
            static_cast<int>(trans.get_response_status()), static_cast<int>(expected));
    }
    const bool ok = expected == tlm::TLM_OK_RESPONSE;
    if (delay != (ok ? latency : sc_core::SC_ZERO_TIME)) {
        fail("long payload: delay %s after response %d", delay.to_string().c_str(),
             static_cast<int>(expected));
    }
    const uint64_t wanted = ok && command == tlm::TLM_WRITE_COMMAND ? length : 0;
    uint64_t covered = 0;
    for (const std::string &line : g_lines) {
        unsigned at = 0;
        unsigned n = 0;
        if (std::sscanf(line.c_str(), "vorn_ext_write_mem(offset=0x%x,size=0x%x) called", &at,
                        &n) != 2) {
            fail("long payload: unexpected trace line \"%s\"", line.c_str());
        }
        if (n == 0 || at < offset || uint64_t{at} + n > uint64_t{offset} + streaming) {
            fail(
                "long payload: a write of 0x%x bytes at 0x%x lies outside the beat of 0x%x "
                "bytes at 0x%x",
                n, at, streaming, offset);
        }
        covered += n;
    }
    if (covered != wanted) {
        fail(
            "long payload: command %d, length 0x%x, streaming 0x%x: the write calls cover "
            "0x%llx bytes, expected 0x%llx",
            static_cast<int>(command), length, streaming, static_cast<unsigned long long>(covered),
            static_cast<unsigned long long>(wanted));
    }
}

// One payload from the input, sent and checked.
void run_payload(input_reader &in, unsigned &long_payloads) {
    const unsigned pick = in.byte();
    const unsigned flags = in.byte();
    if ((flags & 0x40) != 0 && long_payloads < most_long_payloads) {
        ++long_payloads;
        run_long_payload(in, flags);
        return;
    }
    any_target &t = *g_targets[pick % g_targets.size()];
    const tlm::tlm_command command = command_of(flags);
    const bool no_data = (flags & 0x04) != 0;
    const bool with_enables = (flags & 0x08) != 0;
    const unsigned where = (flags >> 4) % 4;
    const unsigned distance = in.word();
    uint64_t address = 0;
    switch (where) {
        case 0:
            address = base + distance;  // from the base on
            break;
        case 1:
            address = base + t.size - distance % (t.size + 1);  // near the end
            break;
        case 2:
            address = base - distance;  // below the base
            break;
        default:
            address = ~static_cast<uint64_t>(0) - distance;  // near 2^64
            break;
    }
    const unsigned length = in.word() % (largest_length + 1);
    const unsigned streaming_pick = in.word();
    // Most payloads stream nothing: a width of at least the length.
    const unsigned streaming = streaming_pick >= 0x8000 ? length : streaming_pick % (length + 2);
    const unsigned enable_length = with_enables ? in.byte() : 0;
    std::vector<unsigned char> enables(enable_length + 1);
    for (unsigned i = 0; i < enable_length; ++i) {
        enables[i] = (in.byte() & 1) != 0 ? TLM_BYTE_ENABLED : TLM_BYTE_DISABLED;
    }

    constexpr unsigned char untouched = 0xA5;
    std::vector<unsigned char> data(length + 1, untouched);
    tlm::tlm_generic_payload trans;
    trans.set_command(command);
    trans.set_address(address);
    trans.set_data_ptr(no_data ? nullptr : data.data());
    trans.set_data_length(length);
    trans.set_streaming_width(streaming);
    trans.set_byte_enable_ptr(with_enables ? enables.data() : nullptr);
    trans.set_byte_enable_length(enable_length);
    trans.set_dmi_allowed(false);
    trans.set_response_status(tlm::TLM_INCOMPLETE_RESPONSE);
    g_lines.clear();
    sc_core::sc_time delay = sc_core::SC_ZERO_TIME;
    t.transport(trans, delay);

    // The model: the checks in their order, each with its response.
    const unsigned beat = std::min(length, streaming);
    const uint64_t from_base = address - base;
    tlm::tlm_response_status expected = tlm::TLM_OK_RESPONSE;
    if (length == 0 || no_data) {
        expected = tlm::TLM_GENERIC_ERROR_RESPONSE;
    } else if (streaming == 0) {
        expected = tlm::TLM_BURST_ERROR_RESPONSE;
    } else if (with_enables && enable_length == 0) {
        expected = tlm::TLM_BYTE_ENABLE_ERROR_RESPONSE;
    } else if (!known(command)) {
        expected = tlm::TLM_COMMAND_ERROR_RESPONSE;
    } else if (from_base >= t.size || beat > t.size - from_base) {
        expected = tlm::TLM_ADDRESS_ERROR_RESPONSE;
    }
    if (trans.get_response_status() != expected) {
        fail(
            "bus %u bits, %s initiators, command %d at 0x%llx, length %u, streaming %u, %u "
            "byte enables: response %d, expected %d",
            t.bus_bytes * 8, t.order == byte_order::big ? "big-endian" : "little-endian",
            static_cast<int>(command), static_cast<unsigned long long>(address), length, streaming,
            enable_length, static_cast<int>(trans.get_response_status()),
            static_cast<int>(expected));
    }
    const bool ok = expected == tlm::TLM_OK_RESPONSE;
    if (delay != (ok ? latency : sc_core::SC_ZERO_TIME)) {
        fail("delay %s after response %d", delay.to_string().c_str(), static_cast<int>(expected));
    }

    // Which bytes of the region the payload stands for, and what a read
    // leaves in the data.
    std::vector<bool> wanted(t.size, false);
    std::vector<unsigned char> expected_data(length + 1, untouched);
    if (ok && command != tlm::TLM_IGNORE_COMMAND) {  // an unknown command is not ok
        for (unsigned i = 0; i < length; ++i) {
            if (with_enables && enables[i % enable_length] != TLM_BYTE_ENABLED) {
                continue;
            }
            const uint32_t memory = memory_offset(t, static_cast<uint32_t>(from_base) + i % beat);
            wanted[memory] = true;
            if (command == tlm::TLM_READ_COMMAND) {
                expected_data[i] = t.region[memory];
            }
        }
    }
    if (!no_data) {
        for (unsigned i = 0; i <= length; ++i) {
            if (data[i] != expected_data[i]) {
                fail(
                    "bus %u bits, %s initiators, command %d at 0x%llx, length %u, streaming %u, "
                    "%u byte enables: data byte %u is 0x%02x, expected 0x%02x",
                    t.bus_bytes * 8, t.order == byte_order::big ? "big-endian" : "little-endian",
                    static_cast<int>(command), static_cast<unsigned long long>(address), length,
                    streaming, enable_length, i, data[i], expected_data[i]);
            }
        }
    }
    const char *kind = command == tlm::TLM_READ_COMMAND ? "read" : "write";
    if (command == tlm::TLM_IGNORE_COMMAND && !g_lines.empty()) {
        fail("an ignore command reached the extension: \"%s\"", g_lines.front().c_str());
    }
    if (covered_by(kind, t) != wanted) {
        fail(
            "bus %u bits, %s initiators: the %s calls at 0x%llx, length %u, streaming %u, %u "
            "byte enables do not cover exactly the bytes asked for",
            t.bus_bytes * 8, t.order == byte_order::big ? "big-endian" : "little-endian", kind,
            static_cast<unsigned long long>(address), length, streaming, enable_length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    static_cast<void>(argc);
    static_cast<void>(argv);
    // The module's copy of the environment is taken when each copy is
    // loaded, below; so is the model's.
    std::vector<std::string> environment;
    for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    char pattern[] = "/tmp/siminfo-tlm-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        fail("cannot make a temporary folder for the module copies");
    }
    g_temp_dir = pattern;
    std::atexit(remove_temp_dir);
    sc_core::sc_report_handler::set_actions(siminfo_systemc::report_type, sc_core::SC_INFO,
                                            sc_core::SC_DO_NOTHING);

    const std::string module = siminfo_test::module_path_from_environment();
    unsigned n = 0;
    for (const unsigned bits : bus_widths) {
        for (const byte_order order : {byte_order::little, byte_order::big}) {
            // Two region sizes: a small one puts the end within reach.
            const uint32_t size = n % 2 == 0 ? 0x1000 : 0x100;
            const std::string copy = g_temp_dir + "/module" + std::to_string(n) + ".so";
            std::error_code ec;
            std::filesystem::copy_file(module, copy, ec);
            if (ec) {
                fail("cannot copy the module %s to %s: %s", module.c_str(), copy.c_str(),
                     ec.message().c_str());
            }
            char size_text[16];
            std::snprintf(size_text, sizeof size_text, "0x%x", static_cast<unsigned>(size));
            const std::string args =
                std::string("size=") + size_text + ",debug,target=" + std::to_string(n);
            std::unique_ptr<any_target> t =
                make_target(bits, "target" + std::to_string(n), copy, args, order);
            if (!t->ready()) {
                fail("the target on %s did not start", copy.c_str());
            }
            t->bus_bytes = bits / 8;
            t->order = order;
            t->size = size;
            t->region = siminfo_model::place_entries(
                siminfo_model::region_entries(args, static_cast<uint32_t>(getpid()), environment),
                size);
            g_targets.push_back(t.release());
            ++n;
        }
    }
    {
        const std::string copy = g_temp_dir + "/module-long.so";
        std::error_code ec;
        std::filesystem::copy_file(module, copy, ec);
        if (ec) {
            fail("cannot copy the module %s to %s: %s", module.c_str(), copy.c_str(),
                 ec.message().c_str());
        }
        std::unique_ptr<any_target> t =
            make_target(32, "target-long", copy, "size=0x1000000,debug", byte_order::little);
        if (!t->ready()) {
            fail("the target on %s did not start", copy.c_str());
        }
        t->bus_bytes = 4;
        t->size = long_region_size;
        g_long_target = t.release();
    }
    void *reserved = mmap(nullptr, long_data_size, PROT_READ,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) {
        fail("cannot reserve 4 GiB of address space for the long payloads' data");
    }
    g_long_data = static_cast<const unsigned char *>(reserved);
    g_lines.clear();  // setup's lines
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    input_reader in(data, size);
    unsigned long_payloads = 0;
    for (unsigned payloads = 0; in.more() && payloads < 1024; ++payloads) {
        run_payload(in, long_payloads);
    }
    return 0;
}
