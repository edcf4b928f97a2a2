/*
 * Loads an extension module through the platform loader and works out where module files lie.
 * Three small helpers, written once for Windows and once for dlopen systems, hide the loader, so
 * extension_module::open is a single sequence: load, look up both exports, wrap them in an object,
 * check the version. Until the object exists a failure has to close the handle by hand; after that
 * its destructor does so. The directory functions report failure as an empty string, which
 * module_path_in accepts.
 */
#include "siminfo_module.h"

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#include <climits>
#endif

namespace siminfo_host {
namespace {

constexpr const char module_file_name[] = "vorn_ext_siminfo.so";

#if defined(_WIN32)
// The system's text for the last error of LoadLibrary on `path`. Some of
// those texts name the file with an insert ("Bad EXE format for %1."):
// formatting with inserts ignored leaves "%1" as it is, so it is filled in
// here with the path, and any other insert, which has nothing to stand for,
// is dropped. (Formatting with an argument array instead would read past
// the array for a text with a %2.)
std::string last_error_text(const std::string &path) {
    // Read before any other system call, since a later one may overwrite the thread's last error.
    const DWORD code = GetLastError();
    char *text = nullptr;
    // With ALLOCATE_BUFFER the function allocates the text itself and stores its address through
    // the pointer argument, hence the cast of &text; LocalFree must release it once it has been
    // copied.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    const std::string raw =
        length != 0 ? std::string(text, length) : "error " + std::to_string(code);
    LocalFree(text);
    std::string result;
    for (size_t i = 0; i < raw.size(); ++i) {
        // Copies everything that is not an insert: a plain character, a % at the very end, or a %
        // not followed by 1 to 9.
        if (raw[i] != '%' || i + 1 == raw.size() || raw[i + 1] < '1' || raw[i + 1] > '9') {
            result += raw[i];
            continue;
        }
        // Only a lone %1 becomes the path; the look at the next character keeps %10 to %19 from
        // counting as %1.
        if (raw[i + 1] == '1' && (i + 2 == raw.size() || raw[i + 2] < '0' || raw[i + 2] > '9')) {
            result += path;
        }
        // Stops on the insert's last digit, and the for loop then steps past it. With path a.so,
        // "format for %1." gives "format for a.so.", and the trimming below takes off the final
        // full stop.
        while (i + 1 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '9') {
            ++i;
        }
    }
    // System texts usually end in a full stop and a line break, which would split the one-line
    // message that open builds around this text.
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                               result.back() == ' ' || result.back() == '.')) {
        result.pop_back();
    }
    return result;
}

void *open_library(const std::string &path, std::string &why) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        why = last_error_text(path);
    }
    return reinterpret_cast<void *>(module);
}

void *find_symbol(void *handle, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void close_library(void *handle) {
    FreeLibrary(static_cast<HMODULE>(handle));
}
#else
void *open_library(const std::string &path, std::string &why) {
    // A bare file name would make dlopen search the library path; a host
    // names a file, so keep it a path.
    const std::string name = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes unresolved functions fail here, where they can be reported, instead of at the
    // first call into the module. RTLD_LOCAL keeps the module's symbols from resolving those of
    // libraries loaded later.
    void *handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror hands over its text once and then clears it, so it is read once and kept in a
        // variable.
        const char *text = dlerror();
        why = text != nullptr ? text : "unknown loader error";
    }
    return handle;
}

void *find_symbol(void *handle, const char *name) {
    return dlsym(handle, name);
}

void close_library(void *handle) {
    dlclose(handle);
}
#endif

// Turns a data pointer into a function pointer by copying its bytes, because standard C++ does not
// guarantee a cast between the two kinds. The assertion stops the build where their sizes differ.
template <typename Fn>
Fn symbol_as(void *symbol) {
    Fn fn = nullptr;
    static_assert(sizeof fn == sizeof symbol, "function and data pointers differ in size");
    std::memcpy(&fn, &symbol, sizeof fn);
    return fn;
}

}  // namespace

