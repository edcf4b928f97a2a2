// A host built against an installed siminfo: it loads the module that the
// package names ($<TARGET_FILE:siminfo::module>), binds it, builds a region
// and reads it as 32-bit target software does, then looks at the bytes with
// the target-side reader.
//
//   consumer_host ARGS ENV_NAME
//
// creates the region with the argument text ARGS and checks that _EXTARGS,
// _SIMPID (this process's id) and the environment entry ENV_NAME are there.
// Prints "module: <file>", "version: <package version>", those three
// entries and the number of entries. Exit status 0 when every check holds,
// 1 otherwise (with a line on standard error saying which failed).
#include "siminfo_module.h"
#include "siminfo_reader.h"
#include "vorn_ext.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
static std::uint32_t own_pid() {
    return static_cast<std::uint32_t>(GetCurrentProcessId());
}
#else
#include <unistd.h>
static std::uint32_t own_pid() {
    return static_cast<std::uint32_t>(getpid());
}
#endif

namespace {

std::uint64_t mapped_base = 0;
std::uint64_t mapped_size = 0;
int map_calls = 0;

int VORN_EXT_CALL map_region(std::uint32_t, std::uint64_t base, std::uint64_t size, std::uint32_t,
                             std::uint32_t) {
    mapped_base = base;
    mapped_size = size;
    ++map_calls;
    return 0;
}

int failures = 0;

void check(bool ok, const std::string &what) {
    if (!ok) {
        std::fprintf(stderr, "consumer_host: %s\n", what.c_str());
        ++failures;
    }
}

std::string text(const siminfo_region &region, const siminfo_entry &run) {
    std::vector<char> buffer(run.length + 1);
    siminfo_copy(&region, &run, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    return std::string(buffer.data());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: consumer_host ARGS ENV_NAME\n");
        return 2;
    }
    const std::string args = argv[1];
    const char *env_name = argv[2];
    const char *env_value = std::getenv(env_name);

    std::printf("module: %s\nversion: %s\n", SIMINFO_MODULE_FILE, SIMINFO_PACKAGE_VERSION);
    siminfo_host::failure error = siminfo_host::failure::none;
    std::string message;
    auto module = siminfo_host::extension_module::open(SIMINFO_MODULE_FILE, error, message);
    if (!module) {
        std::fprintf(stderr, "consumer_host: %s\n", message.c_str());
        return 1;
    }

    vorn_ext_host services;
    std::memset(&services, 0, sizeof services);
    services.map_region = map_region;
    vorn_ext_desc *desc = module->bind(&services, 7);
    check(desc != nullptr && desc->host == &services && desc->host_handle == 7,
          "vorn_ext_init did not bind the services record and handle");
    if (desc == nullptr) {
        return 1;
    }
    check(desc->create(args.c_str()) == 1, "create(\"" + args + "\") did not return 1");
    desc->setup();
    check(map_calls == 1,
          "setup called map_region " + std::to_string(map_calls) + " times, not once");
    check(mapped_size > 0 && mapped_size <= 0x100000,
          "setup mapped " + std::to_string(mapped_size) + " bytes");
    if (failures != 0) {
        return 1;
    }

    // Aligned 4-byte reads, as a 32-bit target makes them.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(mapped_size));
    for (std::uint32_t offset = 0; offset < bytes.size(); offset += 4) {
        const std::uint32_t size =
            bytes.size() - offset < 4 ? static_cast<std::uint32_t>(bytes.size() - offset) : 4;
        desc->read_mem(offset, bytes.data() + offset, size);
    }
    desc->destroy();

    const siminfo_region region = siminfo_region_at(reinterpret_cast<std::uintptr_t>(bytes.data()),
                                                    static_cast<std::uint32_t>(bytes.size()));
    check(siminfo_present(&region) == 1, "the region does not begin with _EXTARGS= or _SIMPID=");
    // The entries this host looks for, as the region holds them.
    siminfo_entry entry;
    std::uint32_t cursor = 0;
    std::uint32_t count = 0;
    while (siminfo_next(&region, &cursor, &entry)) {
        ++count;
        const std::string line = text(region, entry);
        const std::string name = line.substr(0, line.find('='));
        if (name == "_EXTARGS" || name == "_SIMPID" || name == env_name) {
            std::printf("%s\n", line.c_str());
        }
    }
    std::printf("entries: %u\n", static_cast<unsigned>(count));

    siminfo_entry value;
    check(siminfo_args(&region, &value) == 1 && text(region, value) == args,
          "_EXTARGS does not hold the argument text '" + args + "'");
    std::uint32_t pid = 0;
    check(siminfo_pid(&region, &pid) == 1 && pid == own_pid(), "_SIMPID is " + std::to_string(pid) +
                                                                   ", not this process's id " +
                                                                   std::to_string(own_pid()));
    check(env_value != nullptr, std::string("the environment has no ") + env_name);
    if (env_value != nullptr) {
        check(siminfo_find(&region, env_name, &value) == 1 && text(region, value) == env_value,
              std::string("the region does not hold ") + env_name + "=" + env_value);
    }
    return failures == 0 ? 0 : 1;
}
