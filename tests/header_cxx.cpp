// The public header compiled as C++ on its own (C++11, -pedantic-errors):
// it is the first and only project header here, its records are standard
// layout, and its names live in the global namespace with C linkage. (The
// header checks its records' offsets itself, for C and C++ alike.)
#include "vorn_ext.h"

#include <cstddef>
#include <cstdio>
#include <type_traits>

static_assert(std::is_standard_layout<vorn_ext_desc>::value, "descriptor is a C record");
static_assert(std::is_standard_layout<vorn_ext_host>::value, "services record is a C record");
static_assert(std::is_trivial<vorn_ext_desc>::value, "descriptor has no constructors");
static_assert(sizeof(vorn_ext_bool) == 1, "setup and reset return one byte");
static_assert(std::is_same<decltype(&vorn_ext_init), vorn_ext_init_fn>::value,
              "vorn_ext_init matches its pointer type");
static_assert(std::is_same<decltype(&vorn_ext_get_version), vorn_ext_get_version_fn>::value,
              "vorn_ext_get_version matches its pointer type");

int main() {
    vorn_ext_host host = {};
    vorn_ext_desc desc = {};
    if (host.message != nullptr || desc.create != nullptr || VORN_EXT_INTERFACE_VERSION != 1 ||
        VORN_EXT_MESSAGE_LEVEL != 100) {
        std::fprintf(stderr, "the header's records or constants are not as documented\n");
        return 1;
    }
    return 0;
}