std::unique_ptr<extension_module> extension_module::open(const std::string &path, failure &error,
                                                         std::string &message) {
    std::string why;
    void *handle = open_library(path, why);
    if (handle == nullptr) {
        error = failure::not_loadable;
        message = "cannot load extension module '" + path + "': " + why;
        return nullptr;
    }
    void *get_version = find_symbol(handle, "vorn_ext_get_version");
    void *init = find_symbol(handle, "vorn_ext_init");
    if (get_version == nullptr || init == nullptr) {
        // No extension_module owns the handle yet, so it is closed here. If both exports are
        // absent, the message names vorn_ext_get_version.
        close_library(handle);
        error = failure::missing_export;
        message = "'" + path + "' is not a siminfo extension module: it does not export " +
                  (get_version == nullptr ? "vorn_ext_get_version" : "vorn_ext_init");
        return nullptr;
    }
    std::unique_ptr<extension_module> module(
        new extension_module(handle, symbol_as<vorn_ext_get_version_fn>(get_version),
                             symbol_as<vorn_ext_init_fn>(init)));
    // The version function is the only export called before the check; vorn_ext_init waits for
    // bind, so a module of another version is never bound.
    const int32_t version = module->version();
    if (version != VORN_EXT_INTERFACE_VERSION) {
        error = failure::bad_version;
        message = "'" + path + "' implements extension interface version " +
                  std::to_string(version) + ", but version " +
                  std::to_string(VORN_EXT_INTERFACE_VERSION) + " is required";
        // Returning destroys `module`, whose destructor unloads the file.
        return nullptr;
    }
    error = failure::none;
    message.clear();
    return module;
}

extension_module::~extension_module() {
    // The loader counts the opens of a file, so this gives back one reference; the code stays
    // loaded while another extension_module still holds the same file.
    close_library(handle_);
}

std::string executable_directory() {
#if defined(_WIN32)
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A result equal to the buffer size means the path was cut off, and a cut path would name a
    // wrong directory.
    if (length == 0 || length == sizeof path) {
        return "";
    }
    std::string result(path, length);
    const auto slash = result.find_last_of("\\/");
#else
    char path[PATH_MAX];
    // readlink writes no terminating null, so the string below is built from the returned length.
    // A completely filled buffer may be a truncated path and counts as failure.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || static_cast<size_t>(length) == sizeof path) {
        return "";
    }
    std::string result(path, static_cast<size_t>(length));
    const auto slash = result.find_last_of('/');
#endif
    return slash == std::string::npos ? "" : result.substr(0, slash);
}

std::string object_directory(const void *address) {
#if defined(_WIN32)
    HMODULE object = nullptr;
    char path[MAX_PATH];
    // Finds the module by an address inside it. UNCHANGED_REFCOUNT takes no reference, so there is
    // nothing to free afterwards.
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<const char *>(address), &object)) {
        return "";
    }
    const DWORD length = GetModuleFileNameA(object, path, sizeof path);
    if (length == 0 || length == sizeof path) {
        return "";
    }
    const std::string result(path, length);
    const auto slash = result.find_last_of("\\/");
#else
    Dl_info info{};
    // dladdr returns 0 when the address lies in no loaded object. The name it gives belongs to the
    // loader, so it is copied and never freed.
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return "";
    }
    const std::string result = info.dli_fname;
    const auto slash = result.find_last_of('/');
#endif
    return slash == std::string::npos ? "" : result.substr(0, slash);
}

std::string module_path_in(const std::string &dir) {
#if defined(_WIN32)
    return dir.empty() ? module_file_name : dir + "\\" + module_file_name;
#else
    // An empty directory becomes "./", not "/", which would point at the root of the file system.
    return dir.empty() ? std::string("./") + module_file_name : dir + "/" + module_file_name;
#endif
}

std::string default_module_path() {
    return module_path_in(executable_directory());
}

}  // namespace siminfo_host
