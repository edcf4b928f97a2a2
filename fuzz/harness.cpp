// The fuzz harness: turns an input into a run of host calls on the extension
// and checks everything the extension hands back against a model of its own.
//
// The model is written apart from the library: it parses the argument string
// itself, lays the information block out itself (entries, the fit rule, zeros
// elsewhere) and predicts every trace line. A read whose bytes differ from the
// model's, a trace line that is missing, extra or wrong, or a map_region call
// with the wrong arguments stops the run with a message and abort(); the
// sanitizers catch the rest.
//
// The extension's state is process-wide and lives as long as the process, so
// the model is process-wide too. At the end of every input the harness brings
// both to the same resting point (destroy, bind, create("")), so that one
// input's calls do not depend on what the input before it left behind.
//
// Every "log=" the input supplies is rewritten to name one of a few files in
// a temporary folder of the harness's own, removed at exit.
//
// Built twice: as the libFuzzer target (with the library's sources linked
// in, see bind_direct.cpp) and as a replay program for ctest that loads the
// built module (bind_module.cpp) and runs the corpus and the regression
// inputs.
#include "harness.h"
#include "region_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIMINFO_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SIMINFO_FUZZ_ASAN 1
#endif
#if defined(SIMINFO_FUZZ_ASAN)
#include <sanitizer/asan_interface.h>
#endif

extern "C" char **environ;

#if defined(SIMINFO_FUZZ_ASAN)
// Allocations above 64 MiB are refused instead of taken (libFuzzer itself
// needs some 20 MiB at once): a create that asks for such a block then
// answers 0, which the harness accepts for any block above 16 MiB and
// follows (see do_create). This also keeps a fuzzer that asks for
// size=0xFFFFFFFF fast.
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=64:quarantine_size_mb=16";
}
#endif

namespace {

constexpr uint32_t default_base = 0xF0000000u;
constexpr uint32_t default_size = 0x4000u;
constexpr uint32_t sure_to_allocate = 16u << 20;  // create must succeed up to here
constexpr uint32_t largest_access = 1u << 16;     // keeps the harness fast
constexpr int log_names = 4;

[[noreturn]] void fail(const char *format, ...) {
    std::va_list args;
    va_start(args, format);
    siminfo_fuzz::fail_run("siminfo fuzz harness", format, args);
}

// ---------------------------------------------------------------------------
// The host record the extension is bound to, recording what reaches it.
struct message_seen {
    uint32_t handle;
    int32_t level;
    std::string text;
};
struct map_seen {
    uint32_t handle;
    uint64_t base;
    uint64_t size;
    uint32_t flags;
    uint32_t reserved;
};
std::vector<message_seen> g_messages;
std::vector<map_seen> g_maps;

int record_message(uint32_t handle, int32_t level, const char *format, va_list args) {
    char text[256];
    const int length = std::vsnprintf(text, sizeof text, format, args);
    if (length < 0 || static_cast<size_t>(length) >= sizeof text) {
        fail("trace line too long or not formattable (format \"%s\")", format);
    }
    g_messages.push_back({handle, level, text});
    return 0;
}

int record_map(uint32_t handle, uint64_t base, uint64_t size, uint32_t flags, uint32_t reserved) {
    g_maps.push_back({handle, base, size, flags, reserved});
    return 0;
}

vorn_ext_host g_host;

// ---------------------------------------------------------------------------
// The model.
struct model_state {
    vorn_ext_desc *desc = nullptr;
    bool host_bound = false;
    uint32_t handle = 0;
    bool have_args = false;
    std::string ext_args;
    bool debug = false;
    bool log_open = false;
    std::string log_path;
    std::string log_expected;
    uint32_t base = default_base;
    uint32_t size = default_size;
    bool block_exists = false;
    uint32_t block_size = 0;
    std::string content;  // the block's bytes up to the last entry's NUL; zeros after
};

model_state g_model;
std::vector<std::string> g_environment;  // as captured when the module was loaded
std::string g_temp_dir;

// Entries that a simulator's environment may have and a test machine's
// seldom has, put there before anything else runs: the library takes its
// copy of the environment when it is loaded, which for the libFuzzer target
// is before main. One begins with "=" (Windows keeps per-drive folders that
// way) and must be left out of the block; one is longer than most blocks'
// room; one has an empty value. An empty string, which a process can be
// started with but not given with putenv, goes into the middle of the list
// directly; it must be left out too.
__attribute__((constructor(101))) void seed_environment() {
    static char hidden[] = "=C:=C:\\sim";
    static char empty[] = "SIMINFO_FUZZ_EMPTY=";
    static char long_entry[] =
        "SIMINFO_FUZZ_LONG="
        "vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv"
        "vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv"
        "vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv";
    putenv(hidden);
    putenv(empty);
    putenv(long_entry);

    static char empty_string[] = "";
    size_t count = 0;
    while (environ != nullptr && environ[count] != nullptr) {
        ++count;
    }
    // Kept for the life of the process: it is the environment from now on.
    auto **list = static_cast<char **>(std::calloc(count + 2, sizeof(char *)));
    if (list == nullptr) {
        return;
    }
    const size_t middle = count / 2;
    for (size_t i = 0, out = 0; i < count; ++i) {
        if (i == middle) {
            list[out++] = empty_string;
        }
        list[out++] = environ[i];
    }
    if (count == 0) {
        list[0] = empty_string;
    }
    environ = list;
}

void capture_environment() {
    for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        // Neither entries that begin with "=" nor empty strings go into the
        // block (an empty one would read as the list's end).
        if ((*entry)[0] != '=' && (*entry)[0] != '\0') {
            g_environment.emplace_back(*entry);
        }
    }
}

