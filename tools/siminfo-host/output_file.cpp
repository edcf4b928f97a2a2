#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace siminfo_tool {
namespace {

namespace fs = std::filesystem;

std::string in_quotes(const std::string &path) {
    return "'" + path + "'";
}

// The most links followed before a chain counts as a loop, as the kernel
// counts them.
constexpr int most_links = 40;

// Follows `path` through its symbolic links, one at a time, to the path they
// lead to, whether or not a file is there. False for a loop, or a link that
// cannot be read; `error` then says so.
bool follow_links(const std::string &path, fs::path &target, std::string &error) {
    fs::path at(path);
    for (int links = 0; links <= most_links; ++links) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(at, ec))) {
            target = at;
            return true;
        }
        const fs::path next = fs::read_symlink(at, ec);
        if (ec) {
            error = "cannot write " + in_quotes(path) + ": its symbolic link " +
                    in_quotes(at.string()) + " cannot be read: " + ec.message() +
                    "; give --output another file";
            return false;
        }
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    error = "cannot write " + in_quotes(path) +
            ": it is a symbolic link whose links lead round in a loop, so it names no file; the "
            "link is left as it was: point it at a file, or give --output another file";
    return false;
}

#if !defined(_WIN32)
// Gives the new file `fd` the permissions of the file it replaces, and its
// owner and group where this process may (a user may give a file to a group
// of their own, only root to another user). The owner goes first: changing
// it clears the set-id bits, which the mode then restores.
void keep_permissions(int fd, const struct stat &old) {
    if (old.st_uid != geteuid() || old.st_gid != getegid()) {
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {
            // The group alone; where even that is refused, the new file
            // keeps this process's group.
            const int group_given = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
            static_cast<void>(group_given);
        }
    }
    static_cast<void>(fchmod(fd, old.st_mode & 07777));
}
#endif

// Creates `path`, which must not exist yet, for writing bytes: with the
// permissions of `replaced` when there is one, else as a shell's ">" would
// (everyone may read and write, less the umask). Returns null and leaves
// errno set when it cannot.
std::FILE *create_new_file(const std::string &path, const fs::path &replaced) {
#if defined(_WIN32)
    static_cast<void>(replaced);
    const int fd =
        _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE *stream = _fdopen(fd, "wb");
    if (stream == nullptr) {
        _close(fd);
    }
#else
    struct stat old {};
    const bool replacing = !replaced.empty() && ::stat(replaced.c_str(), &old) == 0;
    // Until it has the old file's permissions, only its owner may read it.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replacing ? 0600 : 0666);
    if (fd < 0) {
        return nullptr;
    }
    if (replacing) {
        keep_permissions(fd, old);
    }
    std::FILE *stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        const int saved = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = saved;
    }
#endif
    return stream;
}

// Makes what was written reach the disk before the rename puts it in place.
bool sync_to_disk(std::FILE *stream) {
#if defined(_WIN32)
    return _commit(_fileno(stream)) == 0;
#else
    return fsync(fileno(stream)) == 0 || errno == EINVAL;  // EINVAL: cannot be synced
#endif
}

unsigned long process_id() {
#if defined(_WIN32)
    return static_cast<unsigned long>(_getpid());
#else
    return static_cast<unsigned long>(getpid());
#endif
}

bool is_permission_error(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

}  // namespace

bool output_file::open(const std::string &path, std::string &error) {
    path_ = path;
    fs::path target;
    if (!follow_links(path, target, error)) {
        return false;
    }
    const bool through_link = target != fs::path(path);
    const std::string via =
        through_link ? " (its symbolic link leads to " + in_quotes(target.string()) + ")" : "";
    std::error_code ec;
    const fs::file_status status = fs::status(target, ec);
    if (fs::is_directory(status)) {
        error = "cannot write " + in_quotes(path) + via +
                ": it is a directory; give --output the name of a file";
        return false;
    }
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        // A device or a pipe: written in place.
        stream_ = std::fopen(target.string().c_str(), "wb");
        if (stream_ == nullptr) {
            error = "cannot open " + in_quotes(path) + via +
                    " for writing: " + std::strerror(errno) +
                    "; check the path given with --output";
            return false;
        }
        return true;
    }
    fs::path folder = target.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    if (through_link && !fs::exists(status) && !fs::is_directory(folder, ec)) {
        error = "cannot write " + in_quotes(path) + ": it is a symbolic link to " +
                in_quotes(target.string()) + ", whose folder " + in_quotes(folder.string()) +
                " does not exist; the link is left as it was: create the folder, or give "
                "--output another file";
        return false;
    }

    // The new file goes beside the file it replaces, on the same file
    // system, so that the rename is one step.
    target_ = target.string();
    const fs::path replaced = fs::exists(status) ? target : fs::path();
    for (unsigned attempt = 0; attempt < 100 && stream_ == nullptr; ++attempt) {
        temp_ = target_ + ".tmp-" + std::to_string(process_id()) + "-" + std::to_string(attempt);
        stream_ = create_new_file(temp_, replaced);
        if (stream_ == nullptr && errno != EEXIST) {
            break;
        }
    }
    if (stream_ == nullptr) {
        const int why = errno;
        temp_.clear();
        // The new file's own name would only puzzle: name the one asked for,
        // and the folder the new file must be made in.
        if (is_permission_error(why)) {
            error = "cannot write " + in_quotes(path) + via + ": " + std::strerror(why) +
                    ": the file is replaced by renaming a new file into its folder " +
                    in_quotes(folder.string()) +
                    ", where this user may not create files; make that folder writable, or "
                    "give --output a file in another folder";
        } else {
            error = "cannot write " + in_quotes(path) + via + ": " + std::strerror(why) +
                    "; check that its folder exists and can be written, or give --output "
                    "another file";
        }
        return false;
    }
    return true;
}

bool output_file::commit(std::string &error) {
    if (stream_ == nullptr) {
        error = "cannot write " + in_quotes(path_) + ": it was not opened";
        return false;
    }
    bool written = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
    if (written && !temp_.empty()) {
        written = sync_to_disk(stream_);
    }
    const int write_errno = errno;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!written || !closed) {
        error = "cannot write " + in_quotes(path_) + ": " +
                std::strerror(written ? errno : write_errno) +
                (temp_.empty() ? "" : " (the file is left as it was)") +
                "; check the space and the path given with --output";
        discard();
        return false;
    }
    if (temp_.empty()) {
        return true;
    }
    std::error_code ec;
    fs::rename(fs::path(temp_), fs::path(target_), ec);
    if (ec) {
        error = "cannot put the new file in place of " + in_quotes(path_) + ": " + ec.message() +
                " (the file is left as it was); check the path given with --output";
        discard();
        return false;
    }
    temp_.clear();
    return true;
}

void output_file::discard() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temp_.empty()) {
        std::remove(temp_.c_str());
        temp_.clear();
    }
}

output_file::~output_file() {
    discard();
}

}  // namespace siminfo_tool
