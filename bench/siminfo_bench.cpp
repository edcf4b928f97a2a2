// siminfo_bench: the module's costs beside the least a host-facing read or a
// block build can do.
//
// Every benchmark drives the built module through its descriptor, as a host
// does. Each baseline runs in the same binary, on the same data:
//   - read_mem against baseline_read, an indirect call to a function that
//     memcpy's the same number of bytes from a static buffer;
//   - create against baseline_build, which copies the bytes that create
//     placed into a fresh zeroed buffer of the region's size.
// scripts/bench_ratios.sh runs this with repetitions and prints the ratios.
//
// Configurations that need a module state of their own (a log file, debug
// output, an environment of a given size captured at load) each use a
// private copy of the module file, loaded once and kept for the run.
#include "baseline.h"
#include "bench_module.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace siminfo_bench {
namespace {

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "siminfo_bench: %s\n", what.c_str());
    std::exit(1);
}

// --- modules -------------------------------------------------------------

// The module file itself, created without options: tracing is off.
bound_module &quiet_module() {
    static const std::unique_ptr<bound_module> bound = [] {
        std::string error;
        auto loaded = load_module(error);
        if (loaded == nullptr) {
            fail(error);
        }
        if (loaded->desc->create("") != 1) {
            fail("the module could not build its region");
        }
        return loaded;
    }();
    return *bound;
}

// A private copy loaded with `environment` and created with `args`.
std::unique_ptr<bound_module> private_module(const std::vector<std::string> &environment,
                                             const std::string &args) {
    std::string error;
    auto loaded = load_private_copy(environment, error);
    if (loaded == nullptr) {
        fail(error);
    }
    if (loaded->desc->create(args.c_str()) != 1) {
        fail("the module could not build its region for '" + args + "'");
    }
    return loaded;
}

std::string log_path() {
    return scratch_dir() + "/read.log";
}

bound_module &logging_module() {
    static const std::unique_ptr<bound_module> bound = private_module({}, "log=" + log_path());
    return *bound;
}

// The host sink formats every line, as a host that shows or keeps it must.
char sink_text[256];
int VORN_EXT_CALL formatting_sink(uint32_t, int32_t, const char *format, va_list args) {
    return std::vsnprintf(sink_text, sizeof sink_text, format, args);
}

bound_module &debug_module() {
    static const std::unique_ptr<bound_module> bound = [] {
        std::string error;
        auto loaded = load_private_copy({}, error);
        if (loaded == nullptr) {
            fail(error);
        }
        loaded->host.message = formatting_sink;
        if (loaded->desc->create("debug") != 1) {
            fail("the module could not build its region for 'debug'");
        }
        return loaded;
    }();
    return *bound;
}

// One copy per environment size, shared by both region sizes.
bound_module &environment_module(size_t entries) {
    static std::map<size_t, std::unique_ptr<bound_module>> modules;
    auto &slot = modules[entries];
    if (slot == nullptr) {
        slot = private_module(synthetic_environment(entries), "");
    }
    return *slot;
}

std::string create_args(uint32_t region_size) {
    char text[32];
    std::snprintf(text, sizeof text, "size=0x%x", static_cast<unsigned>(region_size));
    return text;
}

// --- reads ---------------------------------------------------------------

uint8_t read_buffer[4096];

