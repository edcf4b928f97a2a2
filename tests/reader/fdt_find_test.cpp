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

const std::string region_compatible("siminfo,region");

// The root of a 64-bit machine: two cells for addresses and for sizes.
void root_cells(void *fdt, uint32_t address_cells, uint32_t size_cells) {
    cells(fdt, "#address-cells", {address_cells});
    cells(fdt, "#size-cells", {size_cells});
}

void some_device(void *fdt) {
    node(fdt, "serial@9000000", [](void *f) {
        text(f, "compatible", "arm,pl011");
        cells(f, "reg", {0, 0x9000000, 0, 0x1000});
    });
}

struct found_case {
    const char *what;
    std::vector<uint8_t> bytes;
    int result;  // 1 found, 0 none, -1 not a tree
    uint64_t base;
    uint32_t size;
};

std::vector<found_case> tree_cases() {
    std::vector<found_case> cases;
    cases.push_back({"the node at the root, two cells each", tree([](void *f) {
                         root_cells(f, 2, 2);
                         some_device(f);
                         node(f, "siminfo@f0000000", [](void *n) {
                             text(n, "compatible",
                                  region_compatible + std::string("\0mmio-sram", 10));
                             cells(n, "reg", {0, 0xF0000000, 0, 0x4000});
                         });
                     }),
                     1, 0xF0000000, 0x4000});
    cases.push_back({"one cell each (32-bit arm)", tree([](void *f) {
                         root_cells(f, 1, 1);
                         node(f, "siminfo@60000000", [](void *n) {
                             text(n, "compatible", region_compatible);
                             cells(n, "reg", {0x60000000, 0x1000});
                         });
                     }),
                     1, 0x60000000, 0x1000});
    cases.push_back({"an address above 4 GiB", tree([](void *f) {
                         root_cells(f, 2, 1);
                         node(f, "siminfo@100000000", [](void *n) {
                             text(n, "compatible", region_compatible);
                             cells(n, "reg", {1, 0, 0x4000});
                         });
                     }),
                     1, 0x100000000u, 0x4000});
    cases.push_back({"no cells given: the format's 2 and 1", tree([](void *f) {
                         node(f, "siminfo@f0000000", [](void *n) {
                             text(n, "compatible", region_compatible);
                             cells(n, "reg", {0, 0xF0000000, 0x4000});
                         });
                     }),
                     1, 0xF0000000, 0x4000});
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
    cases.push_back({"no node", tree([](void *f) {
                         root_cells(f, 2, 2);
                         some_device(f);
                     }),
                     0, 0, 0});
    cases.push_back({"a node deeper than the root's children", tree([](void *f) {
                         root_cells(f, 1, 1);
                         node(f, "soc", [](void *s) {
                             root_cells(s, 1, 1);
                             cells(s, "ranges", {});
                             node(s, "siminfo@60000000", [](void *n) {
                                 text(n, "compatible", region_compatible);
                                 cells(n, "reg", {0x60000000, 0x4000});
                             });
                         });
                     }),
                     0, 0, 0});
    cases.push_back({"a compatible that only begins like it", tree([](void *f) {
                         root_cells(f, 1, 1);
                         node(f, "siminfo@60000000", [](void *n) {
                             text(n, "compatible", "siminfo,region-v2");
                             cells(n, "reg", {0x60000000, 0x4000});
                         });
                     }),
                     0, 0, 0});
    cases.push_back({"a reg of two ranges, of size 0, or of 3 address cells", tree([](void *f) {
                         root_cells(f, 1, 1);
                         node(f, "siminfo@1", [](void *n) {
                             text(n, "compatible", region_compatible);
                             cells(n, "reg", {0x60000000, 0x4000, 0x70000000, 0x4000});
                         });
                         node(f, "siminfo@2", [](void *n) {
                             text(n, "compatible", region_compatible);
                             cells(n, "reg", {0x60000000, 0});
                         });
                         node(f, "reserved-memory", [](void *r) {
                             root_cells(r, 3, 1);
                             node(r, "siminfo@3", [](void *n) {
                                 text(n, "compatible", region_compatible);
                                 cells(n, "reg", {0, 0, 0x60000000, 0x4000});
                             });
                         });
                     }),
                     0, 0, 0});
    cases.push_back({"a size beyond 32 bits", tree([](void *f) {
                         root_cells(f, 2, 2);
                         node(f, "siminfo@0", [](void *n) {
                             text(n, "compatible", region_compatible);
                             cells(n, "reg", {0, 0, 1, 0});
                         });
                     }),
                     0, 0, 0});
    return cases;
}

TEST(FdtFind, FindsTheNodeWhereTheBindingPutsIt) {
    for (const found_case &c : tree_cases()) {
        SCOPED_TRACE(c.what);
        const guarded_bytes tree(c.bytes);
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
        node(f, "siminfo@60000000", [](void *n) {
            text(n, "compatible", region_compatible);
            cells(n, "reg", {0x60000000, 0x4000});
        });
    });
    const auto *header = reinterpret_cast<const fdt_header *>(good.data());
    const uint32_t structure = fdt32_to_cpu(header->off_dt_struct);
    const uint32_t strings_size = fdt32_to_cpu(header->size_dt_strings);
    const auto set32 = [](std::vector<uint8_t> &bytes, uint32_t at, uint32_t value) {
        const fdt32_t big = cpu_to_fdt32(value);
        std::memcpy(bytes.data() + at, &big, 4);
    };
    struct broken {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> change;
    };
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
        {"a token that is none", [&](std::vector<uint8_t> &b) { set32(b, structure, 7); }},
        {"no END token: the structure block cut before it",
         [&](std::vector<uint8_t> &b) {
             set32(b, 36,
                   fdt32_to_cpu(reinterpret_cast<fdt_header *>(b.data())->size_dt_struct) - 4);
         }},
        {"an END_NODE with no node open", [&](std::vector<uint8_t> &b) { set32(b, structure, 2); }},
    };
    for (const broken &c : cases) {
        SCOPED_TRACE(c.what);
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
    uint64_t base = 0;
    uint32_t size = 0;
    EXPECT_EQ(reader_c_fdt_find(whole.data(), whole.size(), &base, &size), 1);
}

}  // namespace
