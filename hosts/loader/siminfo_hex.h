// Numbers in messages, written the way the extension's own trace lines write
// them: 0x and lower-case hexadecimal digits without leading zeros (0x0,
// 0xf0000000). Every host in this tree formats addresses and sizes for its
// users with this one function.
#ifndef SIMINFO_HEX_H
#define SIMINFO_HEX_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace siminfo_host {

inline std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace siminfo_host

#endif  // SIMINFO_HEX_H
