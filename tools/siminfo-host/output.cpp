// The tool walks the region with the reader that target software uses, so
// what it prints is what such software finds.
#include "output.h"

#include "siminfo_print.h"
#include "siminfo_text.h"

#include <cstring>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace siminfo_tool {
namespace {

// The result borrows the list's buffer: it is good only while the list lives and is not fed again,
// since growing the vector may move its bytes. The callers here build it afresh each time and drop
// it on return.
siminfo_region region_of(const entry_list &list) {
    siminfo_region region;
    region.base = list.bytes().data();
    region.size = static_cast<uint32_t>(list.bytes().size());
    return region;
}

}  // namespace

bool entry_list::feed(const unsigned char *bytes, size_t count) {
    for (size_t i = 0; i < count && !closed_; ++i) {
        // An empty string: a NUL at offset 0 or right after another NUL.
        closed_ = bytes[i] == 0 && (bytes_.empty() || bytes_.back() == 0);
        // The closing NUL is stored too, as the loop tests closed_ only afterwards. For "A=1"
        // followed by two NULs, the first ends the entry and the second closes the list at five
        // bytes. Looking at the last stored byte makes this work across calls.
        bytes_.push_back(bytes[i]);
    }
    return !closed_;
}

void read_entry_list(const tool_host &host, entry_list &list) {
    const uint32_t size = host.size();
    for (uint32_t offset = 0; offset < size && !list.closed();) {
        // Subtracting cannot wrap because offset is below size. With 4-byte accesses a region of
        // 10 bytes is read as 4, 4 and 2.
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
    siminfo_measure(&region, &usage.bytes_used, &usage.entries);
    return usage;
}

void write_entries(std::FILE *out, const entry_list &list, bool escape) {
    const siminfo_region region = region_of(list);
    siminfo_print_entries(out, &region, escape ? 1 : 0);
}

bool write_value(std::FILE *out, const entry_list &list, const std::string &name, bool escape) {
    const siminfo_region region = region_of(list);
    return siminfo_print_value(out, &region, name.c_str(), escape ? 1 : 0) != 0;
}

bool is_terminal(std::FILE *out) {
#if defined(_WIN32)
    return _isatty(_fileno(out)) != 0;
#else
    return isatty(fileno(out)) != 0;
#endif
}

bool dump_region(std::FILE *out, const tool_host &host, output_format format, entry_list &list,
                 bool (*stop)()) {
    constexpr uint32_t per_line = SIMINFO_HEX_LINE_BYTES;
    // Since accesses fill a line exactly, `filled` never runs past the two line buffers.
    static_assert(per_line % access_width == 0, "a line holds whole accesses");
    const uint32_t size = host.size();
    unsigned char returned[per_line];
    unsigned char memory[per_line];
    uint32_t filled = 0;
    uint32_t line_start = 0;
    for (uint32_t offset = 0; offset < size;) {
        // Asked only between lines, so a stop leaves no half-written line behind.
        if (filled == 0 && stop()) {
            return false;
        }
        const uint32_t width = size - offset < access_width ? size - offset : access_width;
        host.read(offset, width, returned + filled, memory + filled);
        // The list ignores bytes after its end, but unlike read_entry_list this loop reads on,
        // because the dump covers the whole region.
        list.feed(memory + filled, width);
        filled += width;
        offset += width;
        // The second test writes out a short last line: 20 bytes at 16 a line give lines of 16 and
        // 4.
        if (filled == per_line || offset == size) {
            if (format == output_format::hex) {
                siminfo_print_hex_line(out, line_start, returned, filled, access_width);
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
    // Bytes may still sit in the stream's buffer, so a full disk can show up only at the flush,
    // which output_file checks in prepare.
    return true;
}

std::string summary_line(const tool_host &host, const entry_list &list) {
    const region_usage usage = measure(list);
    char text[160];
    // The temporary string lives until the call returns, so its c_str() is valid throughout. Size
    // comes from the host but usage from the list, which must therefore be filled first.
    siminfo_format_summary(text, sizeof text,
                           ("region at " + siminfo_host::hex(host.base())).c_str(), host.size(),
                           usage.bytes_used, usage.entries);
    return std::string(text) + (host.reverse() ? " (read with reverse_bytes set)" : "");
}

}  // namespace siminfo_tool
