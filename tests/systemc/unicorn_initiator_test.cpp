// A Unicorn CPU wrapped as a TLM initiator runs the probe program of the
// end-to-end tests against the TLM target: the engine's memory-mapped I/O
// callbacks turn each load and store in the region into a b_transport, in
// the CPU's byte order by TLM-2.0's rules. wait() cannot be called inside a
// callback, so the delays are summed there and waited once the engine
// returns.
#include "machine.h"
#include "probe_checks.h"
#include "probe_layout.h"
#include "siminfo_unicorn.h"
#include "tlm_support.h"

#include "test_host.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

using namespace siminfo_tlm_test;
using siminfo_e2e::cpu;
using siminfo_e2e::machine;
using siminfo_e2e::slice;

namespace {

const sc_core::sc_time latency(20, sc_core::SC_NS);

class unicorn_cpu : public sc_core::sc_module {
  public:
    tlm_utils::simple_initiator_socket<unicorn_cpu, 32> socket;

    unicorn_cpu(const sc_core::sc_module_name &name, machine &engine)
        : sc_core::sc_module(name),
          socket("socket"),
          machine_(engine),
          order_(engine.target().big_endian ? byte_order::big : byte_order::little) {
        SC_HAS_PROCESS(unicorn_cpu);
        SC_THREAD(run);
        // The engine translates and runs code on this thread's stack.
        set_stack_size(64u << 20);
    }

    std::string outcome;      // run_probe's result, or what went wrong
    unsigned accesses = 0;    // b_transport calls made
    unsigned errors = 0;      // of which did not get TLM_OK_RESPONSE
    sc_core::sc_time waited;  // the delays, waited after the engine returned

  private:
    void run() {
        const uc_err err = uc_mmio_map(machine_.engine(), PROBE_REGION_BASE, PROBE_REGION_SIZE,
                                       on_read, this, on_write, this);
        if (err != UC_ERR_OK) {
            outcome = std::string("cannot map the region into the engine: ") + uc_strerror(err);
            return;
        }
        outcome = machine_.run_probe();
        waited = pending_;
        wait(pending_);
        sc_core::sc_stop();
    }

    // One b_transport of `n` bytes at `address`, its delay kept for later.
    void transport(tlm::tlm_command command, uint64_t address, uint8_t *data, unsigned n) {
        tlm::tlm_generic_payload trans;
        trans.set_command(command);
        trans.set_address(address);
        trans.set_data_ptr(data);
        trans.set_data_length(n);
        trans.set_streaming_width(n);
        trans.set_byte_enable_ptr(nullptr);
        trans.set_response_status(tlm::TLM_INCOMPLETE_RESPONSE);
        sc_core::sc_time delay = sc_core::SC_ZERO_TIME;
        socket->b_transport(trans, delay);
        pending_ += delay;
        ++accesses;
        if (trans.get_response_status() != tlm::TLM_OK_RESPONSE) {
            ++errors;
        }
    }

    // The access's bytes in memory order, moved through the bus: as they are
    // for a CPU of the host's byte order, else bus word by bus word, each
    // piece at its lane address and reversed (see initiator::load).
    void move(tlm::tlm_command command, uint64_t address, uint8_t *bytes, unsigned size) {
        if (order_ == siminfo_systemc::host_byte_order()) {
            transport(command, address, bytes, size);
            return;
        }
        constexpr unsigned bus = 4;
        for_each_lane_piece(address, size, bus, [&](unsigned done, uint64_t lane, unsigned n) {
            uint8_t piece[bus];
            for (unsigned i = 0; i < n; ++i) {
                piece[i] = bytes[done + n - 1 - i];
            }
            transport(command, lane, piece, n);
            for (unsigned i = 0; i < n; ++i) {
                bytes[done + n - 1 - i] = piece[i];
            }
        });
    }

    // Unicorn takes and gives a load's value as the number the CPU sees.
    static uint64_t on_read(uc_engine *, uint64_t offset, unsigned size, void *user) {
        auto *self = static_cast<unicorn_cpu *>(user);
        uint8_t bytes[8] = {};
        if (size > sizeof bytes) {
            return 0;
        }
        self->move(tlm::TLM_READ_COMMAND, PROBE_REGION_BASE + offset, bytes, size);
        uint64_t value = 0;
        for (unsigned i = 0; i < size; ++i) {
            const unsigned at = self->order_ == byte_order::big ? i : size - 1 - i;
            value = value << 8 | bytes[at];
        }
        return value;
    }

    static void on_write(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *user) {
        auto *self = static_cast<unicorn_cpu *>(user);
        uint8_t bytes[8] = {};
        if (size > sizeof bytes) {
            return;
        }
        for (unsigned i = 0; i < size; ++i) {
            const unsigned shift = self->order_ == byte_order::big ? size - 1 - i : i;
            bytes[i] = static_cast<uint8_t>(value >> (8 * shift));
        }
        self->move(tlm::TLM_WRITE_COMMAND, PROBE_REGION_BASE + offset, bytes, size);
    }

