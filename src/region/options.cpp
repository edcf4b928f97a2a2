// The argument string, whose options vorn_ext_create applies.
//
// The string is a comma-separated list of tokens; empty pieces are skipped
// and each token is handled by the first prefix it begins with:
//   base=N   region base address       size=N   region size in bytes
//   log=FILE trace log file            debug... trace to the host as well
// Anything else is ignored. Matching is case-sensitive and trims nothing.
#include "../instance.h"

#include <cstdlib>
#include <cstring>

namespace siminfo {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    return 99;
}

bool starts_with(const char *text, const char *prefix, size_t length) {
    return std::strncmp(text, prefix, length) == 0;
}

char *copy_text(const char *text) {
    const size_t length = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(std::malloc(length));
    if (copy != nullptr) {
        std::memcpy(copy, text, length);
    }
    return copy;
}

// The unsigned conversion with automatic base, on 32 bits whatever the
// platform's long is: optional white space and sign, then 0x/0X hex, a
// leading 0 octal, else decimal, up to the first character that cannot go
// on. A value past 0xFFFFFFFF saturates; a minus sign negates modulo 2^32;
// text without digits gives 0.
uint32_t parse_u32(const char *text) {
    const char *p = text;
    while (is_space(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    int base = 10;
    if (p[0] == '0') {
        // "0x" counts as a prefix only when a hex digit follows; otherwise
        // the 0 alone is the number.
        if ((p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
            base = 16;
            p += 2;
        } else {
            base = 8;
        }
    }
    uint64_t value = 0;
    bool overflow = false;
    for (int digit = digit_value(*p); digit < base; digit = digit_value(*++p)) {
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        if (value > 0xFFFFFFFFu) {
            overflow = true;
            value = 0xFFFFFFFFu;  // keep going to the end of the digits
        }
    }
    if (overflow) {
        return 0xFFFFFFFFu;
    }
    const auto result = static_cast<uint32_t>(value);
    return negative ? static_cast<uint32_t>(0u - result) : result;
}

void apply_option(const char *token) {
    region_config &region = g_instance.region;
    if (starts_with(token, "base=", 5)) {
        region.base = parse_u32(token + 5);
    } else if (starts_with(token, "size=", 5)) {
        region.size = parse_u32(token + 5);
    } else if (starts_with(token, "log=", 4)) {
        open_log_file(token + 4);
    } else if (starts_with(token, "debug", 5)) {
        enable_debug();
    }
}

// Cuts `text` in place at every comma and applies each non-empty piece.
void apply_options(char *text) {
    char *piece = text;
    for (;;) {
        char *comma = std::strchr(piece, ',');
        if (comma != nullptr) {
            *comma = '\0';
        }
        if (*piece != '\0') {
            apply_option(piece);
        }
        if (comma == nullptr) {
            break;
        }
        piece = comma + 1;
    }
}

}  // namespace

bool apply_argument_text(const char *args) noexcept {
    if (args == nullptr) {
        return true;  // no options, and the kept text stays
    }
    // Both copies first, so that a failure leaves the kept argument text and
    // the options as they were.
    char *kept = copy_text(args);
    char *work = kept != nullptr ? copy_text(args) : nullptr;
    if (work == nullptr) {
        std::free(kept);
        return false;
    }
    std::free(g_instance.ext_args);
    g_instance.ext_args = kept;
    apply_options(work);
    std::free(work);
    return true;
}

}  // namespace siminfo
