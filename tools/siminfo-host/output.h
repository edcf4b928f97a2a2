// What siminfo-host prints: the entries, one value, a hex dump or the raw
// bytes, and the summary line.
#ifndef SIMINFO_HOST_OUTPUT_H
#define SIMINFO_HOST_OUTPUT_H

#include "host.h"

#include <cstdio>
#include <string>

namespace siminfo_tool {

// How the entries of a region add up, as target software walks them.
struct region_usage {
    uint32_t bytes_used = 0;  // from offset 0 to just past the last entry's NUL
    uint32_t entries = 0;
};

region_usage measure(const region_image &image);

// One NAME=value line per entry, in block order.
void write_entries(std::FILE *out, const region_image &image);

// Writes the value of entry `name` and a newline; false when it is absent.
bool write_value(std::FILE *out, const region_image &image, const std::string &name);

// A hex dump of the bytes the accesses returned: an offset, 16 bytes in
// groups of one access, and the bytes as text ('.' where not printable).
void write_hex(std::FILE *out, const region_image &image);

// The bytes the accesses returned, unchanged.
void write_raw(std::FILE *out, const region_image &image);

// The summary line (without the program name), e.g. "region at 0xf0000000,
// 0x4000 bytes: 812 bytes used, 14 entries placed".
std::string summary_line(const region_image &image, bool reverse);

}  // namespace siminfo_tool

#endif  // SIMINFO_HOST_OUTPUT_H
