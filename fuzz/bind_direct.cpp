// The libFuzzer target links the library's own sources: the coverage
// instrumentation then sees every branch of the extension.
#include "harness.h"

namespace siminfo_fuzz {

void load() {}

vorn_ext_desc *bind(vorn_ext_host *host, uint32_t host_handle) {
    return vorn_ext_init(host, host_handle);
}

}  // namespace siminfo_fuzz
