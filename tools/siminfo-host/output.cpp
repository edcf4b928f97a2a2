// The tool walks the region with the reader that target software uses, so
// what it prints is what such software finds.
#include "output.h"

#include "siminfo_hex.h"
#include "siminfo_reader.h"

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
#include <unistd.h>
#endif

namespace siminfo_tool {
namespace {

siminfo_region region_of(const entry_list &list) {
    siminfo_region region;
    region.base = list.bytes().data();
    region.size = static_cast<uint32_t>(list.bytes().size());
    return region;
}

void write_run(std::FILE *out, const siminfo_region &region, const siminfo_entry &run) {
    for (uint32_t i = 0; i < run.length; ++i) {
        std::fputc(region.base[run.offset + i], out);
    }
}

bool is_printable(unsigned char byte) {
    return byte >= 0x20 && byte < 0x7F;
}

// One line of the hex dump: `count` (1 to 16) bytes found at `offset`.
void write_hex_line(std::FILE *out, uint32_t offset, const unsigned char *bytes, uint32_t count) {
    constexpr uint32_t per_line = 16;
    std::fprintf(out, "%08lx:", static_cast<unsigned long>(offset));
    for (uint32_t i = 0; i < per_line; ++i) {
        if (i % access_width == 0) {
            std::fputc(' ', out);
        }
        if (i < count) {
            std::fprintf(out, "%02x", bytes[i]);
        } else {
            std::fputs("  ", out);  // keeps the text column in place
        }
    }
    std::fputs("  ", out);
    for (uint32_t i = 0; i < count; ++i) {
        std::fputc(is_printable(bytes[i]) ? bytes[i] : '.', out);
    }
    std::fputc('\n', out);
}

// Creates `path`, which must not exist yet, for writing bytes. Returns null
// and leaves errno set when it cannot.
std::FILE *create_new_file(const std::string &path) {
#if defined(_WIN32)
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
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE *stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        ::close(fd);
    }
#endif
    return stream;
}

unsigned long process_id() {
#if defined(_WIN32)
    return static_cast<unsigned long>(_getpid());
#else
    return static_cast<unsigned long>(getpid());
#endif
}

std::string in_quotes(const std::string &path) {
    return "'" + path + "'";
}

}  // namespace

bool output_file::open(const std::string &path, std::string &error) {
    namespace fs = std::filesystem;
    path_ = path;
    std::error_code ec;
    const fs::file_status status = fs::status(fs::path(path), ec);
    if (fs::is_directory(status)) {
        error = "cannot write " + in_quotes(path) +
                ": it is a directory; give --output the name of a file";
        return false;
    }
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        // A device or a pipe: written in place.
        stream_ = std::fopen(path.c_str(), "wb");
        if (stream_ == nullptr) {
            error = "cannot open " + in_quotes(path) + " for writing: " + std::strerror(errno) +
                    "; check the path given with --output";
            return false;
        }
        return true;
    }

    // The new file goes beside the file it replaces, on the same file
    // system, so that the rename is one step.
    std::string target = path;
    if (fs::is_symlink(fs::symlink_status(fs::path(path), ec))) {
        const fs::path resolved = fs::canonical(fs::path(path), ec);
        if (!ec) {
            target = resolved.string();
        }
    }
    target_ = target;
    for (unsigned attempt = 0; attempt < 100 && stream_ == nullptr; ++attempt) {
        temp_ = target + ".tmp-" + std::to_string(process_id()) + "-" + std::to_string(attempt);
        stream_ = create_new_file(temp_);
        if (stream_ == nullptr && errno != EEXIST) {
            break;
        }
    }
    if (stream_ == nullptr) {
        // The new file's own name would only puzzle: name the one asked for.
        error = "cannot write " + in_quotes(path) + ": " + std::strerror(errno) +
                "; check that its folder exists and can be written, or give --output another "
                "file";
        temp_.clear();
        return false;
    }
    return true;
}

bool output_file::commit(std::string &error) {
    if (stream_ == nullptr) {
        error = "cannot write " + in_quotes(path_) + ": it was not opened";
        return false;
    }
    const bool written = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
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
    std::filesystem::rename(std::filesystem::path(temp_), std::filesystem::path(target_), ec);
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

bool entry_list::feed(const unsigned char *bytes, size_t count) {
    for (size_t i = 0; i < count && !closed_; ++i) {
        // An empty string: a NUL at offset 0 or right after another NUL.
        closed_ = bytes[i] == 0 && (bytes_.empty() || bytes_.back() == 0);
        bytes_.push_back(bytes[i]);
    }
    return !closed_;
}

void read_entry_list(const tool_host &host, entry_list &list) {
    const uint32_t size = host.size();
    for (uint32_t offset = 0; offset < size && !list.closed();) {
        const uint32_t width = size - offset < access_width ? size - offset : access_width;
        unsigned char returned[access_width];
        unsigned char memory[access_width];
        host.read(offset, width, returned, memory);
        list.feed(memory, width);
        offset += width;
    }
}

region_usage measure(const entry_list &list) {
    const siminfo_region region = region_of(list);
    region_usage usage;
    uint32_t cursor = 0;
    siminfo_entry entry;
    while (siminfo_next(&region, &cursor, &entry)) {
        ++usage.entries;
        usage.bytes_used = cursor;
    }
    return usage;
}

void write_entries(std::FILE *out, const entry_list &list) {
    const siminfo_region region = region_of(list);
    uint32_t cursor = 0;
    siminfo_entry entry;
    while (siminfo_next(&region, &cursor, &entry)) {
        write_run(out, region, entry);
        std::fputc('\n', out);
    }
}

bool write_value(std::FILE *out, const entry_list &list, const std::string &name) {
    const siminfo_region region = region_of(list);
    siminfo_entry value;
    if (!siminfo_find(&region, name.c_str(), &value)) {
        return false;
    }
    write_run(out, region, value);
    std::fputc('\n', out);
    return true;
}

bool dump_region(std::FILE *out, const tool_host &host, output_format format, entry_list &list) {
    constexpr uint32_t per_line = 16;
    static_assert(per_line % access_width == 0, "a line holds whole accesses");
    const uint32_t size = host.size();
    unsigned char returned[per_line];
    unsigned char memory[per_line];
    uint32_t filled = 0;
    uint32_t line_start = 0;
    for (uint32_t offset = 0; offset < size;) {
        const uint32_t width = size - offset < access_width ? size - offset : access_width;
        host.read(offset, width, returned + filled, memory + filled);
        list.feed(memory + filled, width);
        filled += width;
        offset += width;
        if (filled == per_line || offset == size) {
            if (format == output_format::hex) {
                write_hex_line(out, line_start, returned, filled);
            } else {
                std::fwrite(memory, 1, filled, out);
            }
            if (std::ferror(out) != 0) {
                return false;  // no use reading on: the output is lost
            }
            line_start = offset;
            filled = 0;
        }
    }
    return true;
}

std::string summary_line(const tool_host &host, const entry_list &list) {
    const region_usage usage = measure(list);
    return "region at " + siminfo_host::hex(host.base()) + ", size " +
           siminfo_host::hex(host.size()) + ": " + std::to_string(usage.bytes_used) +
           " bytes used, " + std::to_string(usage.entries) +
           (usage.entries == 1 ? " entry" : " entries") + " placed" +
           (host.reverse() ? " (read with reverse_bytes set)" : "");
}

}  // namespace siminfo_tool
