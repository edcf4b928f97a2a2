// What siminfo-host prints: the entries, one value, a hex dump or the raw
// bytes, and the summary line.
#ifndef SIMINFO_HOST_OUTPUT_H
#define SIMINFO_HOST_OUTPUT_H

#include "options.h"
#include "tool_host.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace siminfo_tool {

// The region's entry list as target software walks it: the bytes from offset
// 0 up to and including the empty string that closes the list (or up to the
// region's end when there is none). Fed in memory order; it stops taking
// bytes once the list is closed, so a large region costs only its list.
class entry_list {
  public:
    // Takes the next `count` bytes of the region; returns false once the
    // list is closed and no more are needed.
    bool feed(const unsigned char *bytes, size_t count);
    bool closed() const { return closed_; }
    const std::vector<unsigned char> &bytes() const { return bytes_; }
    // The whole region was read and its last byte is not zero, as a
    // siminfo region's always is: its last entry has no NUL.
    bool cut_short() const { return !closed_ && !bytes_.empty() && bytes_.back() != 0; }
    // What that means, after "the region at BASE".
    static std::string cut_short_text() {
        return "ends inside an entry (its last byte is not zero, as a siminfo region's always "
               "is), so its last entry is cut short";
    }

  private:
    std::vector<unsigned char> bytes_;
    bool closed_ = false;
};

// Reads the region from offset 0, access by access, until the list is
// closed or the region ends.
void read_entry_list(const tool_host &host, entry_list &list);

// How the entries add up.
struct region_usage {
    uint32_t bytes_used = 0;  // from offset 0 to just past the last entry's NUL
    uint32_t entries = 0;
};

region_usage measure(const entry_list &list);

// One NAME=value line per entry, in block order.
void write_entries(std::FILE *out, const entry_list &list, bool escape);

// Writes the value of entry `name` and a newline; false when it is absent.
bool write_value(std::FILE *out, const entry_list &list, const std::string &name, bool escape);

// Whether `out` is a terminal, to which entries go with their control
// characters shown as \xNN (siminfo_print.h).
bool is_terminal(std::FILE *out);

// Reads the whole region and writes it to `out`: as a hex dump of the bytes
// the accesses returned (an offset, 16 bytes in groups of one access, and
// the bytes as text, '.' where not printable; the shape of `xxd -g 4`), or
// raw, the region's bytes in memory order. Feeds `list` on the way. Stops
// and returns false when `out` cannot be written, or as soon as `stop()`
// returns true (it is asked before every line).
bool dump_region(std::FILE *out, const tool_host &host, output_format format, entry_list &list,
                 bool (*stop)());

// The summary line (without the program name), e.g. "region at 0xf0000000,
// size 0x4000: 812 bytes used, 14 entries placed".
std::string summary_line(const tool_host &host, const entry_list &list);

}  // namespace siminfo_tool

#endif  // SIMINFO_HOST_OUTPUT_H