    machine &machine_;
    byte_order order_;
    sc_core::sc_time pending_ = sc_core::SC_ZERO_TIME;
};

class UnicornInitiator : public ::testing::TestWithParam<std::string> {};

TEST_P(UnicornInitiator, RunsTheProbe) {
#if defined(SIMINFO_SANITIZED_BUILD)
    GTEST_SKIP() << "the CPU runs in a SystemC thread, whose stack switching the sanitizers of "
                    "this build cannot follow; the default preset runs it";
#endif
    const cpu &target_cpu = siminfo_e2e::cpu_named(GetParam());
    if (target_cpu.image[0] == '\0') {
        GTEST_SKIP() << "no probe image for " << GetParam() << ": " << target_cpu.missing;
    }
    const std::string value = "seen through TLM by " + GetParam();
    siminfo_test::set_env(PROBE_VARIABLE, value.c_str());
    const std::string args = "size=0x4000,run=" + GetParam();
    const std::vector<uint8_t> region = expected_region(args, PROBE_REGION_SIZE);

    machine engine(target_cpu);
    ASSERT_TRUE(engine.ok()) << engine.error();
    unsigned accesses = 0;
    unsigned errors = 0;
    sc_core::sc_time waited;
    sc_core::sc_time ended;
    std::string outcome = "not run";
    const byte_order order = target_cpu.big_endian ? byte_order::big : byte_order::little;
    const int status = run_simulation([&] {
        siminfo_systemc::tlm_target<32> info("info", module_path(), args, order, latency);
        unicorn_cpu cpu("cpu", engine);
        cpu.socket.bind(info.socket);
        sc_core::sc_start();
        outcome = cpu.outcome;
        accesses = cpu.accesses;
        errors = cpu.errors;
        waited = cpu.waited;
        ended = sc_core::sc_time_stamp();
    });
    ASSERT_EQ(status, 0);
    ASSERT_EQ(outcome, "");
    EXPECT_EQ(errors, 0u) << "accesses that did not get TLM_OK_RESPONSE";
    ASSERT_GT(accesses, 0u);
    EXPECT_EQ(waited, latency * accesses);
    EXPECT_EQ(ended, waited) << "the delays are waited after the engine returns";

    const std::vector<uint8_t> result = engine.read(PROBE_RESULT_BASE, sizeof(probe_result));
    auto field = [&](size_t offset) { return engine.number(result, offset, 4); };
    auto text = [&](size_t offset) { return siminfo_e2e::probe_text(result, offset); };
    ASSERT_EQ(field(offsetof(probe_result, done)), PROBE_DONE);
    EXPECT_EQ(field(offsetof(probe_result, present)), 1u);
    EXPECT_EQ(field(offsetof(probe_result, pid)), siminfo_test::process_id());
    EXPECT_EQ(text(offsetof(probe_result, var_value)), value);
    EXPECT_EQ(text(offsetof(probe_result, args)), args);

    // Every load width and misalignment sees the region's bytes.
    siminfo_e2e::expect_loads_see_region(result, region);
    EXPECT_EQ(slice(result, offsetof(probe_result, tail32), 4), slice(region, 0x3FFC, 4));
    // The stores changed nothing.
    EXPECT_EQ(slice(result, offsetof(probe_result, after_store32), PROBE_SPAN),
              slice(region, 0, PROBE_SPAN));
}

// One little-endian and two big-endian CPUs.
INSTANTIATE_TEST_SUITE_P(Cpus, UnicornInitiator,
                         ::testing::Values(std::string("x86_64"), std::string("mips32be"),
                                           std::string("ppc32")),
                         [](const auto &info) { return info.param; });

}  // namespace

namespace {

// A module file that one host holds is refused to the other, and the
// refusal names the host that holds it, whichever kind each is.
TEST(Holders, TheUnicornAdapterNamesTheTargetThatHoldsTheFile) {
    machine engine(siminfo_e2e::cpu_named("x86_64"));
    ASSERT_TRUE(engine.ok()) << engine.error();
    std::string error = "not asked";
    const int status = run_simulation([&] {
        siminfo_systemc::tlm_target<32> info("info", module_path(), "size=0x1000",
                                             byte_order::little, latency);
        EXPECT_EQ(siminfo_unicorn::adapter::attach(engine.engine(), module_path(), nullptr, error),
                  nullptr);
    });
    EXPECT_EQ(status, 0);
    EXPECT_NE(error.find("already in use by target 'info'"), std::string::npos) << error;
}

TEST(Holders, TheTargetNamesTheUnicornAdapterThatHoldsTheFile) {
    machine engine(siminfo_e2e::cpu_named("x86_64"));
    ASSERT_TRUE(engine.ok()) << engine.error();
    std::string error;
    auto held = siminfo_unicorn::adapter::attach(engine.engine(), module_path(), nullptr, error);
    ASSERT_NE(held, nullptr) << error;
    std::string report = "no report";
    run_simulation([&] {
        try {
            siminfo_systemc::tlm_target<32> info("info", module_path(), "size=0x1000",
                                                 byte_order::little, latency);
        } catch (const sc_core::sc_report &refused) {
            report = refused.get_msg();
        }
    });
    EXPECT_NE(report.find("already in use by the siminfo adapter of a Unicorn engine (CPU x86_64)"),
              std::string::npos)
        << report;
}

}  // namespace
