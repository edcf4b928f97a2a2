// How the fuzz harness reaches the extension: linked in (the libFuzzer
// target, bind_direct.cpp) or loaded as the built module (the replay program,
// bind_module.cpp). Both end in the same vorn_ext_init.
#ifndef SIMINFO_FUZZ_HARNESS_H
#define SIMINFO_FUZZ_HARNESS_H

#include "vorn_ext.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace siminfo_fuzz {

// Makes the extension available (loads the module if there is one to load);
// exits with a message if it cannot.
void load();

// vorn_ext_init of the loaded extension.
vorn_ext_desc *bind(vorn_ext_host *host, uint32_t host_handle);

// Stops the run with one line on standard error, "<who>: <message>", and
// abort(), which the fuzzer takes for a finding and keeps the input of.
[[noreturn]] inline void fail_run(const char *who, const char *format, va_list args) {
    std::fprintf(stderr, "%s: ", who);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    std::abort();
}

}  // namespace siminfo_fuzz

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

#endif  // SIMINFO_FUZZ_HARNESS_H
