// siminfo_bench_hosts: what a 4-byte untraced read costs through each host
// adapter, beside a bare device of the same framework in the same run.
//
//   - SystemC: a b_transport to the TLM target (hosts/systemc) beside a
//     b_transport to a target that memcpy's from a static buffer, each
//     through its initiator socket;
//   - Unicorn: a target load through the adapter (hosts/unicorn) beside a
//     load answered by a Unicorn MMIO callback that returns bytes from a
//     static buffer. Each iteration runs 32,768 loads in one uc_emu_start
//     (a loop in the guest), so the cost per access is the iteration's time
//     / 32,768: the guest's loop and the share of starting the engine are
//     included, the same on both sides, and BM_unicorn_ram_loads shows them
//     alone (the same loads from RAM).
//
// scripts/bench_ratios.sh runs this with repetitions and prints the ratios.
#include "bench_module.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(SIMINFO_BENCH_SYSTEMC)
#include "systemc_platform.h"
#endif
#if defined(SIMINFO_BENCH_UNICORN)
#include "siminfo_unicorn.h"
#endif

namespace {

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "siminfo_bench_hosts: %s\n", what.c_str());
    std::exit(1);
}

constexpr uint64_t region_base = 0xF0000000u;
constexpr uint32_t region_size = 0x4000;

// The bare devices' bytes, the region's first bytes as a stand-in.
unsigned char static_buffer[region_size] = {'_', 'E', 'X', 'T', 'A', 'R', 'G', 'S', '='};

#if defined(SIMINFO_BENCH_SYSTEMC)

// --- SystemC --------------------------------------------------------------

using siminfo_bench::bench_initiator;
using siminfo_bench::platform;

void run_b_transport(benchmark::State &state, bench_initiator &initiator) {
    unsigned char data[4] = {};
    tlm::tlm_generic_payload trans;
    siminfo_bench::set_read(trans, data);
    sc_core::sc_time delay = sc_core::SC_ZERO_TIME;
    for (auto _ : state) {
        trans.set_response_status(tlm::TLM_INCOMPLETE_RESPONSE);
        initiator.socket->b_transport(trans, delay);
        benchmark::DoNotOptimize(data);
        benchmark::ClobberMemory();
    }
    if (trans.get_response_status() != tlm::TLM_OK_RESPONSE) {
        state.SkipWithError("the read was not answered with TLM_OK_RESPONSE");
    }
}

void BM_systemc_b_transport(benchmark::State &state) {
    run_b_transport(state, platform().to_info);
}
BENCHMARK(BM_systemc_b_transport);

void BM_systemc_baseline(benchmark::State &state) {
    run_b_transport(state, platform().to_bare);
}
BENCHMARK(BM_systemc_baseline);

#endif  // SIMINFO_BENCH_SYSTEMC

#if defined(SIMINFO_BENCH_UNICORN)

// --- Unicorn --------------------------------------------------------------

// Loads per uc_emu_start: starting the engine costs some microseconds
// (BM_unicorn_one_turn), much more than a load, so the loads run in a loop
// of the guest's own, 8 to a turn.
constexpr unsigned unroll = 8;
constexpr unsigned turns = 4096;
constexpr unsigned loads = unroll * turns;
constexpr uint64_t code_base = 0x10000;

