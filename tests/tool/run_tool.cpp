#include "run_tool.h"

#include "test_host.h"

#include <gtest/gtest.h>

#include <atomic>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif

namespace siminfo_test {
namespace {

std::string next_capture_path(const char *what) {
    static std::atomic<unsigned> counter{0};
    return temp_dir() + "/run" + std::to_string(counter++) + "." + what;
}

#if defined(_WIN32)
// Quotes one argument so that the child's C runtime splits it back out
// unchanged: backslashes are literal except before a quote, where they
// double.
std::string quote_argument(const std::string &arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
        return arg;
    }
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, '\\');
    quoted.push_back('"');
    return quoted;
}

HANDLE open_inherited(const std::string &path, bool write) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

int spawn(const std::vector<std::string> &argv, const std::string &out_path,
          const std::string &err_path) {
    std::string command_line;
    for (const std::string &arg : argv) {
        command_line += (command_line.empty() ? "" : " ") + quote_argument(arg);
    }
    HANDLE in = open_inherited("NUL", false);
    HANDLE out = open_inherited(out_path, true);
    HANDLE err = open_inherited(err_path, true);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process = {};
    const BOOL started = CreateProcessA(argv[0].c_str(), &command_line[0], nullptr, nullptr, TRUE,
                                        0, nullptr, nullptr, &startup, &process);
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    if (!started) {
        ADD_FAILURE() << "cannot start " << argv[0] << " (error " << GetLastError() << ")";
        return -1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
#else
int spawn(const std::vector<std::string> &argv, const std::string &out_path,
          const std::string &err_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char *> args;
    for (const std::string &arg : argv) {
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << " (error " << error << ")";
        return -1;
    }
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0) {
    }
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}
#endif

}  // namespace

std::string built_program(const std::string &name) {
#if defined(_WIN32)
    return siminfo_host::executable_directory() + "\\" + name + ".exe";
#else
    return siminfo_host::executable_directory() + "/" + name;
#endif
}

std::string fake_module(const std::string &name) {
#if defined(_WIN32)
    return siminfo_host::executable_directory() + "\\fake-modules\\" + name + ".so";
#else
    return siminfo_host::executable_directory() + "/fake-modules/" + name + ".so";
#endif
}

tool_run run_tool(const std::vector<std::string> &args, const std::string &stdout_path) {
    return run_program(built_program("siminfo-host"), args, stdout_path);
}

tool_run run_program(const std::string &program, const std::vector<std::string> &args,
                     const std::string &stdout_path) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out_path = stdout_path.empty() ? next_capture_path("out") : stdout_path;
    const std::string err_path = next_capture_path("err");
    tool_run run;
    run.status = spawn(argv, out_path, err_path);
    if (stdout_path.empty()) {
        run.out = read_file(out_path);
    }
    run.err = read_file(err_path);
    return run;
}

std::string lf_lines(const std::string &text) {
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            result.push_back(text[i]);
        }
    }
    return result;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace siminfo_test
