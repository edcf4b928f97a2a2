#include "bench_module.h"
#include "module_path.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace siminfo_bench {
namespace fs = std::filesystem;

std::string module_path() {
    return siminfo_test::module_path_from_environment();
}

namespace {

std::unique_ptr<bound_module> open_and_bind(const std::string &path, std::string &error) {
    siminfo_host::failure why = siminfo_host::failure::none;
    auto bound = std::make_unique<bound_module>();
    bound->module = siminfo_host::extension_module::open(path, why, error);
    if (bound->module == nullptr) {
        return nullptr;
    }
    // The host record lives inside the heap object, so its address holds when the unique_ptr is
    // moved to the caller.
    bound->desc = bound->module->bind(&bound->host, 1);
    return bound;
}

}  // namespace

std::unique_ptr<bound_module> load_module(std::string &error) {
    return open_and_bind(module_path(), error);
}

std::string copy_of_module(std::string &error) {
    static unsigned copies = 0;
    const std::string source = module_path();
    const fs::path copy = fs::path(scratch_dir()) / ("copy" + std::to_string(++copies) + ".so");
    std::error_code ec;
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        error = "cannot copy the extension module '" + source + "' to '" + copy.string() +
                "': " + ec.message() + " (build the module first, or set SIMINFO_MODULE)";
        return "";
    }
    return copy.string();
}

#if !defined(_WIN32)
std::unique_ptr<bound_module> load_private_copy(const std::vector<std::string> &environment,
                                                std::string &error) {
    const std::string copy = copy_of_module(error);
    if (copy.empty()) {
        return nullptr;
    }
    std::error_code ec;

    // The module reads `environ` from its load-time constructor; point it at
    // the prepared list for exactly the duration of the load.
    std::vector<char *> entries;
    entries.reserve(environment.size() + 1);
    for (const std::string &entry : environment) {
        entries.push_back(const_cast<char *>(entry.c_str()));
    }
    entries.push_back(nullptr);
    char **const own_environment = environ;
    environ = entries.data();
    auto bound = open_and_bind(copy, error);
    environ = own_environment;

    fs::remove(copy, ec);
    return bound;
}
#endif

const std::string &scratch_dir() {
    static const std::string dir = [] {
#if defined(_WIN32)
        // No mkdtemp: a name of this process's that no directory has yet.
        for (unsigned attempt = 0;; ++attempt) {
            const fs::path candidate =
                fs::temp_directory_path() /
                ("siminfo-bench-" + std::to_string(::_getpid()) + "-" + std::to_string(attempt));
            std::error_code ec;
            if (fs::create_directory(candidate, ec)) {
                return candidate.string();
            }
            if (ec || attempt > 1000) {
                std::fprintf(stderr, "siminfo_bench: cannot create a directory like %s: %s\n",
                             candidate.string().c_str(), ec.message().c_str());
                std::exit(2);
            }
        }
#else
        std::string pattern = (fs::temp_directory_path() / "siminfo-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror(("siminfo_bench: cannot create a directory like " + pattern).c_str());
            std::exit(2);
        }
        return pattern;
#endif
    }();
    static const struct remover {
        ~remover() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } remove_at_exit;
    return dir;
}

std::vector<std::string> synthetic_environment(size_t count) {
    std::vector<std::string> environment;
    environment.reserve(count);
    char name[48];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "SIMINFO_BENCH_%05zu=", i);
        // Lengths run from 4 to 67: i = 2 gives 4 + 74 % 64 = 14. The 20-character prefix brings
        // that entry to 34.
        const size_t value_length = 4 + (i * 37) % 64;
        environment.push_back(name + std::string(value_length, static_cast<char>('a' + i % 26)));
    }
    return environment;
}

}  // namespace siminfo_bench
