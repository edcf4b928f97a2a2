// siminfo_fdt_find, the header's search of a flattened device tree, on trees
// that libfdt writes, and on trees broken afterwards. Each tree ends at a
// page that cannot be read, so a read past its end stops the test; the
// header is called through its C99 build (reader_c.c).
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

// The root of a 64-bit machine: two cells for addresses and for sizes.
void root_cells(void *fdt, uint32_t address_cells, uint32_t size_cells) {
    // The counts on a node govern the reg of its children, not its own, so this also serves
    // reserved-memory nodes. With 2 and 2 a child's reg is {high, low, high, low}; with 1 and 1 it
    // is {base, size}.
    cells(fdt, "#address-cells", {address_cells});
    cells(fdt, "#size-cells", {size_cells});
}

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

// A node that must not match. Its reg has two address and two size cells, so the parent should be
// given root_cells(f, 2, 2), as both callers do.
void some_device(void *fdt) {
    node(fdt, "serial@9000000", [](void *f) {
        text(f, "compatible", "arm,pl011");
        cells(f, "reg", {0, 0x9000000, 0, 0x1000});
    });
}

// One tree and the answer expected for it. The base and size are compared only when result is 1;
// the other cases fill them with 0.
struct found_case {
    const char *what;
    std::vector<uint8_t> bytes;
    int result;  // 1 found, 0 none, -1 not a tree
    uint64_t base;
    uint32_t size;
};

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

// The tree with one byte more before its structure block, which is so no
// longer aligned in the tree: libfdt aligns tokens to the block's start.
std::vector<uint8_t> structure_moved_by_a_byte(std::vector<uint8_t> bytes) {
    // This pointer goes into the vector's storage, and the insert below may reallocate it, so
    // every header field is changed first.
    auto *header = reinterpret_cast<fdt_header *>(bytes.data());
    const uint32_t structure = fdt32_to_cpu(header->off_dt_struct);
    // The strings block lies behind the structure block, so its offset and the total size grow by
    // one as well. The sizes of the two blocks do not change, nor does the reserve map's offset,
    // which is in front of the inserted byte.
    header->off_dt_struct = cpu_to_fdt32(structure + 1);
    header->off_dt_strings = cpu_to_fdt32(fdt32_to_cpu(header->off_dt_strings) + 1);
    header->totalsize = cpu_to_fdt32(fdt32_to_cpu(header->totalsize) + 1);
    bytes.insert(bytes.begin() + structure, 0xA5);
    return bytes;
}

