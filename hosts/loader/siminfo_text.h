// Text that hosts make from what the extension hands them: a trace line from
// a message call's format and va_list, and numbers written the way the
// extension's own trace lines write them. Standard C++17, header only.
#ifndef SIMINFO_TEXT_H
#define SIMINFO_TEXT_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

namespace siminfo_host {

// Expands a message callback's (format, args) into `line`, exactly as
// vsnprintf writes it (a trailing newline stays). Returns false, leaving
// `line` as it was, when vsnprintf cannot expand the format. `args` is used
// up, as by vsnprintf.
inline bool format_trace_line(const char *format, va_list args, std::string &line) {
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0) {
        return false;
    }
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(&text[0], text.size() + 1, format, args);
    line.swap(text);
    return true;
}

// 0x and lower-case hexadecimal digits without leading zeros (0x0,
// 0xf0000000): how every host in this tree writes addresses and sizes for
// its users.
inline std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// A range of addresses, [base, base + size); its last address is
// base + size - 1, so a range may end at 2^64. An empty one (size 0)
// overlaps and contains nothing.
struct address_range {
    uint64_t base = 0;
    uint64_t size = 1;
    // A range said to reach past 2^64 (a device tree's numbers can say
    // anything) ends at the top.
    uint64_t last() const { return size - 1 > ~base ? ~uint64_t{0} : base + (size - 1); }
    bool overlaps(const address_range &other) const {
        return size != 0 && other.size != 0 && base <= other.last() && other.base <= last();
    }
    bool contains(const address_range &other) const {
        return size != 0 && other.size != 0 && other.base >= base && other.last() <= last();
    }
};

// "0xf0000000-0xf0003fff": a range as the hosts name it to their users.
inline std::string describe(const address_range &range) {
    return hex(range.base) + "-" + hex(range.last());
}

}  // namespace siminfo_host

#endif  // SIMINFO_TEXT_H
