// A host for tests: loads the built module through the shared loader, binds
// it with a services record that records every message and map_region
// call, and reads the region back the way a target would.
//
// The module's state is process-wide, so each test (one process per test
// under ctest) loads it once and drives one scenario.
#ifndef SIMINFO_TEST_HOST_H
#define SIMINFO_TEST_HOST_H

#include "siminfo_module.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace siminfo_test {

struct message_call {
    uint32_t handle;
    int32_t level;
    std::string text;  // formatted
};

struct map_call {
    uint32_t handle;
    uint64_t base;
    uint64_t size;
    uint32_t flags;
    uint32_t reserved;
};

// The services record and what the module did with it. Only one can be
// bound at a time (the module has one instance); the record is kept at a
// fixed address while the recorder lives.
class recording_host {
  public:
    recording_host();
    ~recording_host();
    recording_host(const recording_host &) = delete;
    recording_host &operator=(const recording_host &) = delete;

    vorn_ext_host *services() { return &services_; }
    void set_reverse_bytes(bool on) { services_.reverse_bytes = on ? 1 : 0; }

    std::vector<message_call> messages;
    std::vector<map_call> maps;

  private:
    vorn_ext_host services_;
};

// The module under test: loaded from SIMINFO_MODULE if set, else from
// beside the test executable. Fails the test (with the loader's message) if
// it cannot be loaded.
std::unique_ptr<siminfo_host::extension_module> load_module();

// What most tests of the module do first, as a fixture: load the module
// and bind it to a recording host, in one line of the test,
//   ASSERT_NO_FATAL_FAILURE(load_and_bind(handle));
// after which `desc` is the descriptor. A test that loads or binds in its
// own way (another environment, no record) simply does not call it. The
// host is destroyed before the module is unloaded.
template <typename Base>
class module_fixture : public Base {
  protected:
    void load_and_bind(uint32_t handle) {
        module = load_module();
        ASSERT_NE(module, nullptr);
        desc = module->bind(host.services(), handle);
    }

    std::unique_ptr<siminfo_host::extension_module> module;
    recording_host host;
    const vorn_ext_desc *desc = nullptr;
};
using module_test = module_fixture<::testing::Test>;
template <typename Param>
using module_param_test = module_fixture<::testing::TestWithParam<Param>>;

// Reads `size` bytes at `offset` through read_mem in one access.
std::vector<uint8_t> read_bytes(const vorn_ext_desc *desc, uint32_t offset, uint32_t size);

// Reads [0, size) a byte at a time and returns the NUL-terminated entries
// up to the first empty string.
std::vector<std::string> read_entries(const vorn_ext_desc *desc, uint32_t size);

// The file's text as a text-mode reader sees it ("" if it cannot be read):
// on Windows, where the module writes its log in text mode ("wt"), each
// "\r\n" comes back as "\n", so one expected text serves every platform.
std::string read_file(const std::string &path);

// The file's bytes exactly as stored ("" if it cannot be read).
std::string read_file_bytes(const std::string &path);

// `bytes` as text: what read_file() makes of a file holding them (on
// Windows "\r\n" becomes "\n"; elsewhere they are unchanged).
std::string text_of(std::string bytes);

// The id of this process, as the module sees it.
uint32_t process_id();

// Sets (or with a null value, removes) a variable of this process's
// environment, portably.
void set_env(const char *name, const char *value);

// This process's environment as the module reads it, NAME=value in its own
// order: `environ` on POSIX systems, the process's environment block in its
// ANSI form on Windows (which under Wine differs from the Linux environment
// Wine was started with).
std::vector<std::string> process_environment();

// A program run to its end by run_program().
struct program_result {
    bool started = false;   // false: it could not be started (see `error`)
    std::string error;      // why it could not be started or waited for
    uint32_t pid = 0;       // its process id, as this process's OS reports it
    int exit_code = -1;     // its exit status (or -1 if it did not exit normally)
    std::string out;        // what it wrote to standard output, as read_file() reads text
    std::string err;        // what it wrote to standard error, the same way
    std::string out_bytes;  // its standard output, byte for byte
};

// The path of a program built beside the test executables: `name` plus the
// platform's suffix (".exe" on Windows).
std::string built_program(const std::string &name);

// Runs `path` with `args` (argv[1]...), each passed as one argument whatever
// it holds, and waits for it. With `environment` its environment is exactly
// that list of NAME=value entries; without, it inherits this process's.
// Its standard output and error are captured in files, so it may write any
// amount. Tests run on the platform they were built for (under Wine for
// windows-x86), so the child is started directly by that platform.
// With `stdout_path` set, its standard output goes to that file (a full
// device, say) instead, and `out` stays empty.
program_result run_program(const std::string &path, const std::vector<std::string> &args,
                           const std::vector<std::string> *environment = nullptr,
                           const std::string &stdout_path = "");

// A fresh, empty temporary directory for this test, removed at exit.
std::string temp_dir();

}  // namespace siminfo_test

#endif  // SIMINFO_TEST_HOST_H