void remove_temp_dir() {
    for (int i = 0; i < log_names; ++i) {
        const std::string path = g_temp_dir + "/log" + std::to_string(i);
        unlink(path.c_str());
    }
    rmdir(g_temp_dir.c_str());
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The unsigned conversion with automatic base, on 32 bits: strtoull does the
// digits, this function the sign, the clamp and the modulo.
uint32_t model_number(const std::string &text) {
    size_t i = 0;
    while (i < text.size() && is_space(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || text[i] < '0' || text[i] > '9') {
        return 0;
    }
    errno = 0;
    const unsigned long long magnitude = std::strtoull(text.c_str() + i, nullptr, 0);
    if (errno == ERANGE || magnitude > 0xFFFFFFFFull) {
        return 0xFFFFFFFFu;
    }
    const auto value = static_cast<uint32_t>(magnitude);
    return negative ? static_cast<uint32_t>(0u - value) : value;
}

std::vector<std::string> split_tokens(const std::string &args) {
    std::vector<std::string> tokens;
    size_t start = 0;
    for (;;) {
        const size_t comma = args.find(',', start);
        const std::string piece =
            args.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!piece.empty()) {
            tokens.push_back(piece);
        }
        if (comma == std::string::npos) {
            return tokens;
        }
        start = comma + 1;
    }
}

bool begins(const std::string &text, const char *prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Rewrites every log= token with a name so that it names one of the harness's
// own files; an empty name stays empty (it opens nothing).
std::string confine_log_names(const std::string &args) {
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t comma = args.find(',', start);
        std::string piece =
            args.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (begins(piece, "log=") && piece.size() > 4) {
            const auto pick = static_cast<unsigned char>(piece[4]) % log_names;
            piece = "log=" + g_temp_dir + "/log" + std::to_string(pick);
        }
        out += piece;
        if (comma == std::string::npos) {
            return out;
        }
        out += ',';
        start = comma + 1;
    }
}

void model_build_block() {
    g_model.content = siminfo_model::placed_bytes(
        siminfo_model::region_entries(g_model.have_args ? g_model.ext_args : std::string(),
                                      static_cast<uint32_t>(getpid()), g_environment),
        g_model.size);
    g_model.block_exists = true;
    g_model.block_size = g_model.size;
}

std::string read_file(const std::string &path) {
    std::string text;
    if (std::FILE *file = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
            text.append(chunk, got);
        }
        std::fclose(file);
    }
    return text;
}

// ---------------------------------------------------------------------------
// Calls, each checked.

// Checks the trace of one callback: `line` is what it must emit.
class trace_check {
  public:
    explicit trace_check(std::string line) : line_(std::move(line)), before_(g_messages.size()) {}
    void done() const {
        const size_t added = g_messages.size() - before_;
        const bool to_host = g_model.debug && g_model.host_bound && g_host.message != nullptr;
        if (added != (to_host ? 1u : 0u)) {
            fail("\"%.*s\": %zu message calls, expected %d", static_cast<int>(line_.size() - 1),
                 line_.c_str(), added, to_host ? 1 : 0);
        }
        if (to_host) {
            const message_seen &seen = g_messages.back();
            if (seen.text != line_ || seen.level != 100 || seen.handle != g_model.handle) {
                fail("message call (handle %u, level %d, \"%s\"), expected (%u, 100, \"%s\")",
                     seen.handle, seen.level, seen.text.c_str(), g_model.handle, line_.c_str());
            }
        }
        if (g_model.log_open) {
            g_model.log_expected += line_;
        }
        g_messages.clear();
    }

