/*
 * Supports tests that drive the module in this process or run other programs. The recorder fills a
 * services record with two callbacks, which find their recorder through one global pointer and
 * append each call to its lists. Other helpers read the region through the descriptor, and files
 * and the environment through the platform's own calls. run_program() builds the arguments and
 * environment in the form each platform wants, sends the child's output to files under temp_dir(),
 * waits, and then reads them back.
 */
#include "test_host.h"
#include "module_path.h"

#include "siminfo_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern "C" char **environ;
#endif

namespace siminfo_test {
namespace {

// The callbacks receive a handle but no pointer to a recorder, so they look here. The recorder
// constructed last wins, and while it is null calls are dropped.
recording_host *g_bound = nullptr;

int VORN_EXT_CALL record_message(uint32_t handle, int32_t level, const char *format, va_list args) {
    std::string text;
    // The arguments behind `args` are valid only during this call, so the text is formatted now
    // and not when a test looks at it.
    siminfo_host::format_trace_line(format, args, text);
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
    // If a newer recorder has taken over, destroying this one must not unbind it.
    if (g_bound == this) {
        g_bound = nullptr;
    }
}

std::unique_ptr<siminfo_host::extension_module> load_module() {
    const std::string path = siminfo_test::module_path_from_environment();
    siminfo_host::failure error = siminfo_host::failure::none;
    std::string message;
    auto module = siminfo_host::extension_module::open(path, error, message);
    // A failed load is recorded as a test failure, yet the null pointer is still returned, so
    // callers must check it before use.
    EXPECT_NE(module, nullptr) << message;
    return module;
}

std::vector<uint8_t> read_bytes(const vorn_ext_desc *desc, uint32_t offset, uint32_t size) {
    // The filler is not zero, so bytes that read_mem leaves untouched can be told from zero bytes
    // it wrote.
    std::vector<uint8_t> bytes(size, 0xA5);
    desc->read_mem(offset, bytes.data(), size);
    return bytes;
}

std::vector<std::string> read_entries(const vorn_ext_desc *desc, uint32_t size) {
    std::vector<std::string> entries;
    std::string current;
    // For "A=1\0B=2\0\0" the NULs at offsets 3 and 7 each close an entry, and the one at 8 finds
    // `current` empty and ends the loop. Text that reaches `size` without a NUL is not returned.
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

std::string read_file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string text_of(std::string bytes) {
#if defined(_WIN32)
    // What a text-mode stream does with line ends, without its other
    // habit of stopping at a Ctrl-Z byte.
    std::string lines;
    lines.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Drops a "\r" only when "\n" follows: "a\r\nb" becomes "a\nb", while a lone "\r" or one
        // at the very end stays.
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) {
            lines.push_back(bytes[i]);
        }
    }
    bytes.swap(lines);
#endif
    return bytes;
}

std::string read_file(const std::string &path) {
    return text_of(read_file_bytes(path));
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
    // The process's block is the one the module reads; the C runtime's copy
    // is kept the same for getenv's sake.
    SetEnvironmentVariableA(name, value);
    // _putenv_s has no null value; an empty string is its way to remove a variable.
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}

std::vector<std::string> process_environment() {
    std::vector<std::string> entries;
#if defined(_WIN32)
    char *block = GetEnvironmentStringsA();
    // Entries lie end to end, each with its NUL, so the length plus one leads to the next, and an
    // empty entry marks the end.
    for (const char *entry = block; entry != nullptr && *entry != '\0';
         entry += std::strlen(entry) + 1) {
        entries.emplace_back(entry);
    }
    FreeEnvironmentStringsA(block);
#else
    for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
#endif
    return entries;
}

std::string built_program(const std::string &name) {
    const std::string dir = siminfo_host::executable_directory();
#if defined(_WIN32)
    return (dir.empty() ? std::string(".") : dir) + "\\" + name + ".exe";
#else
    return (dir.empty() ? std::string(".") : dir) + "/" + name;
#endif
}

namespace {

// Files that receive a child's standard output and error.
std::string capture_path(const char *stream) {
    // The counter is shared by both streams and keeps names unique within the process: a first run
    // uses child-1.out and child-2.err.
    static unsigned count = 0;
    return (std::filesystem::path(temp_dir()) / ("child-" + std::to_string(++count) + "." + stream))
        .string();
}

#if defined(_WIN32)
// One argument quoted so that the C runtime's command-line parser gives it
// back unchanged: backslashes count only in front of a quote.
void append_quoted(std::string &line, const std::string &arg) {
    // Without blanks or quotes the text can go as it is, since its backslashes stand before no
    // quote. An empty argument needs the quotes, or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += arg;
        return;
    }
    line.push_back('"');
    size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and one more escapes the quote, so one backslash
        // and a quote become three backslashes and a quote. Before other characters they are
        // written as they were.
        line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        line.push_back(c);
    }
    // Trailing backslashes come before the closing quote, so they are doubled to keep them from
    // escaping it.
    line.append(2 * backslashes, '\\');
    line.push_back('"');
}

