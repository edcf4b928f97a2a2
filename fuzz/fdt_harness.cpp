// The fuzz harness of siminfo_fdt_find, the search of a device tree's
// bytes (guest/siminfo_fdt.h): the input is the tree's bytes, exactly as
// many as the search may read, so a read past them is a finding of the
// address sanitizer. Where libfdt refuses the bytes (fdt_check_full), the
// search must answer -1; where it takes them for a whole tree, the answer
// must be the one that a walk of the tree through libfdt gives by the same
// rule, written here again from its text.
#include "harness.h"

#include "siminfo_fdt.h"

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

// The first property of a name, as the rule reads it (libfdt's fdt_getprop
// gives the first): its value and length, or null.
const unsigned char *first(const void *fdt, int node, const char *name, int &length) {
    length = 0;
    const auto *value = static_cast<const unsigned char *>(fdt_getprop(fdt, node, name, &length));
    if (value == nullptr) {
        length = 0;
    }
    return value;
}

uint32_t cell(const unsigned char *at) {
    return fdt32_ld(reinterpret_cast<const fdt32_t *>(at));
}

// The cells a bus gives its children: the first cell of its #address-cells
// and #size-cells where they hold one, else `outer`.
void child_cells(const void *fdt, int bus, const uint32_t outer[2], uint32_t cells[2]) {
    const char *names[2] = {"#address-cells", "#size-cells"};
    for (int i = 0; i < 2; ++i) {
        int length = 0;
        const unsigned char *value = first(fdt, bus, names[i], length);
        cells[i] = value != nullptr && length >= 4 ? cell(value) : outer[i];
    }
}

uint64_t read_cells(const unsigned char *at, uint32_t cells) {
    uint64_t value = cell(at);
    return cells == 2 ? (value << 32) | cell(at + 4) : value;
}

bool list_has(const unsigned char *list, int length, const char *text) {
    for (int at = 0; at < length;) {
        const void *nul = std::memchr(list + at, 0, static_cast<size_t>(length - at));
        if (nul == nullptr) {
            return false;
        }
        const int end = static_cast<int>(static_cast<const unsigned char *>(nul) - list);
        if (std::strcmp(reinterpret_cast<const char *>(list + at), text) == 0) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

// The first string of a value: up to its first NUL, or all of it.
std::string first_string(const unsigned char *value, int length) {
    const void *nul = std::memchr(value, 0, static_cast<size_t>(length));
    const size_t n = nul != nullptr
                         ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - value)
                         : static_cast<size_t>(length);
    return std::string(reinterpret_cast<const char *>(value), n);
}

// The rule's answer for the node: true and its base and size when it is
// the region's.
bool judge(const void *fdt, int node, const uint32_t cells[2], uint64_t &base, uint32_t &size) {
    int length = 0;
    const unsigned char *compatible = first(fdt, node, "compatible", length);
    if (compatible == nullptr || !list_has(compatible, length, "siminfo,region")) {
        return false;
    }
    const unsigned char *status = first(fdt, node, "status", length);
    if (status != nullptr) {
        const std::string text = length > 0 ? first_string(status, length) : std::string("-");
        if (text != "okay" && text != "ok") {
            return false;
        }
    }
    const unsigned char *reg = first(fdt, node, "reg", length);
    if (reg == nullptr || cells[0] < 1 || cells[0] > 2 || cells[1] < 1 || cells[1] > 2 ||
        length != static_cast<int>(4 * (cells[0] + cells[1]))) {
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

// The first region node in the tree's order among the root's children and
// those of /reserved-memory (the first child named reserved-memory or
// reserved-memory@..., while its cells are the root's and it has ranges),
// as a walk with libfdt finds it.
int expected(const void *fdt, uint64_t &base, uint32_t &size) {
    const uint32_t defaults[2] = {1, 1};
    uint32_t root[2];
    child_cells(fdt, 0, defaults, root);
    bool reserved_seen = false;
    int child = 0;
    fdt_for_each_subnode(child, fdt, 0) {
        if (judge(fdt, child, root, base, size)) {
            return 1;
        }
        const char *name = fdt_get_name(fdt, child, nullptr);
        if (reserved_seen || name == nullptr ||
            (std::strcmp(name, "reserved-memory") != 0 &&
             std::strncmp(name, "reserved-memory@", 16) != 0)) {
            continue;
        }
        reserved_seen = true;
        int length = 0;
        const unsigned char *a = first(fdt, child, "#address-cells", length);
        const bool a_ok = a != nullptr && length >= 4 && cell(a) == root[0];
        const unsigned char *s = first(fdt, child, "#size-cells", length);
        const bool s_ok = s != nullptr && length >= 4 && cell(s) == root[1];
        if (!a_ok || !s_ok || first(fdt, child, "ranges", length) == nullptr) {
            continue;
        }
        int entry = 0;
        fdt_for_each_subnode(entry, fdt, child) {
            if (judge(fdt, entry, root, base, size)) {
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
    // covers version 17, which every tool of today writes; and it wraps its
    // int offsets on a property's length, so a tree whose tokens run out of
    // their block in 64-bit offsets is left to the search alone.
    if (size < sizeof(fdt_header) || fdt_magic(data) != FDT_MAGIC || fdt_version(data) < 17 ||
        !tokens_inside(data, size)) {
        return 0;
    }
    // Where libfdt refuses the bytes, they are no tree to the search either.
    if (fdt_check_header(data) != 0 || fdt_check_full(data, size) != 0) {
        if (result != -1) {
            fail("the search answered %d for bytes that libfdt refuses (%s)", result,
                 fdt_strerror(fdt_check_full(data, size)));
        }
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
