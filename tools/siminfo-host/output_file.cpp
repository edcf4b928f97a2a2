#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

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
bool follow_links(const std::string &path, fs::path &target, std::string &error,
                  const std::string &option = "--output") {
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
                    in_quotes(at.string()) + " cannot be read: " + ec.message() + "; give " +
                    option + " another file";
            return false;
        }
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    error = "cannot write " + in_quotes(path) +
            ": it is a symbolic link whose links lead round in a loop, so it names no file; the "
            "link is left as it was: point it at a file, or give " +
            option + " another file";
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

bool output_file::open(const std::string &path, const char *option, std::string &error) {
    path_ = path;
    option_ = option;
    fs::path target;
    if (!follow_links(path, target, error, option_)) {
        return false;
    }
    const bool through_link = target != fs::path(path);
    const std::string via =
        through_link ? " (its symbolic link leads to " + in_quotes(target.string()) + ")" : "";
    std::error_code ec;
    const fs::file_status status = fs::status(target, ec);
    if (fs::is_directory(status)) {
        error = "cannot write " + in_quotes(path) + via + ": it is a directory; give " + option_ +
                " the name of a file";
        return false;
    }
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        // A device or a pipe: written in place. Opening a pipe waits for its
        // reader; a signal ends the wait (EINTR).
        stream_ = std::fopen(target.string().c_str(), "wb");
        if (stream_ == nullptr) {
            error = "cannot open " + in_quotes(path) + via +
                    " for writing: " + std::strerror(errno) + "; check the path given with " +
                    option_;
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
                " does not exist; the link is left as it was: create the folder, or give " +
                option_ + " another file";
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
                    "give " +
                    option_ + " a file in another folder";
        } else {
            error = "cannot write " + in_quotes(path) + via + ": " + std::strerror(why) +
                    "; check that its folder exists and can be written, or give " + option_ +
                    " another file";
        }
        return false;
    }
    return true;
}

std::string output_file::what() const {
    return in_quotes(path_);
}

// Everything but the rename: the bytes flushed, on the disk, the stream
// closed. On failure the new file is removed.
bool output_file::prepare(std::string &error) {
    if (stream_ == nullptr) {
        error = "cannot write " + what() + ": it was not opened";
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
        error = "cannot write " + what() + ": " + std::strerror(written ? errno : write_errno) +
                (temp_.empty() ? "" : " (the file is left as it was)") +
                "; check the space and the path given with " + option_;
        discard();
        return false;
    }
    return true;
}

bool output_file::commit_all(std::initializer_list<output_file *> files, std::string &error) {
    // Files that were never opened take no part.
    std::vector<output_file *> opened;
    for (output_file *file : files) {
        if (file != nullptr && (file->stream_ != nullptr || !file->temp_.empty())) {
            opened.push_back(file);
        }
    }
    for (output_file *file : opened) {
        if (!file->prepare(error)) {
            for (output_file *other : opened) {
                other->discard();
            }
            return false;
        }
    }
    // What each rename replaced, to put back should a later one fail: a
    // hard link to the old file ("" where there was none), or nothing at
    // all where no link could be made.
    struct placed {
        output_file *file;
        bool existed;
        std::string backup;
    };
    std::vector<placed> done;
    const auto put_back = [&] {
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            std::error_code ignored;
            if (!it->existed) {
                fs::remove(it->file->target_, ignored);
            } else if (!it->backup.empty()) {
                fs::rename(it->backup, it->file->target_, ignored);
            }
        }
    };
    for (output_file *file : opened) {
        if (file->temp_.empty()) {
            continue;  // written in place
        }
        std::error_code ec;
        placed step{file, fs::exists(file->target_, ec), ""};
        if (step.existed) {
            const std::string backup = file->target_ + ".old-" + std::to_string(process_id());
            std::error_code link_error;
            fs::remove(backup, link_error);
            fs::create_hard_link(file->target_, backup, link_error);
            if (!link_error) {
                step.backup = backup;
            }
        }
        fs::rename(fs::path(file->temp_), fs::path(file->target_), ec);
        if (ec) {
            error = "cannot put the new file in place of " + file->what() + ": " + ec.message() +
                    " (" + (done.empty() ? "the file is" : "the files are") +
                    " left as they were); check the path given with " + file->option_;
            std::error_code ignored;
            if (!step.backup.empty()) {
                fs::remove(step.backup, ignored);
            }
            put_back();
            for (placed &other : done) {
                if (!other.backup.empty()) {
                    fs::remove(other.backup, ignored);
                }
            }
            for (output_file *other : opened) {
                other->discard();
            }
            return false;
        }
        file->temp_.clear();
        done.push_back(step);
    }
    for (placed &step : done) {
        std::error_code ignored;
        if (!step.backup.empty()) {
            fs::remove(step.backup, ignored);
        }
    }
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

bool same_file(const std::string &first, const std::string &second) {
    fs::path a;
    fs::path b;
    std::string ignored;
    if (!follow_links(first, a, ignored) || !follow_links(second, b, ignored)) {
        return false;
    }
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        const bool same = fs::equivalent(a, b, ec);
        if (!ec) {
            return same;
        }
    }
    const fs::path full_a = fs::weakly_canonical(fs::absolute(a, ec), ec);
    const fs::path full_b = fs::weakly_canonical(fs::absolute(b, ec), ec);
    return full_a == full_b;
}

output_file::~output_file() {
    discard();
}

}  // namespace siminfo_tool
