// What siminfo-qemu does with processes and files: the region and the tree
// in sealed in-memory files that QEMU opens by their /proc/self/fd path
// after the exec, a folder of its own for QEMU's tree dumps, QEMU's dump
// runs (bounded in time, and ended with the tool), and the exec that turns
// the tool's process into QEMU's, so that the process id the region holds is
// QEMU's.
#ifndef SIMINFO_QEMU_LAUNCH_H
#define SIMINFO_QEMU_LAUNCH_H

#include <string>
#include <vector>

namespace siminfo_qemu {

// A sealed in-memory file holding fixed bytes, open without close-on-exec
// so that the program the tool becomes can open it by path().
class memory_file {
  public:
    memory_file() = default;
    ~memory_file();
    memory_file(const memory_file &) = delete;
    memory_file &operator=(const memory_file &) = delete;

    // Makes the file (its name, for /proc/PID/fd listings, is `name`). On
    // failure returns false and sets `error`.
    bool make(const char *name, const std::vector<unsigned char> &bytes, std::string &error);
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

  private:
    int fd_ = -1;
};

// A folder of the tool's own (mode 0700, under $TMPDIR or /tmp), removed
// with what is in it when the object ends.
class scratch_folder {
  public:
    scratch_folder() = default;
    ~scratch_folder() { remove(); }
    scratch_folder(const scratch_folder &) = delete;
    scratch_folder &operator=(const scratch_folder &) = delete;

    bool make(std::string &error);
    const std::string &path() const { return path_; }
    void remove();

  private:
    std::string path_;
};

// How a bounded run ended.
struct run_result {
    bool started = false;    // false: the program could not be started (`output` says why)
    bool timed_out = false;  // killed when its time was up
    int interrupted = 0;     // the signal that ended the wait (SIGINT, SIGTERM, SIGHUP), or 0
    int status = 0;          // its wait status, when it ended by itself
    std::string output;      // what it wrote on standard output and error, up to 64 KiB
};

// Runs `argv` (argv[0] a path) with standard input from /dev/null and its
// output captured, in a process group of its own that is killed when
// `seconds` pass, when a signal comes to the tool, or when the tool dies.
run_result run_bounded(const std::vector<std::string> &argv, double seconds);

// The program `name` as execve takes it: `name` itself when it holds a
// slash, else the first executable file of that name in the folders of
// `search_path` (a PATH). "" when there is none.
std::string find_program(const std::string &name, const std::string &search_path);

// Replaces the process with `argv` (argv[0] a path) and the process's
// environment. Returns only on failure, with errno's value.
int exec_program(const std::vector<std::string> &argv);

// `argv` as one line a POSIX shell reads back as the same words.
std::string shell_line(const std::vector<std::string> &argv);

}  // namespace siminfo_qemu

#endif  // SIMINFO_QEMU_LAUNCH_H
