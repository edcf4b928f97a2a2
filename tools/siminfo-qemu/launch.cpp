/*
 * Prepares what QEMU needs and starts it, either as a watched child or in place of this process. A
 * watched run goes through a pipe: the parent collects output until it ends, the time is up or a
 * signal is caught, then reaps the child, killing its group first if it was cut short. The
 * in-memory files serve the final exec instead, so their objects must still be alive when
 * exec_program is called. Failures come back as text or an errno value for the caller to report.
 */
#include "launch.h"

#include "interrupt.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace siminfo_qemu {
namespace {

constexpr size_t output_limit = size_t{64} * 1024;

// The pointers lead into argv's own strings, so argv must outlive the result and stay unchanged.
// The closing null is what execv needs to find the end.
std::vector<char *> c_argv(const std::vector<std::string> &argv) {
    std::vector<char *> out;
    out.reserve(argv.size() + 1);
    for (const std::string &arg : argv) {
        out.push_back(const_cast<char *>(arg.c_str()));
    }
    out.push_back(nullptr);
    return out;
}

// A write may take only part of the bytes, so the rest is offered again. On failure errno is left
// for the caller's message.
bool write_all(int fd, const unsigned char *bytes, size_t count) {
    while (count > 0) {
        const ssize_t done = ::write(fd, bytes, count);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += done;
        count -= static_cast<size_t>(done);
    }
    return true;
}

}  // namespace

memory_file::~memory_file() {
    // A successful exec runs no destructors, so the descriptor stays open for the new program.
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Call it once per object, since fd_ is overwritten. If filling fails, fd_ stays set and the
// destructor closes it.
bool memory_file::make(const char *name, const std::vector<unsigned char> &bytes,
                       std::string &error) {
    // No MFD_CLOEXEC: the program the tool becomes opens it.
    fd_ = ::memfd_create(name, MFD_ALLOW_SEALING);
    if (fd_ < 0) {
        error = std::string("cannot make an in-memory file for the ") + name + ": " +
                std::strerror(errno);
        return false;
    }
    // The seals must follow the writing, which F_SEAL_WRITE would refuse. F_SEAL_SEAL then keeps
    // the set of seals from changing.
    if (!write_all(fd_, bytes.data(), bytes.size()) ||
        ::fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        error = std::string("cannot fill the in-memory file for the ") + name + ": " +
                std::strerror(errno);
        return false;
    }
    return true;
}

bool scratch_folder::make(std::string &error) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/siminfo-qemu.XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = "cannot make a folder for QEMU's tree dumps in " +
                pattern.substr(0, pattern.rfind('/')) + ": " + std::strerror(errno) +
                "; set TMPDIR to a folder that you may write";
        return false;
    }
    path_ = pattern;
    return true;
}

// Clearing path_ makes a second call harmless: callers remove the folder before ending by a
// signal, and the destructor calls this too. Errors are dropped, so that it does not throw for
// them.
void scratch_folder::remove() {
    if (!path_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        path_.clear();
    }
}

run_result run_bounded(const std::vector<std::string> &argv, double seconds) {
    run_result result;
    int pipe_fds[2];
    // Close-on-exec drops the child's original pipe ends at the exec, while the dup2 copies on 1
    // and 2 stay open.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        result.output = std::string("cannot make a pipe: ") + std::strerror(errno);
        return result;
    }
    // Taken before the fork, so the child can tell whether its parent has already died; a death
    // before the prctl call would send it no signal.
    const pid_t parent = ::getpid();
    std::vector<char *> args = c_argv(argv);
    const pid_t child = ::fork();
    if (child < 0) {
        result.output = std::string("cannot start a process: ") + std::strerror(errno);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return result;
    }
    if (child == 0) {
        // Killed with the tool, and in a group of its own, which the tool
        // kills as a whole.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(127);
        }
        ::setpgid(0, 0);
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) {
            ::dup2(null, 0);
        }
        ::dup2(pipe_fds[1], 1);
        ::dup2(pipe_fds[1], 2);
        ::execv(args[0], args.data());
        // The reason goes down the pipe into result.output. The caller then sees started as true
        // and exit status 127.
        const char *why = std::strerror(errno);
        const ssize_t ignored = ::write(2, why, std::strlen(why));
        (void)ignored;
        ::_exit(127);
    }
    ::setpgid(child, child);  // as the child does, whichever runs first
    ::close(pipe_fds[1]);
    result.started = true;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    for (;;) {
        if (const int signal = siminfo_tool::interrupt_watch::caught()) {
            result.interrupted = signal;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Time is cut to whole milliseconds, so with 0.5 ms left the run counts as timed out.
        if (left.count() <= 0) {
            result.timed_out = true;
            break;
        }
        pollfd wait{pipe_fds[0], POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            // Back to the top, where a signal that broke the wait is noticed.
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (ready == 0) {
            continue;
        }
        char chunk[4096];
        const ssize_t got = ::read(pipe_fds[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;  // every writer has gone
        }
        // Reading goes on past the limit and drops the rest; otherwise the child would block on a
        // full pipe.
        if (result.output.size() < output_limit) {
            result.output.append(chunk, static_cast<size_t>(got));
        }
    }
    ::close(pipe_fds[0]);
    // Its output has ended; it may still be running (a program can close
    // its output and go on), so its end is awaited within the same time.
    int status = 0;
    while (!result.timed_out && result.interrupted == 0) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR)) {
            result.status = status;
            return result;
        }
        if (const int signal = siminfo_tool::interrupt_watch::caught()) {
            result.interrupted = signal;
        } else if (std::chrono::steady_clock::now() >= deadline) {
            result.timed_out = true;
        } else {
            ::usleep(2000);
        }
    }
    ::kill(-child, SIGKILL);
    // Reaps the killed child so that no zombie remains.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = status;
    return result;
}

std::string find_program(const std::string &name, const std::string &search_path) {
    // A name with a slash is not checked here; a bad one shows up when it is executed.
    if (name.find('/') != std::string::npos) {
        return name;
    }
    size_t start = 0;
    while (start <= search_path.size()) {
        size_t end = search_path.find(':', start);
        if (end == std::string::npos) {
            end = search_path.size();
        }
        // An empty entry means the current folder. With the loop's <=, a trailing colon counts as
        // well: "/a:" tries /a, then ".".
        const std::string folder = end > start ? search_path.substr(start, end - start) : ".";
        std::string candidate = folder;
        candidate += '/';
        candidate += name;
        struct stat info;
        // Folders can pass the X_OK test too, so only regular files are accepted.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return "";
}

int exec_program(const std::vector<std::string> &argv) {
    std::vector<char *> args = c_argv(argv);
    ::execv(args[0], args.data());
    return errno;
}

std::string shell_line(const std::vector<std::string> &argv) {
    std::string line;
    for (const std::string &arg : argv) {
        if (!line.empty()) {
            line += ' ';
        }
        // An empty argument needs quotes, or the shell would lose the word.
        const bool plain =
            !arg.empty() && arg.find_first_not_of(
                                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                "0123456789_-+=/.,:@%") == std::string::npos;
        if (plain) {
            line += arg;
            continue;
        }
        line += '\'';
        for (char c : arg) {
            if (c == '\'') {
                // A single quote cannot stand inside single quotes, so the quoting is closed, an
                // escaped quote added and the quoting reopened: it's becomes 'it'\''s'.
                line += "'\\''";
            } else {
                line += c;
            }
        }
        line += '\'';
    }
    return line;
}

}  // namespace siminfo_qemu
