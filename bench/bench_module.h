// Loading the built module for the benchmarks, the way a host does: through
// siminfo_host::extension_module, then binding it and driving it through the
// descriptor.
//
// The module keeps one instance per loaded file, and some of its state can
// never be undone (debug output stays on; the environment is captured once,
// when the file is loaded). So each configuration that needs a state of its
// own loads a private copy of the module file: the platform loader maps a
// distinct file as a distinct library, with its own instance, and runs its
// load-time capture of the environment again.
#ifndef SIMINFO_BENCH_MODULE_H
#define SIMINFO_BENCH_MODULE_H

#include "siminfo_module.h"

#include <memory>
#include <string>
#include <vector>

namespace siminfo_bench {

// A loaded module bound to a services record of its own. The record stays at
// one address for the module's life, as the interface requires.
struct bound_module {
    std::unique_ptr<siminfo_host::extension_module> module;
    vorn_ext_host host{};
    vorn_ext_desc *desc = nullptr;
};

// The module file these benchmarks drive: SIMINFO_MODULE when set, else
// the one built beside this executable.
std::string module_path();

// Loads the module file itself with the process's own environment. Returns
// null and sets `error` (a message naming the file and the reason) on failure.
std::unique_ptr<bound_module> load_module(std::string &error);

// A copy of the module file in scratch_dir(), for a host of its own (a file
// holds one instance per process), or "" with `error` set.
std::string copy_of_module(std::string &error);

#if !defined(_WIN32)
// Loads a private copy of the module file while the process environment is
// exactly `environment` (NAME=value strings), so that the copy captures that
// list at load. The process's own environment is put back before returning.
// The copy's file is removed once it is loaded. (On Windows the module reads
// the process's environment block, which `environ` does not change.)
std::unique_ptr<bound_module> load_private_copy(const std::vector<std::string> &environment,
                                                std::string &error);
#endif

// A fresh directory for this run's files, removed when the process exits.
const std::string &scratch_dir();

// `count` environment entries of mixed lengths (about 55 bytes on average,
// between 24 and 87), named so that they cannot clash with real variables.
std::vector<std::string> synthetic_environment(size_t count);

}  // namespace siminfo_bench

#endif  // SIMINFO_BENCH_MODULE_H
