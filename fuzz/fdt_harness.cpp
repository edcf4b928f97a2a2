// The fuzz harness of siminfo_fdt_find, the reader's search of a device
// tree: the input is the tree's bytes, exactly as many as the search may
// read, so a read past them is a finding of the address sanitizer. Where
// libfdt takes the bytes for a whole tree (fdt_check_full), the answer must
// be the one that a walk of the tree through libfdt gives by the binding's
// rules; where it does not, the search may answer anything but must not
// read outside the input.
#include "harness.h"

#include "siminfo_reader.h"

#include <libfdt.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void fail(const char *format, ...) {
    va_list args;
    va_start(args, format);
    siminfo_fuzz::fail_run("fdt harness", format, args);
}

bool text_is(const void *value, int length, const char *text) {
    const size_t n = std::strlen(text);
    return length == static_cast<int>(n + 1) && std::memcmp(value, text, n + 1) == 0;
}

// A bus node's cells for its children: the last 4-byte property of that
// name, else the format's default.
void bus_cells(const void *fdt, int node, uint32_t cells[2]) {
    int property = 0;
    fdt_for_each_property_offset(property, fdt, node) {
        int length = 0;
        const char *name = nullptr;
        const void *value = fdt_getprop_by_offset(fdt, property, &name, &length);
        if (value != nullptr && length == 4 && name != nullptr) {
            if (std::strcmp(name, "#address-cells") == 0) {
                cells[0] = fdt32_ld(static_cast<const fdt32_t *>(value));
            } else if (std::strcmp(name, "#size-cells") == 0) {
                cells[1] = fdt32_ld(static_cast<const fdt32_t *>(value));
            }
        }
    }
}

uint64_t read_cells(const unsigned char *at, uint32_t cells) {
    uint64_t value = fdt32_ld(reinterpret_cast<const fdt32_t *>(at));
    return cells == 2 ? (value << 32) | fdt32_ld(reinterpret_cast<const fdt32_t *>(at + 4)) : value;
}

// The binding's answer for the node: 1 and its base and size when it is
// the region's.
bool judge(const void *fdt, int node, const uint32_t cells[2], uint64_t &base, uint32_t &size) {
    bool region = false;
    bool disabled = false;
    const unsigned char *reg = nullptr;
    int reg_length = 0;
    int property = 0;
    fdt_for_each_property_offset(property, fdt, node) {
        int length = 0;
        const char *name = nullptr;
        const void *value = fdt_getprop_by_offset(fdt, property, &name, &length);
        if (value == nullptr || name == nullptr) {
            continue;
        }
        if (std::strcmp(name, "compatible") == 0) {
            // The last "compatible" counts, as in the search: its own
            // strings, each ended by a NUL.
            region = false;
            const char *list = static_cast<const char *>(value);
            for (int at = 0; at < length;) {
                const void *nul = std::memchr(list + at, 0, static_cast<size_t>(length - at));
                if (nul == nullptr) {
                    break;
                }
                const int end = static_cast<int>(static_cast<const char *>(nul) - list);
                region = region || std::strcmp(list + at, "siminfo,region") == 0;
                at = end + 1;
            }
        } else if (std::strcmp(name, "reg") == 0) {
            reg = static_cast<const unsigned char *>(value);
            reg_length = length;
        } else if (std::strcmp(name, "status") == 0) {
            disabled = !text_is(value, length, "okay") && !text_is(value, length, "ok");
        }
    }
    if (!region || disabled || reg == nullptr || cells[0] < 1 || cells[0] > 2 || cells[1] < 1 ||
        cells[1] > 2 || reg_length != static_cast<int>(4 * (cells[0] + cells[1]))) {
        return false;
    }
    const uint64_t found = read_cells(reg + 4 * cells[0], cells[1]);
    if (found == 0 || found > 0xFFFFFFFFu) {
        return false;
    }
    base = read_cells(reg, cells[0]);
    size = static_cast<uint32_t>(found);
    return true;
}

