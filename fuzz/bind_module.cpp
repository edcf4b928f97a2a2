// The replay program loads the built module, as a host does: in a sanitizer
// build that is the sanitized module.
#include "harness.h"
#include "module_path.h"
#include "siminfo_module.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace siminfo_fuzz {
namespace {

std::unique_ptr<siminfo_host::extension_module> g_module;

}  // namespace

void load() {
    const std::string path = siminfo_test::module_path_from_environment();
    siminfo_host::failure error = siminfo_host::failure::none;
    std::string message;
    g_module = siminfo_host::extension_module::open(path, error, message);
    if (g_module == nullptr) {
        std::fprintf(stderr, "error: %s\n", message.c_str());
        std::exit(2);
    }
}

vorn_ext_desc *bind(vorn_ext_host *host, uint32_t host_handle) {
    return g_module->bind(host, host_handle);
}

}  // namespace siminfo_fuzz
