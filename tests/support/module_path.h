// The module that the programs built beside it drive (the tests, the
// benchmarks, the fuzz replays): the file that the environment variable
// SIMINFO_MODULE names when it is set and not empty, the setting the Python
// package reads too, else the module built beside the running program.
#ifndef SIMINFO_TEST_MODULE_PATH_H
#define SIMINFO_TEST_MODULE_PATH_H

#include "siminfo_module.h"

#include <cstdlib>
#include <string>

namespace siminfo_test {

inline std::string module_path_from_environment() {
    const char *path = std::getenv("SIMINFO_MODULE");
    return path != nullptr && path[0] != '\0' ? std::string(path)
                                              : siminfo_host::default_module_path();
}

}  // namespace siminfo_test

#endif  // SIMINFO_TEST_MODULE_PATH_H