// The first region node in the tree's order, among the root's children and
// those of /reserved-memory. libfdt's walk gives a node's properties up to
// its first child.
int expected(const void *fdt, uint64_t &base, uint32_t &size) {
    uint32_t root[2] = {2, 1};
    bus_cells(fdt, 0, root);
    int child = 0;
    fdt_for_each_subnode(child, fdt, 0) {
        if (judge(fdt, child, root, base, size)) {
            return 1;
        }
        const char *name = fdt_get_name(fdt, child, nullptr);
        if (name == nullptr || std::strcmp(name, "reserved-memory") != 0) {
            continue;
        }
        uint32_t reserved[2] = {2, 1};
        bus_cells(fdt, child, reserved);
        int entry = 0;
        fdt_for_each_subnode(entry, fdt, child) {
            if (judge(fdt, entry, reserved, base, size)) {
                return 1;
            }
        }
    }
    return 0;
}

// Whether the structure block's tokens, walked in 64-bit offsets, stay
// inside it up to the END token. libfdt 1.6.1 adds a property's length to an
// int offset: a length near 2^31 or 2^32 wraps it, and fdt_check_full then
// loops for ever, or takes the bytes for a tree that the search rightly
// refuses. A walk that this refuses is left to the search alone.
bool tokens_inside(const uint8_t *data, size_t size) {
    const uint64_t at_block = fdt_off_dt_struct(data);
    const uint64_t tree_end = std::min<uint64_t>(fdt_totalsize(data), size);
    if (at_block > tree_end) {
        return false;
    }
    const uint64_t limit = std::min<uint64_t>(fdt_size_dt_struct(data), tree_end - at_block);
    const uint8_t *block = data + at_block;
    const auto word = [&](uint64_t at) {
        return fdt32_ld(reinterpret_cast<const fdt32_t *>(block + at));
    };
    const auto aligned = [](uint64_t at) { return (at + 3) & ~uint64_t{3}; };
    for (uint64_t at = 0; at + 4 <= limit;) {
        const uint32_t token = word(at);
        at += 4;
        switch (token) {
            case FDT_BEGIN_NODE: {
                const void *nul = std::memchr(block + at, 0, static_cast<size_t>(limit - at));
                if (nul == nullptr) {
                    return false;
                }
                at = aligned(static_cast<uint64_t>(static_cast<const uint8_t *>(nul) - block) + 1);
                break;
            }
            case FDT_PROP:
                if (at + 8 > limit || at + 8 + word(at) > limit) {
                    return false;
                }
                at = aligned(at + 8 + word(at));
                break;
            case FDT_END_NODE:
            case FDT_NOP:
                break;
            case FDT_END:
                return true;
            default:
                return false;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const uint32_t length = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
    uint64_t base = 0;
    uint32_t region_size = 0;
    const int result = siminfo_fdt_find(data, length, &base, &region_size);
    if (result < -1 || result > 1) {
        fail("the search answered %d", result);
    }
    // Debian 12's libfdt (1.6.1) reads through a null pointer in
    // fdt_check_full for trees of versions before 17, so the comparison
    // covers version 17, which every tool of today writes.
    if (size < sizeof(fdt_header) || fdt_check_header(data) != 0 || fdt_version(data) < 17 ||
        !tokens_inside(data, size) || fdt_check_full(data, size) != 0) {
        return 0;
    }
    // libfdt looks for the root at the structure's first token: a tree that
    // begins otherwise has no root to search.
    int next = 0;
    if (fdt_next_tag(data, 0, &next) != FDT_BEGIN_NODE) {
        if (result != -1) {
            fail("the search answered %d for a structure that does not begin with the root",
                 result);
        }
        return 0;
    }
    uint64_t want_base = 0;
    uint32_t want_size = 0;
    const int want = expected(data, want_base, want_size);
    if (result != want) {
        fail("the search answered %d where libfdt's walk gives %d", result, want);
    }
    if (want == 1 && (base != want_base || region_size != want_size)) {
        fail("the search found 0x%llx, size 0x%x, where libfdt's walk gives 0x%llx, size 0x%x",
             static_cast<unsigned long long>(base), region_size,
             static_cast<unsigned long long>(want_base), want_size);
    }
    return 0;
}