std::vector<found_case> tree_cases() {
    std::vector<found_case> cases;
    cases.push_back({"the node at the root, two cells each", tree([](void *f) {
                         root_cells(f, 2, 2);
                         some_device(f);
                         node(f, "siminfo@f0000000", [](void *n) {
                             // The compatible is a list of two strings. The explicit length 10
                             // counts the leading NUL and the nine letters of the second name;
                             // without it the string would end at that NUL and nothing would be
                             // appended.
                             text(n, "compatible",
                                  region_compatible + std::string("\0mmio-sram", 10));
                             cells(n, "reg", {0, 0xF0000000, 0, 0x4000});
                         });
                     }),
                     1, 0xF0000000, 0x4000});
    cases.push_back({"one cell each (32-bit arm)", tree([](void *f) {
                         root_cells(f, 1, 1);
                         region_node(f, "siminfo@60000000", {0x60000000, 0x1000});
                     }),
                     1, 0x60000000, 0x1000});
    // The high cell comes first: {1, 0} is 1 << 32, or 0x100000000, and the single size cell is
    // 0x4000. A base kept in 32 bits would come out as 0.
    cases.push_back({"an address above 4 GiB", tree([](void *f) {
                         root_cells(f, 2, 1);
                         region_node(f, "siminfo@100000000", {1, 0, 0x4000});
                     }),
                     1, 0x100000000u, 0x4000});
    // Three cells fit only the defaults: 2 + 1. Assuming 2 and 2 would want four cells, and 1 and
    // 1 only two.
    cases.push_back({"no cells given: the format's 2 and 1", tree([](void *f) {
                         region_node(f, "siminfo@f0000000", {0, 0xF0000000, 0x4000});
                     }),
                     1, 0xF0000000, 0x4000});
    // The root says 1 and 1 but /reserved-memory says 2 and 2, so the four-cell reg fits only when
    // the direct parent's counts are used. The region node also gives its reg before its
    // compatible, so the order of properties must not matter.
    cases.push_back({"under reserved-memory, in its own cells", tree([](void *f) {
                         root_cells(f, 1, 1);
                         node(f, "reserved-memory", [](void *r) {
                             root_cells(r, 2, 2);
                             cells(r, "ranges", {});
                             node(r, "other@50000000", [](void *o) {
                                 cells(o, "reg", {0, 0x50000000, 0, 0x1000});
                                 text(o, "compatible", "shared-dma-pool");
                             });
                             node(r, "siminfo@60000000", [](void *n) {
                                 cells(n, "reg", {0, 0x60000000, 0, 0x4000});
                                 cells(n, "no-map", {});
                                 text(n, "compatible", region_compatible);
                             });
                         });
                     }),
                     1, 0x60000000, 0x4000});
    // The status follows the compatible in the first node and precedes it in the second, so a node
    // can be judged only once its properties have been read. Taking the first match at once would
    // return 0x50000000.
    cases.push_back({"a disabled node is passed over for the next", tree([](void *f) {
                         root_cells(f, 1, 1);
                         node(f, "siminfo@50000000", [](void *n) {
                             text(n, "compatible", region_compatible);
                             text(n, "status", "disabled");
                             cells(n, "reg", {0x50000000, 0x1000});
                         });
                         node(f, "siminfo@60000000", [](void *n) {
                             text(n, "status", "okay");
                             text(n, "compatible", region_compatible);
                             cells(n, "reg", {0x60000000, 0x2000});
                         });
                     }),
                     1, 0x60000000, 0x2000});
    // The child's reg {0, 0x4000} and its other compatible are read after the parent's. If they
    // replaced the parent's values, the match would be lost.
    cases.push_back({"a node with children is judged by its own properties", tree([](void *f) {
                         root_cells(f, 1, 1);
                         node(f, "siminfo@60000000", [](void *n) {
                             text(n, "compatible",
                                  region_compatible + std::string("\0mmio-sram", 10));
                             cells(n, "reg", {0x60000000, 0x4000});
                             root_cells(n, 1, 1);
                             node(n, "region@0", [](void *b) {
                                 cells(b, "reg", {0, 0x4000});
                                 text(b, "compatible", "other");
                             });
                         });
                     }),
                     1, 0x60000000, 0x4000});
    // Both nodes qualify, and their different addresses and sizes show which one was taken. The
    // parent's own reg is read in the root's cells.
    cases.push_back({"a /reserved-memory that is the region comes before its children",
                     tree([](void *f) {
                         root_cells(f, 1, 1);
                         node(f, "reserved-memory", [](void *r) {
                             text(r, "compatible", region_compatible);
                             cells(r, "reg", {0x50000000, 0x1000});
                             root_cells(r, 1, 1);
                             region_node(r, "siminfo@60000000", {0x60000000, 0x2000});
                         });
                     }),
                     1, 0x50000000, 0x1000});
    // The match on the parent has to survive the walk into a child that does not match.
    cases.push_back({"a /reserved-memory that is the region, with other children",
                     tree([](void *f) {
                         root_cells(f, 1, 1);
                         node(f, "reserved-memory", [](void *r) {
                             text(r, "compatible", region_compatible);
                             cells(r, "reg", {0x50000000, 0x1000});
                             node(r, "pool", [](void *n) { text(n, "compatible", "other"); });
                         });
                     }),
                     1, 0x50000000, 0x1000});
    // The second node gives no counts, so the defaults 2 and 1 apply and its reg of two cells does
    // not fit the three they need. Counts left over from the first node would wrongly find
    // 0x60000000.
    cases.push_back({"each /reserved-memory in its own cells", tree([](void *f) {
                         root_cells(f, 1, 1);
                         node(f, "reserved-memory", [](void *r) { root_cells(r, 1, 1); });
                         node(f, "reserved-memory", [](void *r) {
                             region_node(r, "siminfo@60000000", {0x60000000, 0x2000});
                         });
                     }),
                     0, 0, 0});
    // libfdt reads a node's properties up to its first child, and so do the
    // kernels that use it.
    cases.push_back({"properties after a child are not the node's", tree([](void *f) {
                         root_cells(f, 1, 1);
                         node(f, "siminfo@50000000", [](void *n) {
                             cells(n, "reg", {0x50000000, 0x1000});
                             node(n, "region@0", [](void *) {});
                             text(n, "compatible", region_compatible);
                         });
                         // This follows a child of the root, so it comes too late to count: the
                         // address stays one cell and the two-cell reg below still fits. Taking
                         // the 2 would ask for three cells.
                         cells(f, "#address-cells", {2});
                         region_node(f, "siminfo@60000000", {0x60000000, 0x2000});
                     }),
                     1, 0x60000000, 0x2000});
    // Neither the offset nor the tokens' addresses are multiples of four here, yet the answer is
    // that of the tree before the move. Padding has to be counted from the start of the structure
    // block.
    cases.push_back({"a structure block at an odd offset",
                     structure_moved_by_a_byte(tree([](void *f) {
                         root_cells(f, 1, 1);
                         region_node(f, "siminfo@60000000", {0x60000000, 0x2000});
                     })),
                     1, 0x60000000, 0x2000});
    // The region node in these three trees would give 0x60000000 and 0x2000 if the search reached
    // it. The answer is -1, for bytes that are not a tree, and not 0, which stands for a tree
    // without the region.
    cases.push_back({"a property before the root", prelude_tree(prelude::property), -1, 0, 0});
    cases.push_back({"NOPs before the root", prelude_tree(prelude::nops), -1, 0, 0});
    cases.push_back({"a second root", prelude_tree(prelude::second_root), -1, 0, 0});
    cases.push_back({"no node", tree([](void *f) {
                         root_cells(f, 2, 2);
                         some_device(f);
                     }),
                     0, 0, 0});
    // Only children of the root and of /reserved-memory are looked at, so a node below /soc is not
    // found even though its reg is well formed.
    cases.push_back({"a node deeper than the root's children", tree([](void *f) {
                         root_cells(f, 1, 1);
                         node(f, "soc", [](void *s) {
                             root_cells(s, 1, 1);
                             cells(s, "ranges", {});
                             region_node(s, "siminfo@60000000", {0x60000000, 0x4000});
                         });
                     }),
                     0, 0, 0});
    // The first 14 characters are equal, so the comparison has to take in the end of the string as
    // well.
    cases.push_back({"a compatible that only begins like it", tree([](void *f) {
                         root_cells(f, 1, 1);
                         node(f, "siminfo@60000000", [](void *n) {
                             text(n, "compatible", "siminfo,region-v2");
                             cells(n, "reg", {0x60000000, 0x4000});
                         });
                     }),
                     0, 0, 0});
    // The first reg has four cells where 1 + 1 are due, the second has size 0, and the third has
    // an address wider than the 64 bits of the result. They share one tree, so accepting any of
    // them would turn the 0 into a 1.
    cases.push_back({"a reg of two ranges, of size 0, or of 3 address cells", tree([](void *f) {
                         root_cells(f, 1, 1);
                         region_node(f, "siminfo@1", {0x60000000, 0x4000, 0x70000000, 0x4000});
                         region_node(f, "siminfo@2", {0x60000000, 0});
                         node(f, "reserved-memory", [](void *r) {
                             root_cells(r, 3, 1);
                             region_node(r, "siminfo@3", {0, 0, 0x60000000, 0x4000});
                         });
                     }),
                     0, 0, 0});
    // The size cells {1, 0} make 0x100000000, which the 32-bit size cannot hold; cut to its low
    // half it would read as 0.
    cases.push_back({"a size beyond 32 bits", tree([](void *f) {
                         root_cells(f, 2, 2);
                         region_node(f, "siminfo@0", {0, 0, 1, 0});
                     }),
                     0, 0, 0});
    return cases;
}