HANDLE open_capture(const std::string &path) {
    // The TRUE makes the handle inheritable; without it the child could not use it as a standard
    // stream.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}
#endif

}  // namespace

program_result run_program(const std::string &path, const std::vector<std::string> &args,
                           const std::vector<std::string> *environment,
                           const std::string &stdout_path) {
    program_result result;
    const std::string out_path = stdout_path.empty() ? capture_path("out") : stdout_path;
    const std::string err_path = capture_path("err");
#if defined(_WIN32)
    std::string line;
    append_quoted(line, path);
    for (const std::string &arg : args) {
        line.push_back(' ');
        append_quoted(line, arg);
    }
    std::string block;  // NAME=value\0...\0
    if (environment != nullptr) {
        for (const std::string &entry : *environment) {
            block += entry;
            block.push_back('\0');
        }
        // Each entry already ends in a NUL and one more ends the block. The second covers an empty
        // list, where the block still has to be two NULs.
        block.push_back('\0');
        block.push_back('\0');
    }
    HANDLE out = open_capture(out_path);
    HANDLE err = open_capture(err_path);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process = {};
    // If a capture file could not be opened the child is not started. A null environment pointer
    // makes it inherit this process's block.
    const BOOL created = out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
                         CreateProcessA(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        environment != nullptr ? block.data() : nullptr, nullptr,
                                        &startup, &process);
    // Read before the handles are closed, as those calls may change the last error.
    const DWORD create_error = GetLastError();
    // The child has its own inherited copies, so these are closed whether or not it started.
    for (HANDLE handle : {in, out, err}) {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
    if (!created) {
        result.error = "cannot start '" + path + "': error " + std::to_string(create_error);
        return result;
    }
    result.started = true;
    result.pid = static_cast<uint32_t>(process.dwProcessId);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(process.hProcess, &code)) {
        result.exit_code = static_cast<int>(code);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
#else
    // The arrays borrow the text of `path`, `args` and `environment`, which outlive the spawn
    // call. The casts only satisfy its signature; it does not modify the strings.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(path.c_str()));
    for (const std::string &arg : args) {
        argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char *> envp;
    if (environment != nullptr) {
        for (const std::string &entry : *environment) {
            envp.push_back(const_cast<char *>(entry.c_str()));
        }
        // An empty list still gives an array holding just the null pointer, which is an empty
        // environment and not an inherited one.
        envp.push_back(nullptr);
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // These opens run in the child, in this order, and put each file on the given descriptor; this
    // process's own streams are not touched.
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&files, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so `status` and not errno goes into the
    // message. It takes `path` as given, with no search through PATH.
    const int status = posix_spawn(&pid, path.c_str(), &files, nullptr, argv.data(),
                                   environment != nullptr ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&files);
    if (status != 0) {
        result.error = "cannot start '" + path + "': " + std::strerror(status);
        return result;
    }
    result.started = true;
    result.pid = static_cast<uint32_t>(pid);
    int wait_status = 0;
    // Here the result has `started` true together with an `error`, so callers that care should
    // look at both.
    if (waitpid(pid, &wait_status, 0) != pid) {
        result.error = "cannot wait for '" + path + "': " + std::strerror(errno);
        return result;
    }
    // A child ended by a signal has no exit status, and exit_code keeps its -1.
    if (WIFEXITED(wait_status)) {
        result.exit_code = WEXITSTATUS(wait_status);
    }
#endif
    // A destination chosen by the caller is not read back, since it may be a device and not a
    // file.
    if (stdout_path.empty()) {
        result.out_bytes = read_file_bytes(out_path);
        result.out = read_file(out_path);
    }
    result.err = read_file(err_path);
    return result;
}

std::string temp_dir() {
    namespace fs = std::filesystem;
    // The static is initialised once, so later calls return the same directory. create_directory
    // reports true only to the caller that made it; if the name exists, perhaps because another
    // process drew the same random number, the loop tries another.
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
    // Constructed after `dir` and therefore destroyed before it, so the path is still valid when
    // the tree is removed. Errors are ignored, since nothing could handle them at exit.
    static const struct remover {
        ~remover() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } remove_at_exit;
    return dir.string();
}

}  // namespace siminfo_test