  private:
    std::string line_;
    size_t before_;
};

std::string access_line(const char *name, uint32_t offset, uint32_t size) {
    char line[96];
    std::snprintf(line, sizeof line, "%s(offset=0x%x,size=0x%x) called\n", name, offset, size);
    return line;
}

void do_bind(bool with_host, uint32_t handle) {
    g_model.desc = siminfo_fuzz::bind(with_host ? &g_host : nullptr, handle);
    if (g_model.desc == nullptr || g_model.desc->create == nullptr ||
        g_model.desc->read_mem == nullptr || g_model.desc->write_mem == nullptr ||
        g_model.desc->setup == nullptr || g_model.desc->reset == nullptr ||
        g_model.desc->destroy == nullptr) {
        fail("vorn_ext_init returned no descriptor or an empty slot");
    }
    if (g_model.desc->host != (with_host ? &g_host : nullptr) ||
        g_model.desc->host_handle != handle || g_model.desc->reserved != 0) {
        fail("descriptor does not hold the bound host record and handle");
    }
    g_model.host_bound = with_host;
    g_model.handle = handle;
}

void do_create(const char *args) {
    g_model.base = default_base;
    g_model.size = default_size;
    if (args != nullptr) {
        g_model.have_args = true;
        g_model.ext_args = args;
        for (const std::string &token : split_tokens(args)) {
            if (begins(token, "base=")) {
                g_model.base = model_number(token.substr(5));
            } else if (begins(token, "size=")) {
                g_model.size = model_number(token.substr(5));
            } else if (begins(token, "log=")) {
                const std::string path = token.substr(4);
                g_model.log_open = !path.empty();
                g_model.log_path = path;
                g_model.log_expected.clear();
                if (!path.empty() &&
                    path.compare(0, g_temp_dir.size() + 1, g_temp_dir + "/") != 0) {
                    fail("log file '%s' outside the harness's folder", path.c_str());
                }
            } else if (begins(token, "debug")) {
                g_model.debug = true;
            }
        }
    }
    const size_t messages = g_messages.size();
    const int32_t result = g_model.desc->create(args);
    if (g_messages.size() != messages) {
        fail("create emitted a trace line");
    }
    if (result == 1) {
        model_build_block();
    } else if (result == 0 && g_model.size > sure_to_allocate) {
        // A block this large may be refused; then no block exists.
        g_model.block_exists = false;
        g_model.block_size = 0;
        g_model.content.clear();
    } else {
        fail("create(\"%s\") returned %d with size 0x%x", args != nullptr ? args : "(null)", result,
             g_model.size);
    }
}

void do_setup() {
    trace_check trace("vorn_ext_setup called\n");
    const size_t maps = g_maps.size();
    if (g_model.desc->setup() != 1) {
        fail("setup did not return true");
    }
    trace.done();
    const size_t expected = g_model.host_bound && g_host.map_region != nullptr ? 1 : 0;
    if (g_maps.size() - maps != expected) {
        fail("setup made %zu map_region calls, expected %zu", g_maps.size() - maps, expected);
    }
    if (expected != 0) {
        const map_seen &map = g_maps.back();
        if (map.handle != g_model.handle || map.base != g_model.base || map.size != g_model.size ||
            map.flags != 0 || map.reserved != 0) {
            fail("map_region(%u, 0x%llx, 0x%llx, %u, %u), expected (%u, 0x%x, 0x%x, 0, 0)",
                 map.handle, static_cast<unsigned long long>(map.base),
                 static_cast<unsigned long long>(map.size), map.flags, map.reserved, g_model.handle,
                 g_model.base, g_model.size);
        }
    }
    g_maps.clear();
}

