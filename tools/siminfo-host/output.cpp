// The tool walks the region with the reader that target software uses, so
// what it prints is what such software finds.
#include "output.h"

#include "siminfo_reader.h"

namespace siminfo_tool {
namespace {

siminfo_region region_of(const region_image &image) {
    siminfo_region region;
    region.base = image.memory.data();
    region.size = static_cast<uint32_t>(image.memory.size());
    return region;
}

void write_run(std::FILE *out, const siminfo_region &region, const siminfo_entry &run) {
    for (uint32_t i = 0; i < run.length; ++i) {
        std::fputc(region.base[run.offset + i], out);
    }
}

// 0x followed by lower-case digits without leading zeros, as the
// extension's own trace lines write numbers.
std::string to_hex(uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return "0x" + text;
}

bool is_printable(unsigned char byte) {
    return byte >= 0x20 && byte < 0x7F;
}

}  // namespace

region_usage measure(const region_image &image) {
    const siminfo_region region = region_of(image);
    region_usage usage;
    uint32_t cursor = 0;
    siminfo_entry entry;
    while (siminfo_next(&region, &cursor, &entry)) {
        ++usage.entries;
        usage.bytes_used = cursor;
    }
    return usage;
}

void write_entries(std::FILE *out, const region_image &image) {
    const siminfo_region region = region_of(image);
    uint32_t cursor = 0;
    siminfo_entry entry;
    while (siminfo_next(&region, &cursor, &entry)) {
        write_run(out, region, entry);
        std::fputc('\n', out);
    }
}

bool write_value(std::FILE *out, const region_image &image, const std::string &name) {
    const siminfo_region region = region_of(image);
    siminfo_entry value;
    if (!siminfo_find(&region, name.c_str(), &value)) {
        return false;
    }
    write_run(out, region, value);
    std::fputc('\n', out);
    return true;
}

void write_hex(std::FILE *out, const region_image &image) {
    constexpr size_t per_line = 16;
    const std::vector<unsigned char> &bytes = image.accesses;
    for (size_t line = 0; line < bytes.size(); line += per_line) {
        const size_t count = bytes.size() - line < per_line ? bytes.size() - line : per_line;
        std::fprintf(out, "%08lx:", static_cast<unsigned long>(line));
        for (size_t i = 0; i < per_line; ++i) {
            if (i % access_width == 0) {
                std::fputc(' ', out);
            }
            if (i < count) {
                std::fprintf(out, "%02x", bytes[line + i]);
            } else {
                std::fputs("  ", out);  // keeps the text column in place
            }
        }
        std::fputs("  ", out);
        for (size_t i = 0; i < count; ++i) {
            const unsigned char byte = bytes[line + i];
            std::fputc(is_printable(byte) ? byte : '.', out);
        }
        std::fputc('\n', out);
    }
}

void write_raw(std::FILE *out, const region_image &image) {
    if (!image.accesses.empty()) {
        std::fwrite(image.accesses.data(), 1, image.accesses.size(), out);
    }
}

std::string summary_line(const region_image &image, bool reverse) {
    const region_usage usage = measure(image);
    return "region at " + to_hex(image.base) + ", " + to_hex(image.size) +
           " bytes: " + std::to_string(usage.bytes_used) + " bytes used, " +
           std::to_string(usage.entries) + (usage.entries == 1 ? " entry" : " entries") +
           " placed; read in " + std::to_string(access_width) + "-byte accesses" +
           (reverse ? " with reverse_bytes set" : "");
}

}  // namespace siminfo_tool
