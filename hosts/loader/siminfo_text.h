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

}  // namespace siminfo_host

#endif  // SIMINFO_TEXT_H
