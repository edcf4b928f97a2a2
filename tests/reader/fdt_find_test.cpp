// siminfo_fdt_find, the header's search of a flattened device tree, on the
// bytes of trees broken after libfdt wrote them: what is no tree is refused,
// and nothing outside the bytes is read. Each tree ends at a page that
// cannot be read, so a read past its end stops the test; the header is
// called through its C99 build (reader_c.c). Whole trees, and which node
// the search takes in them, are the table of tests/tree, which every reader
// of trees shares.
#include "fdt_builder.h"
#include "guarded_bytes.h"
#include "reader_c.h"

#include <libfdt.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

using siminfo_reader_test::guarded_bytes;

namespace {

using namespace siminfo_test::fdt;

// Builds flattened device trees in memory, hands each to reader_c_fdt_find and checks the returned
// code, plus the base and size when a region is found. tree_cases pairs trees with the answer
// expected of them, and the first test asks for each answer twice, with the real length and with
// the any-length constant. The second test starts from one good tree, breaks a fresh copy of it
// per case and expects -1. Both tests move the finished bytes into guarded_bytes before the call,
// so the buffer has to end where the tree ends.
const std::string region_compatible("siminfo,region");

// A region node as the binding gives it: the compatible, then `reg` in the
// parent's cells.
void region_node(void *fdt, const char *name, std::initializer_list<uint32_t> reg) {
    // Copying an initializer_list does not copy its elements: the array belongs to the caller's
    // expression, so the lambda has to run before region_node returns.
    node(fdt, name, [reg](void *n) {
        text(n, "compatible", region_compatible);
        cells(n, "reg", reg);
    });
}

// A tree whose structure does not begin with its one root, where libfdt
// looks for it: a property before the root, the same turned into NOPs, or
// an empty root and then a second one.
enum class prelude { property, nops, second_root };

// Writes the tree with libfdt's sequential calls, whose order is fixed: create, finish the reserve
// map, add the structure, finish. The last root holds a sound region node in all three kinds, so
// only what comes before it can change the answer.
std::vector<uint8_t> prelude_tree(prelude kind) {
    std::vector<uint8_t> bytes(4096);
    void *fdt = bytes.data();
    EXPECT_EQ(fdt_create(fdt, static_cast<int>(bytes.size())), 0);
    EXPECT_EQ(fdt_finish_reservemap(fdt), 0);
    if (kind == prelude::second_root) {
        node(fdt, "", [](void *) {});
    } else {
        cells(fdt, "#address-cells", {1});
    }
    node(fdt, "", [](void *f) {
        root_cells(f, 1, 1);
        region_node(f, "siminfo@60000000", {0x60000000, 0x2000});
    });
    EXPECT_EQ(fdt_finish(fdt), 0);
    // Drops the unused rest of the 4096 bytes, so that the guard page will follow the tree's real
    // last byte.
    bytes.resize(fdt_totalsize(fdt));
    if (kind == prelude::nops) {
        // The property's token, length, name offset and one cell.
        const uint32_t structure = fdt_off_dt_struct(bytes.data());
        // Those are four 32-bit words, 16 bytes in all. Each becomes a NOP token of its own, so
        // the block keeps its size and the root's BEGIN_NODE stays at +16.
        for (uint32_t word = 0; word < 4; ++word) {
            const fdt32_t nop = cpu_to_fdt32(FDT_NOP);
            std::memcpy(bytes.data() + structure + 4 * word, &nop, 4);
        }
    }
    return bytes;
}

TEST(FdtFind, FindsNoRootWhereTheStructureDoesNotBeginWithIt) {
    for (const prelude kind : {prelude::property, prelude::nops, prelude::second_root}) {
        const guarded_bytes tree(prelude_tree(kind));
        uint64_t base = 0;
        uint32_t size = 0;
        EXPECT_EQ(reader_c_fdt_find(tree.data(), tree.size(), &base, &size), -1)
            << static_cast<int>(kind);
    }
}

// A tree of one region node, broken one way per case after libfdt wrote it.
TEST(FdtFind, RefusesBytesThatAreNoTree) {
    const std::vector<uint8_t> good = tree([](void *f) {
        root_cells(f, 1, 1);
        region_node(f, "siminfo@60000000", {0x60000000, 0x4000});
    });
    const auto *header = reinterpret_cast<const fdt_header *>(good.data());
    const uint32_t structure = fdt32_to_cpu(header->off_dt_struct);
    const uint32_t strings_size = fdt32_to_cpu(header->size_dt_strings);
    const auto set32 = [](std::vector<uint8_t> &bytes, uint32_t at, uint32_t value) {
        const fdt32_t big = cpu_to_fdt32(value);
        std::memcpy(bytes.data() + at, &big, 4);
    };
    // The END token, the structure block's last word.
    const auto last_token = [](const std::vector<uint8_t> &b) {
        const auto *h = reinterpret_cast<const fdt_header *>(b.data());
        return fdt32_to_cpu(h->off_dt_struct) + fdt32_to_cpu(h->size_dt_struct) - 4;
    };
    struct broken {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> change;
    };
    // The header's fields, by offset.
    enum : uint32_t {
        totalsize = 4,
        off_dt_struct = 8,
        off_dt_strings = 12,
        off_mem_rsvmap = 16,
        version = 20,
        last_comp_version = 24,
        size_dt_strings = 32,
        size_dt_struct = 36,
    };
    const auto get32 = [](const std::vector<uint8_t> &b, uint32_t at) {
        fdt32_t big;
        std::memcpy(&big, b.data() + at, 4);
        return fdt32_to_cpu(big);
    };
    const broken cases[] = {
        {"a bad magic", [&](std::vector<uint8_t> &b) { b[0] ^= 1; }},
        {"cut short of its totalsize", [&](std::vector<uint8_t> &b) { b.resize(b.size() - 8); }},
        {"only part of a header", [&](std::vector<uint8_t> &b) { b.resize(39); }},
        {"eight bytes that say they are all of it",
         [&](std::vector<uint8_t> &b) {
             b.resize(8);
             set32(b, totalsize, 8);
         }},
        {"a totalsize smaller than the header",
         [&](std::vector<uint8_t> &b) {
             set32(b, totalsize, 24);
             b.resize(24);
         }},
        {"a totalsize past 2 GiB", [&](std::vector<uint8_t> &b) { set32(b, totalsize, 0x80000000u); }},
        {"a version before 16", [&](std::vector<uint8_t> &b) { set32(b, version, 15); }},
        {"a last compatible version after 17",
         [&](std::vector<uint8_t> &b) { set32(b, last_comp_version, 18); }},
        {"a version below its last compatible one",
         [&](std::vector<uint8_t> &b) {
             set32(b, version, 16);
             set32(b, last_comp_version, 17);
         }},
        {"a structure block past totalsize",
         [&](std::vector<uint8_t> &b) { set32(b, size_dt_struct, static_cast<uint32_t>(b.size())); }},
        {"a strings block past totalsize",
         [&](std::vector<uint8_t> &b) { set32(b, size_dt_strings, static_cast<uint32_t>(b.size())); }},
        {"a structure block over the header", [&](std::vector<uint8_t> &b) { set32(b, off_dt_struct, 36); }},
        {"a strings block over the header", [&](std::vector<uint8_t> &b) { set32(b, off_dt_strings, 0); }},
        {"a reservation block over the header",
         [&](std::vector<uint8_t> &b) { set32(b, off_mem_rsvmap, 8); }},
        {"a reservation block past totalsize",
         [&](std::vector<uint8_t> &b) { set32(b, off_mem_rsvmap, static_cast<uint32_t>(b.size()) + 16); }},
        {"a reservation block without its closing entry",
         [&](std::vector<uint8_t> &b) {
             // Every entry from the block to the tree's end has a size.
             for (uint32_t at = get32(b, off_mem_rsvmap) + 8; at + 8 <= b.size(); at += 16) {
                 set32(b, at + 4, 1);
             }
         }},
        {"a named root",
         [&](std::vector<uint8_t> &b) { b[structure + 4] = 'x'; }},
        // The root's first token is BEGIN_NODE with the empty name; its
        // first property (#address-cells) follows at +8: token, length,
        // name offset.
        {"a property name's offset outside the strings",
         [&](std::vector<uint8_t> &b) { set32(b, structure + 8 + 8, strings_size); }},
        {"a property name that runs past the strings block",
         [&](std::vector<uint8_t> &b) {
             // The block ends inside its first name, #address-cells.
             set32(b, size_dt_strings, 3);
         }},
        {"a property longer than the block",
         [&](std::vector<uint8_t> &b) { set32(b, structure + 8 + 4, 0xFFFFFFF0u); }},
        {"a property whose length wraps a 32-bit offset",
         [&](std::vector<uint8_t> &b) { set32(b, structure + 8 + 4, 0xFFFFFFFCu); }},
        {"a token that is none", [&](std::vector<uint8_t> &b) { set32(b, last_token(b), 7); }},
        {"no END token: the structure block cut before it",
         [&](std::vector<uint8_t> &b) {
             set32(b, size_dt_struct, get32(b, size_dt_struct) - 4);
         }},
        {"an END_NODE with no node open",
         [&](std::vector<uint8_t> &b) { set32(b, last_token(b), 2); }},
        {"a NOP after the root",
         [&](std::vector<uint8_t> &b) {
             // A tree whose root ends with an empty child "x": its tokens end
             // BEGIN_NODE "x", END_NODE, END_NODE, END. The child's BEGIN_NODE
             // and name become NOPs, so that its END_NODE ends the root, and
             // the root's END_NODE becomes the NOP after it.
             b = tree([](void *f) {
                 root_cells(f, 1, 1);
                 region_node(f, "siminfo@60000000", {0x60000000, 0x4000});
                 node(f, "x", [](void *) {});
             });
             const uint32_t end = last_token(b);
             set32(b, end - 16, 4);
             set32(b, end - 12, 4);
             set32(b, end - 4, 4);
         }},
    };
    for (const broken &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = good;
        c.change(bytes);
        const guarded_bytes tree(bytes);
        uint64_t base = 0;
        uint32_t size = 0;
        // Told the bytes' length where the tree says more: it may read only
        // what is there. Told nothing, it may read what the tree says it
        // has, where the bytes hold that much.
        EXPECT_EQ(reader_c_fdt_find(tree.data(), tree.size(), &base, &size), -1);
        if (bytes.size() >= 8 && get32(bytes, totalsize) <= bytes.size()) {
            EXPECT_EQ(reader_c_fdt_find(tree.data(), SIMINFO_FDT_ANY_LENGTH, &base, &size), -1);
        }
    }
    // The same tree whole: found.
    const guarded_bytes whole(good);
    uint64_t base = 0;
    uint32_t size = 0;
    EXPECT_EQ(reader_c_fdt_find(whole.data(), whole.size(), &base, &size), 1);
}

}  // namespace
