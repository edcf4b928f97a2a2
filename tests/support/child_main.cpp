// siminfo_test_child: a program that tests start with run_program() to see
// what a process of its own sees, in an environment they chose.
//
//   siminfo_test_child exit CODE ARG...
//       Writes each ARG on a line of its own as "[ARG]" to standard output,
//       "child error output" to standard error, and exits with CODE.
//   siminfo_test_child block SIZE
//       Loads the module beside it, binds it, creates it with the argument
//       text "size=SIZE" and writes, one per line: "pid N" (this process's id as
//       its own OS reports it), "env ENTRY" for each entry of its
//       environment (as the module reads it: see process_environment()),
//       and "block ENTRY" for each entry the region holds. Exits with 0, or 2 if the module cannot
//       be loaded or created.
//
// Standard output is binary on every platform, so lines end in "\n" only.
#include "test_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

int echo_and_exit(int argc, char **argv) {
    for (int i = 3; i < argc; ++i) {
        std::printf("[%s]\n", argv[i]);
    }
    std::fputs("child error output\n", stderr);
    return std::atoi(argv[2]);
}

int report_block(const char *size) {
    using namespace siminfo_test;
    siminfo_host::failure error = siminfo_host::failure::none;
    std::string message;
    auto module =
        siminfo_host::extension_module::open(siminfo_host::default_module_path(), error, message);
    if (module == nullptr) {
        std::fprintf(stderr, "siminfo_test_child: %s\n", message.c_str());
        return 2;
    }
    recording_host host;
    const vorn_ext_desc *desc = module->bind(host.services(), 1);
    const std::string args = std::string("size=") + size;
    if (desc->create(args.c_str()) != 1) {
        std::fprintf(stderr, "siminfo_test_child: create(\"%s\") failed\n", args.c_str());
        return 2;
    }
    std::printf("pid %lu\n", static_cast<unsigned long>(process_id()));
    for (const std::string &entry : process_environment()) {
        std::printf("env %s\n", entry.c_str());
    }
    const auto bytes = static_cast<uint32_t>(std::strtoul(size, nullptr, 0));
    for (const std::string &entry : read_entries(desc, bytes)) {
        std::printf("block %s\n", entry.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (argc >= 3 && std::strcmp(argv[1], "exit") == 0) {
        return echo_and_exit(argc, argv);
    }
    if (argc == 3 && std::strcmp(argv[1], "block") == 0) {
        return report_block(argv[2]);
    }
    std::fputs("usage: siminfo_test_child exit CODE ARG... | block SIZE\n", stderr);
    return 64;
}
