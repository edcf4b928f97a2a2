// siminfo_read_count: a fixed number of 4-byte reads, for counting
// instructions under callgrind (scripts/callgrind_ratio.sh).
//
//   siminfo_read_count library|baseline|baseline4 COUNT [reverse]
//
// Every mode loads and binds the module and runs the same loop; only the
// function called through the pointer differs: the module's read_mem (with
// tracing off), the memcpy baseline (a size known at run time), or the
// fixed 4-byte copy. Running each mode with COUNT and
// 2*COUNT reads and taking the difference leaves the cost of COUNT reads
// without start-up and exit.
#include "baseline.h"
#include "bench_module.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int usage(const char *why) {
    std::fprintf(
        stderr,
        "siminfo_read_count: %s; usage: siminfo_read_count library|baseline|baseline4 COUNT "
        "[reverse]\n",
        why);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3 || argc > 4) {
        return usage("wrong number of arguments");
    }
    const std::string mode = argv[1];
    if (mode != "library" && mode != "baseline" && mode != "baseline4") {
        return usage(("unknown mode '" + mode + "'").c_str());
    }
    char *end = nullptr;
    const unsigned long long count = std::strtoull(argv[2], &end, 10);
    if (argv[2][0] == '\0' || *end != '\0') {
        return usage(("COUNT '" + std::string(argv[2]) + "' is not a decimal number").c_str());
    }
    const bool reverse = argc == 4 && std::strcmp(argv[3], "reverse") == 0;
    if (argc == 4 && !reverse) {
        return usage(("unknown option '" + std::string(argv[3]) + "'").c_str());
    }

    std::string error;
    auto bound = siminfo_bench::load_module(error);
    if (bound == nullptr) {
        std::fprintf(stderr, "siminfo_read_count: %s\n", error.c_str());
        return 1;
    }
    bound->host.reverse_bytes = reverse ? 1 : 0;
    if (bound->desc->create("") != 1) {
        std::fprintf(stderr, "siminfo_read_count: the module could not build its region\n");
        return 1;
    }

    const vorn_ext_read_mem_fn read = mode == "library"     ? bound->desc->read_mem
                                      : mode == "baseline4" ? siminfo_bench::baseline_read4_fn()
                                                            : siminfo_bench::baseline_read_fn();
    uint8_t buffer[4] = {};
    for (unsigned long long i = 0; i < count; ++i) {
        read(0, buffer, sizeof buffer);
    }

    // The module's region starts with "_SIMPID=" when created without text;
    // a read path that copied nothing would show here.
    if (mode == "library" && count != 0) {
        const char *expected = reverse ? "MIS_" : "_SIM";
        if (std::memcmp(buffer, expected, 4) != 0) {
            std::fprintf(stderr, "siminfo_read_count: read_mem returned the wrong bytes\n");
            return 1;
        }
    }
    return 0;
}