void run_reads(benchmark::State &state, vorn_ext_read_mem_fn read, uint32_t size) {
    for (auto _ : state) {
        read(0, read_buffer, size);
        benchmark::DoNotOptimize(read_buffer);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

// Args: size, reverse.
void BM_read_mem(benchmark::State &state) {
    bound_module &bound = quiet_module();
    bound.host.reverse_bytes = state.range(1) != 0 ? 1 : 0;
    run_reads(state, bound.desc->read_mem, static_cast<uint32_t>(state.range(0)));
    bound.host.reverse_bytes = 0;
}
BENCHMARK(BM_read_mem)
    ->ArgNames({"size", "reverse"})
    ->ArgsProduct({{1, 2, 4, 8, 64, 4096}, {0, 1}});

void BM_read_baseline(benchmark::State &state) {
    run_reads(state, baseline_read_fn(), static_cast<uint32_t>(state.range(0)));
}
BENCHMARK(BM_read_baseline)->ArgName("size")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(64)->Arg(4096);

// The 4 KiB read again, from three private copies whose environments
// differ by 16 and 32 bytes: the block then lies at another place relative
// to the cache lines, as it may in any host, and the goal is for the worst.
// Arg: padding (0, 1, 2: 0, 16 or 32 more bytes of environment).
void BM_read_mem_padded(benchmark::State &state) {
    static std::map<int64_t, std::unique_ptr<bound_module>> modules;
    auto &slot = modules[state.range(0)];
    if (slot == nullptr) {
        const auto extra = static_cast<size_t>(16 * state.range(0));
        slot = private_module({"SIMINFO_BENCH_PADDING=" + std::string(9 + extra, 'p')}, "");
    }
    run_reads(state, slot->desc->read_mem, 4096);
}
BENCHMARK(BM_read_mem_padded)->ArgName("padding")->Arg(0)->Arg(1)->Arg(2);

void BM_read_mem_log_file(benchmark::State &state) {
    bound_module &bound = logging_module();
    // Keep the file from growing across runs: its blocks are given back and
    // the stream goes on writing at its own position.
    if (truncate(log_path().c_str(), 0) != 0) {
        fail("cannot truncate the log file " + log_path());
    }
    run_reads(state, bound.desc->read_mem, 4);
}
BENCHMARK(BM_read_mem_log_file);

void BM_read_mem_debug_sink(benchmark::State &state) {
    run_reads(state, debug_module().desc->read_mem, 4);
}
BENCHMARK(BM_read_mem_debug_sink);

// --- builds --------------------------------------------------------------

// What create placed: the region's bytes up to the NUL of the last entry.
std::vector<unsigned char> placed_bytes(const vorn_ext_desc *desc, uint32_t region_size) {
    std::vector<unsigned char> image(region_size);
    desc->read_mem(0, image.data(), region_size);
    size_t length = 0;
    while (length < image.size() && image[length] != 0) {
        length += std::strlen(reinterpret_cast<const char *>(image.data() + length)) + 1;
    }
    image.resize(length);
    return image;
}

// Args: environment entries, region size.
void BM_create(benchmark::State &state) {
    bound_module &bound = environment_module(static_cast<size_t>(state.range(0)));
    const auto region_size = static_cast<uint32_t>(state.range(1));
    const std::string args = create_args(region_size);
    for (auto _ : state) {
        if (bound.desc->create(args.c_str()) != 1) {
            state.SkipWithError("create failed");
            break;
        }
    }
    state.counters["placed_bytes"] =
        static_cast<double>(placed_bytes(bound.desc, region_size).size());
}

void BM_build_baseline(benchmark::State &state) {
    bound_module &bound = environment_module(static_cast<size_t>(state.range(0)));
    const auto region_size = static_cast<uint32_t>(state.range(1));
    if (bound.desc->create(create_args(region_size).c_str()) != 1) {
        fail("the module could not build its region");
    }
    const std::vector<unsigned char> image = placed_bytes(bound.desc, region_size);
    unsigned char *buffer = nullptr;
    for (auto _ : state) {
        buffer = baseline_build(buffer, region_size, image.data(), image.size());
        benchmark::DoNotOptimize(buffer);
        if (buffer == nullptr) {
            state.SkipWithError("allocation failed");
            break;
        }
    }
    std::free(buffer);
    state.counters["placed_bytes"] = static_cast<double>(image.size());
}

void build_arguments(benchmark::internal::Benchmark *b) {
    b->ArgNames({"entries", "region"})->ArgsProduct({{10, 100, 1000, 10000}, {0x4000, 0x1000000}});
}
BENCHMARK(BM_create)->Apply(build_arguments);
BENCHMARK(BM_build_baseline)->Apply(build_arguments);

// --- memory --------------------------------------------------------------

// Heap bytes in use in this process, the module's included.
double heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

// What the instance holds, measured on the process heap around one private
// copy: its load (the captured environment, beside the loader's own fixed
// overhead), its first create (the block and the kept argument text), then
// two rounds of many reads and creates, and what is left after unloading.
// Each round is measured on its own: the heap counts whole chunks, so the
// first round may move a few bytes as chunks trade places; a second round
// that moves nothing shows that nothing grows with use.
// Arg: environment entries.
void BM_memory(benchmark::State &state) {
    const std::vector<std::string> environment =
        synthetic_environment(static_cast<size_t>(state.range(0)));
    double environment_bytes = 0;
    for (const std::string &entry : environment) {
        environment_bytes += static_cast<double>(entry.size() + 1);
    }
    const std::string args = create_args(0x4000);
    // The process's first load of a library sets up the loader's own
    // records for good; let that happen before anything is measured.
    static const bool loader_warmed = [] {
        std::string error;
        return load_private_copy({}, error) != nullptr;
    }();
    static_cast<void>(loader_warmed);

    for (auto _ : state) {
        const double before_load = heap_in_use();
        std::string error;
        auto bound = load_private_copy(environment, error);
        if (bound == nullptr) {
            fail(error);
        }
        const double after_load = heap_in_use();
        bound->desc->create(args.c_str());
        const double after_create = heap_in_use();
        double after_round[2];
        for (double &after : after_round) {
            uint8_t buffer[4];
            for (uint32_t i = 0; i < 100000; ++i) {
                bound->desc->read_mem(i % 0x4000, buffer, 4);
            }
            for (int i = 0; i < 1000; ++i) {
                bound->desc->create(args.c_str());
            }
            after = heap_in_use();
        }
        bound.reset();
        const double after_unload = heap_in_use();

        state.counters["env_bytes"] = environment_bytes;
        state.counters["load_heap"] = after_load - before_load;
        state.counters["block_args_bytes"] = 0x4000 + static_cast<double>(args.size() + 1);
        state.counters["create_heap"] = after_create - after_load;
        state.counters["growth_round1"] = after_round[0] - after_create;
        state.counters["growth_round2"] = after_round[1] - after_round[0];
        state.counters["left_after_unload"] = after_unload - before_load;
    }
}
BENCHMARK(BM_memory)->ArgName("entries")->Arg(0)->Arg(1000)->Arg(10000)->Iterations(1);

}  // namespace
}  // namespace siminfo_bench

BENCHMARK_MAIN();