void do_read(uint32_t offset, uint32_t size, bool null_buffer) {
    // Exactly `size` bytes, so that the sanitizer sees any byte written past
    // the buffer; one guard byte for a read of 0 bytes, which must stay. A
    // host may hand over no buffer at all for 0 bytes.
    std::vector<uint8_t> buffer(size != 0 ? size : 1, 0xA5);
    trace_check trace(access_line("vorn_ext_read_mem", offset, size));
    g_model.desc->read_mem(offset, size == 0 && null_buffer ? nullptr : buffer.data(), size);
    trace.done();
    if (size == 0) {
        if (buffer[0] != 0xA5) {
            fail("a read of 0 bytes at 0x%x wrote into the buffer", offset);
        }
        return;
    }
    const bool reversed = g_model.host_bound && g_host.reverse_bytes != 0;
    // The model's bytes of the access, in the order the host must see them.
    std::vector<uint8_t> expected(size, 0);
    const uint64_t have = g_model.block_exists ? g_model.content.size() : 0;
    if (offset < have) {
        const uint64_t count = std::min<uint64_t>(size, have - offset);
        std::memcpy(expected.data(), g_model.content.data() + offset, count);
    }
    if (reversed) {
        std::reverse(expected.begin(), expected.end());
    }
    if (std::memcmp(expected.data(), buffer.data(), size) == 0) {
        return;
    }
    for (uint32_t i = 0; i < size; ++i) {
        const uint32_t at = reversed ? size - 1 - i : i;
        if (buffer[at] != expected[at]) {
            fail(
                "read(offset=0x%x,size=0x%x)%s: byte %u of the access is 0x%02x, expected 0x%02x "
                "(block of 0x%x bytes, %zu bytes of entries)",
                offset, size, reversed ? " reversed" : "", i, buffer[at], expected[at],
                g_model.block_size, g_model.content.size());
        }
    }
}

void do_write(uint32_t offset, uint32_t size, uint8_t fill, bool null_data) {
    std::vector<uint8_t> data(size != 0 ? size : 1, fill);
#if defined(SIMINFO_FUZZ_ASAN)
    // The data is not to be read: any read of it is a sanitizer report.
    ASAN_POISON_MEMORY_REGION(data.data(), data.size());
#endif
    trace_check trace(access_line("vorn_ext_write_mem", offset, size));
    g_model.desc->write_mem(offset, size == 0 && null_data ? nullptr : data.data(), size);
    trace.done();
#if defined(SIMINFO_FUZZ_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(data.data(), data.size());
#endif
}

void do_reset() {
    trace_check trace("vorn_ext_reset called\n");
    if (g_model.desc->reset() != 1) {
        fail("reset did not return true");
    }
    trace.done();
}

void do_destroy() {
    trace_check trace("vorn_ext_destroy called\n");
    g_model.desc->destroy();
    trace.done();
    if (g_model.log_open) {
        const std::string text = read_file(g_model.log_path);
        if (text != g_model.log_expected) {
            fail("log file %s holds %zu bytes after destroy, expected %zu:\n%s",
                 g_model.log_path.c_str(), text.size(), g_model.log_expected.size(),
                 g_model.log_expected.c_str());
        }
        g_model.log_open = false;
        g_model.log_expected.clear();
    }
}

// ---------------------------------------------------------------------------
// Decoding the input.
class input_reader {
  public:
    input_reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint32_t u32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value = value << 8 | u8();
        }
        return value;
    }
    std::string text(size_t length) {
        const size_t take = length < size_ - pos_ ? length : size_ - pos_;
        std::string out(reinterpret_cast<const char *>(data_ + pos_), take);
        pos_ += take;
        return out;
    }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// An access: where it starts relative to the block, and how long it is.
void decode_access(input_reader &in, uint32_t &offset, uint32_t &size) {
    const uint8_t mode = in.u8();
    const uint32_t block = g_model.block_exists ? g_model.block_size : 0;
    switch (mode & 3) {
        case 0:
            offset = in.u8();
            break;
        case 1:
            offset = block - in.u8();  // near the end; wraps past 0 on a small block
            break;
        case 2:
            offset = in.u32();
            break;
        default:
            offset = block + in.u8();  // past the end
            break;
    }
    size = in.u8();
    if ((mode & 0x10) != 0) {
        size = size << 8 | in.u8();
    }
    if ((mode & 0x20) != 0) {
        size = block - offset;  // the rest of the block in one access
    }
    if (size > largest_access) {
        size = largest_access;
    }
}

