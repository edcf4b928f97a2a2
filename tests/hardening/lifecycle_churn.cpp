// A thousand lifecycles of the extension, for a memory checker to watch:
// ten loads of the module, a hundred lifecycles each (bind, create, setup,
// reads, writes, reset, destroy), with block sizes, log files, debug output,
// null argument strings, bound and unbound hosts varying from one to the
// next. ctest runs it under valgrind's memcheck in the default build (any
// error, or any byte definitely or indirectly lost, fails it) and as it is
// in the sanitizer build, where LeakSanitizer checks the same at exit.
//
// It checks what it reads too, so that a lifecycle that goes wrong without a
// memory error still fails: exit status 1 and a message.
#include "module_path.h"
#include "siminfo_module.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

int g_messages = 0;

int VORN_EXT_CALL count_message(uint32_t, int32_t, const char *format, va_list args) {
    char line[128];
    std::vsnprintf(line, sizeof line, format, args);
    ++g_messages;
    return 0;
}
int VORN_EXT_CALL ignore_map(uint32_t, uint64_t, uint64_t, uint32_t, uint32_t) {
    return 0;
}

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "lifecycle_churn: %s\n", what.c_str());
    std::exit(1);
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("siminfo-churn-" + std::to_string(getpid()));
    fs::create_directories(dir);

    // Trace lines of an unbound host go to standard output; not wanted here.
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
    }

    const uint32_t sizes[] = {0x4000, 0, 1, 16, 0x40, 0x1000, 0x10000, 0x100};
    const std::string long_text(300, 'L');
    vorn_ext_host host{};
    host.message = count_message;
    host.map_region = ignore_map;
    int lifecycle = 0;
    for (int load = 0; load < 10; ++load) {
        siminfo_host::failure error = siminfo_host::failure::none;
        std::string message;
        auto module = siminfo_host::extension_module::open(
            siminfo_test::module_path_from_environment(), error, message);
        if (module == nullptr) {
            fail(message);
        }
        // Loads 5 to 9 switch debug output on part-way; it stays on.
        const bool debug_load = load >= 5;
        for (int i = 0; i < 100; ++i, ++lifecycle) {
            const bool bound = i % 3 != 0;
            host.reverse_bytes = static_cast<uint8_t>(i % 2);
            vorn_ext_desc *desc = module->bind(bound ? &host : nullptr, static_cast<uint32_t>(i));

            const uint32_t size = sizes[i % 8];
            std::string args = "size=" + std::to_string(size);
            if (i % 4 == 1) {
                args += ",log=" + (dir / ("trace" + std::to_string(i % 3) + ".log")).string();
            } else if (i % 4 == 2) {
                args += ",log=";  // closes the log file, if one is open
            } else if (i % 11 == 3) {
                args += ",log=" + dir.string();  // a folder: opens nothing
            }
            if (debug_load && i % 10 == 5) {
                args += ",debug";
            }
            if (i % 7 == 6) {
                args += "," + long_text;
            }
            const bool null_args = i % 13 == 12;
            if (desc->create(null_args ? nullptr : args.c_str()) != 1) {
                fail("create failed in lifecycle " + std::to_string(lifecycle));
            }
            desc->setup();
            const uint32_t block = null_args ? 0x4000 : size;
            uint8_t bytes[64];
            for (uint32_t offset = 0; offset < 256; offset += 13) {
                desc->read_mem(offset, bytes, sizeof bytes);
                desc->write_mem(offset, bytes, sizeof bytes);
            }
            desc->read_mem(0xFFFFFFF0u, bytes, 32);
            // Every block of 0x40 bytes and more starts with an entry.
            if (block >= 0x40) {
                desc->read_mem(0, bytes, 2);
                const bool reversed = bound && host.reverse_bytes != 0;
                if (bytes[reversed ? 1 : 0] != '_') {
                    fail("block of lifecycle " + std::to_string(lifecycle) +
                         " does not start with an entry");
                }
            }
            desc->reset();
            // Now and then the run ends without destroy: the log file is
            // then closed when the module is unloaded.
            if (i % 17 != 16) {
                desc->destroy();
            }
        }
    }
    if (lifecycle != 1000) {
        fail("ran " + std::to_string(lifecycle) + " lifecycles");
    }
    if (g_messages == 0) {
        fail("no trace line reached the host in the debug loads");
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    std::fprintf(stderr, "lifecycle_churn: %d lifecycles, %d trace lines to the host\n", lifecycle,
                 g_messages);
    return 0;
}
