// What adding the region's node to a device tree costs (tools/common,
// siminfo-host --dtb and siminfo-qemu), against the size of the tree: a
// machine's tree of N device nodes, each with a compatible and a reg, under
// a root of two cells. The cost must grow with N, not N squared:
// --benchmark_filter=BM_add_region_node reports the fitted complexity.
#include "device_tree.h"

#include <libfdt.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(int status, const char *what) {
    if (status != 0) {
        std::fprintf(stderr, "tree_bench: %s: %s\n", what, fdt_strerror(status));
        std::exit(1);
    }
}

void cells(void *fdt, const char *name, std::initializer_list<uint32_t> values) {
    std::vector<fdt32_t> big;
    for (uint32_t value : values) {
        big.push_back(cpu_to_fdt32(value));
    }
    check(fdt_property(fdt, name, big.data(), static_cast<int>(big.size() * 4)), name);
}

std::vector<unsigned char> machine_tree(int devices) {
    std::vector<unsigned char> bytes(static_cast<size_t>(devices) * 96 + 4096);
    void *fdt = bytes.data();
    check(fdt_create(fdt, static_cast<int>(bytes.size())), "create");
    check(fdt_finish_reservemap(fdt), "reservemap");
    check(fdt_begin_node(fdt, ""), "root");
    cells(fdt, "#address-cells", {2});
    cells(fdt, "#size-cells", {2});
    check(fdt_begin_node(fdt, "memory@40000000"), "memory");
    check(fdt_property_string(fdt, "device_type", "memory"), "device_type");
    cells(fdt, "reg", {0, 0x40000000, 1, 0});
    check(fdt_end_node(fdt), "memory");
    for (int i = 0; i < devices; ++i) {
        const uint32_t at = 0x1000000u + 0x10u * static_cast<uint32_t>(i);
        char name[32];
        std::snprintf(name, sizeof name, "dev@%x", at);
        check(fdt_begin_node(fdt, name), "device");
        check(fdt_property_string(fdt, "compatible", "vendor,device"), "compatible");
        cells(fdt, "reg", {0, at, 0, 0x10});
        check(fdt_end_node(fdt), "device");
    }
    check(fdt_end_node(fdt), "root");
    check(fdt_finish(fdt), "finish");
    bytes.resize(fdt_totalsize(fdt));
    return bytes;
}

void BM_add_region_node(benchmark::State &state) {
    const std::vector<unsigned char> tree = machine_tree(static_cast<int>(state.range(0)));
    siminfo_tool::region_node node;
    node.base = 0xF0000000u;
    node.size = 0x4000;
    std::vector<unsigned char> with_node;
    std::string error;
    for (auto _ : state) {
        if (!siminfo_tool::add_region_node(tree, "the tree", node, with_node, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(with_node.data());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_add_region_node)
    ->RangeMultiplier(2)
    ->Range(2500, 40000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

BENCHMARK_MAIN();