// A create whose size puts one entry at the edge of the fit rule: its NUL
// lands on the last byte (left out), or one or two bytes either side.
void create_at_fit_edge(input_reader &in) {
    const uint8_t pick = in.u8();
    const int delta = static_cast<int>(in.u8() % 5) - 2;
    const bool debug = (pick & 0x80) != 0;
    // The argument text has a fixed length, so the entry offsets do not
    // depend on the size it names.
    std::vector<size_t> lengths;
    lengths.push_back(std::strlen("_EXTARGS=size=0x00000000") + (debug ? 6 : 0));
    lengths.push_back(std::strlen("_SIMPID=") + std::to_string(getpid()).size());
    for (const std::string &entry : g_environment) {
        lengths.push_back(entry.size());
    }
    const size_t index = pick % lengths.size();
    uint64_t start = 0;
    for (size_t i = 0; i < index; ++i) {
        start += lengths[i] + 1;
    }
    const int64_t size = static_cast<int64_t>(start + lengths[index] + 1) + delta;
    char args[48];
    std::snprintf(args, sizeof args, "size=0x%08x%s", static_cast<unsigned>(size > 0 ? size : 0),
                  debug ? ",debug" : "");
    do_create(args);
}

// The input is a run of operations, each a byte (taken modulo 12) and the
// bytes it reads after it; a missing byte reads as 0:
//   0  create: a length byte L (L >= 0x80 means (L & 0x7F) * 8), then that
//      many bytes of argument text, up to its first NUL
//   1  create(NULL)               2  setup          6  reset     7  destroy
//   3, 10  read, 4  write: a mode byte, then the offset and size it selects
//      (see decode_access); with the top bit set, an access of 0 bytes
//      comes with a null buffer
//   5  toggle reverse_bytes; with the top bit set, empty the message slot
//      (or fill it again) and, with bit 6, the map_region slot
//   8  bind the host record, 9  bind no record: a handle byte follows
//   11 create with a size at the fit rule's edge for one entry
// fuzz/make_corpus.py writes seeds in this format.
void run_input(const uint8_t *data, size_t length) {
    input_reader in(data, length);
    if (g_model.desc == nullptr) {
        do_bind(true, 0);
    }
    while (!in.empty()) {
        const uint8_t op = in.u8();
        switch (op % 12) {
            case 0: {
                size_t size = in.u8();
                if ((size & 0x80) != 0) {
                    size = (size & 0x7F) << 3;
                }
                const std::string raw = in.text(size);
                // The host hands over a C string: it ends at the first NUL.
                do_create(confine_log_names(raw.c_str()).c_str());
                break;
            }
            case 1:
                do_create(nullptr);
                break;
            case 2:
                do_setup();
                break;
            case 3:
            case 10: {
                uint32_t offset = 0;
                uint32_t size = 0;
                decode_access(in, offset, size);
                do_read(offset, size, (op & 0x80) != 0);
                break;
            }
            case 4: {
                uint32_t offset = 0;
                uint32_t size = 0;
                decode_access(in, offset, size);
                do_write(offset, size, op, (op & 0x80) != 0);
                break;
            }
            case 5:
                if ((op & 0x80) != 0) {
                    // A host record without a message sink or a map_region.
                    g_host.message = g_host.message != nullptr ? nullptr : record_message;
                    g_host.map_region = (op & 0x40) != 0 ? nullptr : record_map;
                } else {
                    g_host.reverse_bytes =
                        g_host.reverse_bytes != 0 ? 0 : static_cast<uint8_t>(op | 1);
                }
                break;
            case 6:
                do_reset();
                break;
            case 7:
                do_destroy();
                break;
            case 8:
                do_bind(true, in.u8());
                break;
            case 9:
                do_bind(false, in.u8());
                break;
            default:
                create_at_fit_edge(in);
                break;
        }
    }
    // The resting point for the next input.
    do_destroy();
    g_host.reverse_bytes = 0;
    g_host.message = record_message;
    g_host.map_region = record_map;
    do_bind(true, 0);
    do_create("");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    siminfo_fuzz::load();
    capture_environment();
    g_host.message = record_message;
    g_host.map_region = record_map;

    const char *tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/siminfo-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        fail("cannot create a temporary folder from '%s': %s", pattern.c_str(),
             std::strerror(errno));
    }
    g_temp_dir = pattern;
    std::atexit(remove_temp_dir);

    // With debug on and no host record, trace lines go to standard output;
    // they are not wanted in the fuzzer's own output.
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
        std::fflush(stdout);
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    run_input(data, size);
    return 0;
}