TEST(FdtFind, FindsTheNodeWhereTheBindingPutsIt) {
    for (const found_case &c : tree_cases()) {
        SCOPED_TRACE(c.what);
        const guarded_bytes tree(c.bytes);
        // With the real length the caller sets the bound; with the any-length constant only the
        // tree's own totalsize can. The guard page catches a read past the end in both runs.
        for (uint32_t length : {tree.size(), static_cast<uint32_t>(SIMINFO_FDT_ANY_LENGTH)}) {
            uint64_t base = 0;
            uint32_t size = 0;
            EXPECT_EQ(reader_c_fdt_find(tree.data(), length, &base, &size), c.result);
            if (c.result == 1) {
                EXPECT_EQ(base, c.base);
                EXPECT_EQ(size, c.size);
            }
        }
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
    // Device tree words are big-endian, hence the conversion. The offset counts bytes from the
    // start of the tree; in the header, 20 is the version, 24 the last compatible version, 32 the
    // strings block's size and 36 the structure block's size.
    const auto set32 = [](std::vector<uint8_t> &bytes, uint32_t at, uint32_t value) {
        const fdt32_t big = cpu_to_fdt32(value);
        std::memcpy(bytes.data() + at, &big, 4);
    };
    // The END token, the structure block's last word.
    const auto last_token = [](const std::vector<uint8_t> &b) {
        // Worked out from the copy being edited. Writing 2 here replaces END with an END_NODE,
        // which comes after the root has already been closed.
        const auto *h = reinterpret_cast<const fdt_header *>(b.data());
        return fdt32_to_cpu(h->off_dt_struct) + fdt32_to_cpu(h->size_dt_struct) - 4;
    };
    struct broken {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> change;
    };
    // Each entry makes one change, so a refusal can be put down to it. Setting a block's size to
    // the whole tree's size is enough to overrun, because no block starts at 0. The length
    // 0xFFFFFFF0 is chosen near the top of the range: added to a 32-bit offset it wraps to 16
    // bytes before that offset, so a plain sum would seem to fit.
    const broken cases[] = {
        {"a bad magic", [&](std::vector<uint8_t> &b) { b[0] ^= 1; }},
        {"cut short of its totalsize", [&](std::vector<uint8_t> &b) { b.resize(b.size() - 8); }},
        {"only part of a header", [&](std::vector<uint8_t> &b) { b.resize(39); }},
        {"a version before 16", [&](std::vector<uint8_t> &b) { set32(b, 20, 15); }},
        {"a last compatible version after 17", [&](std::vector<uint8_t> &b) { set32(b, 24, 18); }},
        {"a structure block past totalsize",
         [&](std::vector<uint8_t> &b) { set32(b, 36, static_cast<uint32_t>(b.size())); }},
        {"a strings block past totalsize",
         [&](std::vector<uint8_t> &b) { set32(b, 32, static_cast<uint32_t>(b.size())); }},
        // The root's first token is BEGIN_NODE with the empty name; its
        // first property (#address-cells) follows at +8: token, length,
        // name offset.
        {"a property name's offset outside the strings",
         [&](std::vector<uint8_t> &b) { set32(b, structure + 8 + 8, strings_size); }},
        {"a property longer than the block",
         [&](std::vector<uint8_t> &b) { set32(b, structure + 8 + 4, 0xFFFFFFF0u); }},
        {"a token that is none", [&](std::vector<uint8_t> &b) { set32(b, last_token(b), 7); }},
        {"no END token: the structure block cut before it",
         [&](std::vector<uint8_t> &b) {
             // The END word stays in the bytes but now lies outside the block, so finding it would
             // mean reading beyond the block's stated size.
             set32(b, 36,
                   fdt32_to_cpu(reinterpret_cast<fdt_header *>(b.data())->size_dt_struct) - 4);
         }},
        {"an END_NODE with no node open",
         [&](std::vector<uint8_t> &b) { set32(b, last_token(b), 2); }},
    };
    for (const broken &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy per case keeps the changes from adding up. It is changed before it is
        // placed, so a shortened tree, such as the 39-byte one, also ends right at the guard page.
        std::vector<uint8_t> bytes = good;
        c.change(bytes);
        const guarded_bytes tree(bytes);
        uint64_t base = 0;
        uint32_t size = 0;
        // Told the full length where the tree says more: it may read only
        // what is there.
        EXPECT_EQ(reader_c_fdt_find(tree.data(), tree.size(), &base, &size), -1);
    }
    // The same tree whole: found.
    const guarded_bytes whole(good);
    // Without this check the cases above would also pass if the unbroken tree itself were refused.
    uint64_t base = 0;
    uint32_t size = 0;
    EXPECT_EQ(reader_c_fdt_find(whole.data(), whole.size(), &base, &size), 1);
}

}  // namespace
