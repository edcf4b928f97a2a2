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

// What went wrong with a module: opening it (extension_module::open) or
// running it in a session (siminfo_session.h). Each comes with a message for
// the user, which hosts pass on as it is.
enum class failure {
    none,
    not_loadable,     // the platform loader refused the file (the message says why)
    missing_export,   // vorn_ext_get_version or vorn_ext_init is absent
    bad_version,      // vorn_ext_get_version returned something other than 1
    no_descriptor,    // vorn_ext_init returned no descriptor
    already_bound,    // another live session in this process holds the file
    create_failed,    // create returned 0: no memory for the region
    no_mapping,       // setup did not ask to map the region
    mapping_refused,  // the host could not map it (on_map_region said why)
};

// An open extension module. Closing it (the destructor) unloads the module;
// descriptors it handed out are invalid after that.
class extension_module {
  public:
    // Opens `path`. On failure returns null and sets `error` and `message`
    // (one line naming the file and the reason, meant for a user).
    static std::unique_ptr<extension_module> open(const std::string &path, failure &error,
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

// The directory of the executable or shared library that holds `address`
// (a function or object of it), "" if it cannot be found: where a plug-in
// that a simulator loaded lies.
std::string object_directory(const void *address);

// The module file in `dir`: <dir>/vorn_ext_siminfo.so ("" gives the current
// directory's).
std::string module_path_in(const std::string &dir);

// The module built beside the running executable: <dir>/vorn_ext_siminfo.so.
std::string default_module_path();

}  // namespace siminfo_host

#endif  // SIMINFO_MODULE_H
