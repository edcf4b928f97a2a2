#include "test_host.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace siminfo_test {
namespace {

recording_host *g_bound = nullptr;

int VORN_EXT_CALL record_message(uint32_t handle, int32_t level, const char *format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    if (g_bound != nullptr) {
        g_bound->messages.push_back({handle, level, text});
    }
    return 0;
}

int VORN_EXT_CALL record_map(uint32_t handle, uint64_t base, uint64_t size, uint32_t flags,
                             uint32_t reserved) {
    if (g_bound != nullptr) {
        g_bound->maps.push_back({handle, base, size, flags, reserved});
    }
    return 0;
}

}  // namespace

recording_host::recording_host() : services_() {
    services_.message = record_message;
    services_.map_region = record_map;
    g_bound = this;
}

recording_host::~recording_host() {
    if (g_bound == this) {
        g_bound = nullptr;
    }
}

std::unique_ptr<siminfo_host::extension_module> load_module() {
    const char *override_path = std::getenv("SIMINFO_MODULE_PATH");
    const std::string path = override_path != nullptr && override_path[0] != '\0'
                                 ? std::string(override_path)
                                 : siminfo_host::default_module_path();
    siminfo_host::load_error error = siminfo_host::load_error::none;
    std::string message;
    auto module = siminfo_host::extension_module::open(path, error, message);
    EXPECT_NE(module, nullptr) << message;
    return module;
}

std::vector<uint8_t> read_bytes(const vorn_ext_desc *desc, uint32_t offset, uint32_t size) {
    std::vector<uint8_t> bytes(size, 0xA5);
    desc->read_mem(offset, bytes.data(), size);
    return bytes;
}

std::vector<std::string> read_entries(const vorn_ext_desc *desc, uint32_t size) {
    std::vector<std::string> entries;
    std::string current;
    for (uint32_t offset = 0; offset < size; ++offset) {
        uint8_t byte = 0;
        desc->read_mem(offset, &byte, 1);
        if (byte != 0) {
            current.push_back(static_cast<char>(byte));
        } else if (current.empty()) {
            break;
        } else {
            entries.push_back(current);
            current.clear();
        }
    }
    return entries;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

uint32_t process_id() {
#if defined(_WIN32)
    return static_cast<uint32_t>(GetCurrentProcessId());
#else
    return static_cast<uint32_t>(getpid());
#endif
}

void set_env(const char *name, const char *value) {
#if defined(_WIN32)
    // The C runtime's copy is the one the module reads.
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}

std::string temp_dir() {
    namespace fs = std::filesystem;
    static const fs::path dir = [] {
        fs::path base = fs::temp_directory_path();
        for (unsigned n = 0;; ++n) {
            fs::path candidate =
                base / ("siminfo-test-" + std::to_string(std::rand()) + "-" + std::to_string(n));
            std::error_code ec;
            if (fs::create_directory(candidate, ec)) {
                return candidate;
            }
        }
    }();
    static const struct remover {
        ~remover() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } remove_at_exit;
    return dir.string();
}

}  // namespace siminfo_test
