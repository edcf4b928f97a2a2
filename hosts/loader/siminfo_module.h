// Loading an extension module the way a host simulator does: open the file,
// look up the two exports, check the interface version and bind.
//
// Shared by the siminfo-host tool, the tests, the benchmarks and the
// simulator adapters, so that every one of them binds the module through the
// same code path that a host writer would copy.
#ifndef SIMINFO_MODULE_H
#define SIMINFO_MODULE_H

#include "vorn_ext.h"

#include <memory>
#include <string>

namespace siminfo_host {

// Why a module could not be opened.
enum class load_error {
    none,
    not_loadable,    // the platform loader refused the file (message says why)
    missing_export,  // one of the two exports is absent
    bad_version,     // vorn_ext_get_version returned something other than 1
};

// An open extension module. Closing it (the destructor) unloads the module;
// descriptors it handed out are invalid after that.
class extension_module {
  public:
    // Opens `path`. On failure returns null and sets `error` and `message`
    // (one line naming the file and the reason, meant for a user).
    static std::unique_ptr<extension_module> open(const std::string &path, load_error &error,
                                                  std::string &message);

    ~extension_module();
    extension_module(const extension_module &) = delete;
    extension_module &operator=(const extension_module &) = delete;

    int32_t version() const { return get_version_(); }
    // The platform loader's handle (dlopen's, or the HMODULE): the same for
    // every open of one file in a process, which shares one instance.
    const void *native_handle() const { return handle_; }
    // Binds the module to `host` (which must stay valid while bound).
    vorn_ext_desc *bind(vorn_ext_host *host, uint32_t host_handle) const {
        return init_(host, host_handle);
    }

  private:
    extension_module(void *handle, vorn_ext_get_version_fn get_version, vorn_ext_init_fn init)
        : handle_(handle), get_version_(get_version), init_(init) {}

    void *handle_;
    vorn_ext_get_version_fn get_version_;
    vorn_ext_init_fn init_;
};

// The directory of the running executable ("" if it cannot be found).
std::string executable_directory();

// The module built beside the running executable: <dir>/vorn_ext_siminfo.so.
std::string default_module_path();

// The module that programs built beside it (tests, benchmarks, the fuzz
// replay) drive: the file named by the environment variable
// SIMINFO_MODULE_PATH when it is set and not empty, else
// default_module_path().
std::string module_path_from_environment();

}  // namespace siminfo_host

#endif  // SIMINFO_MODULE_H