// An x86-64 engine with code that makes 8 4-byte loads from [rbx] a turn,
// `turns` turns (`loads` loads) unless told another count:
//   mov ecx, turns; again: mov eax, [rbx] (8 times); dec ecx; jnz again
struct engine {
    uc_engine *uc = nullptr;
    uint64_t code_end = 0;
    explicit engine(unsigned turns_to_run = turns) {
        if (uc_open(UC_ARCH_X86, UC_MODE_64, &uc) != UC_ERR_OK) {
            fail("cannot open a Unicorn engine for x86-64");
        }
        std::vector<uint8_t> code = {0xB9, static_cast<uint8_t>(turns_to_run & 0xFF),
                                     static_cast<uint8_t>((turns_to_run >> 8) & 0xFF), 0, 0};
        for (unsigned i = 0; i < unroll; ++i) {
            code.insert(code.end(), {0x8B, 0x03});
        }
        const auto back = static_cast<uint8_t>(-static_cast<int>(unroll * 2 + 4));
        code.insert(code.end(), {0xFF, 0xC9, 0x75, back});
        if (uc_mem_map(uc, code_base, 0x1000, UC_PROT_ALL) != UC_ERR_OK ||
            uc_mem_write(uc, code_base, code.data(), code.size()) != UC_ERR_OK) {
            fail("cannot place the benchmark's code in the engine");
        }
        code_end = code_base + code.size();
    }
    void run(uint64_t address = region_base + 0x10) {
        uc_reg_write(uc, UC_X86_REG_RBX, &address);
        const uc_err err = uc_emu_start(uc, code_base, code_end, 0, 0);
        if (err != UC_ERR_OK) {
            fail(std::string("the benchmark's loads stopped: ") + uc_strerror(err));
        }
    }
};

uint64_t bare_read(uc_engine *, uint64_t offset, unsigned size, void *) {
    uint64_t value = 0;
    std::memcpy(&value, static_buffer + offset, size);
    return value;
}
void bare_write(uc_engine *, uint64_t, unsigned, uint64_t, void *) {}

void BM_unicorn_adapter(benchmark::State &state) {
    static engine cpu;
    static const std::unique_ptr<siminfo_unicorn::adapter> ext = [] {
        // A copy of its own: the SystemC target holds the module file.
        std::string error;
        const std::string copy = siminfo_bench::copy_of_module(error);
        if (copy.empty()) {
            fail(error);
        }
        auto attached = siminfo_unicorn::adapter::attach(cpu.uc, copy, nullptr, error);
        if (attached == nullptr || !attached->start("", error)) {
            fail(error);
        }
        return attached;
    }();
    for (auto _ : state) {
        cpu.run();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * loads);
}
BENCHMARK(BM_unicorn_adapter);

void BM_unicorn_baseline(benchmark::State &state) {
    static engine cpu;
    static const bool mapped = uc_mmio_map(cpu.uc, region_base, region_size, bare_read, nullptr,
                                           bare_write, nullptr) == UC_ERR_OK;
    if (!mapped) {
        fail("cannot map the bare device into the engine");
    }
    for (auto _ : state) {
        cpu.run();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * loads);
}
BENCHMARK(BM_unicorn_baseline);

// The same loads from the engine's RAM: what starting the engine and running
// the code costs without any I/O callback, for reading the two above.
void BM_unicorn_ram_loads(benchmark::State &state) {
    static engine cpu;
    constexpr uint64_t ram = 0x20000;
    static const bool mapped = uc_mem_map(cpu.uc, ram, 0x1000, UC_PROT_ALL) == UC_ERR_OK;
    if (!mapped) {
        fail("cannot map RAM into the engine");
    }
    for (auto _ : state) {
        cpu.run(ram + 0x10);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * loads);
}
BENCHMARK(BM_unicorn_ram_loads);

// One turn of the loop (8 loads from RAM) per uc_emu_start: what starting
// and stopping the engine costs, which the loads above are spread over.
void BM_unicorn_one_turn(benchmark::State &state) {
    static engine cpu(1);
    constexpr uint64_t ram = 0x20000;
    static const bool mapped = uc_mem_map(cpu.uc, ram, 0x1000, UC_PROT_ALL) == UC_ERR_OK;
    if (!mapped) {
        fail("cannot map RAM into the engine");
    }
    for (auto _ : state) {
        cpu.run(ram + 0x10);
    }
}
BENCHMARK(BM_unicorn_one_turn);

#endif  // SIMINFO_BENCH_UNICORN

}  // namespace

#if defined(SIMINFO_BENCH_SYSTEMC)
// libsystemc calls sc_main from its own main, which BENCHMARK_MAIN's
// replaces; the platform is built on first use instead.
int sc_main(int, char *[]) {
    return 0;
}
#endif

BENCHMARK_MAIN();
