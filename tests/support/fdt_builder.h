// Device trees for tests, written with libfdt's sequential writer:
//
//   const std::vector<uint8_t> bytes = siminfo_test::fdt::tree([](void *f) {
//       cells(f, "#address-cells", {1});
//       node(f, "siminfo@60000000", [](void *n) { text(n, "compatible", "siminfo,region"); });
//   });
//
// A failed libfdt call fails the test that builds the tree.
#ifndef SIMINFO_TEST_FDT_BUILDER_H
#define SIMINFO_TEST_FDT_BUILDER_H

#include <libfdt.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace siminfo_test::fdt {

using body = std::function<void(void *fdt)>;

// A property of 32-bit cells, stored big-endian.
inline void cells(void *fdt, const char *name, std::initializer_list<uint32_t> values) {
    std::vector<fdt32_t> big;
    for (uint32_t value : values) {
        big.push_back(cpu_to_fdt32(value));
    }
    ASSERT_EQ(fdt_property(fdt, name, big.data(), static_cast<int>(big.size() * 4)), 0);
}

// A property of text: a string list where `value` holds '\0' between its
// strings; one more ends it.
inline void text(void *fdt, const char *name, const std::string &value) {
    ASSERT_EQ(fdt_property(fdt, name, value.c_str(), static_cast<int>(value.size() + 1)), 0);
}

inline void node(void *fdt, const char *name, const body &inside) {
    ASSERT_EQ(fdt_begin_node(fdt, name), 0);
    inside(fdt);
    ASSERT_EQ(fdt_end_node(fdt), 0);
}

// A whole tree, whose root's properties and nodes `root` writes.
inline std::vector<uint8_t> tree(const body &root) {
    std::vector<uint8_t> bytes(16384);
    void *fdt = bytes.data();
    EXPECT_EQ(fdt_create(fdt, static_cast<int>(bytes.size())), 0);
    EXPECT_EQ(fdt_finish_reservemap(fdt), 0);
    node(fdt, "", root);
    EXPECT_EQ(fdt_finish(fdt), 0);
    bytes.resize(fdt_totalsize(fdt));
    return bytes;
}

// The root's #address-cells and #size-cells.
inline void root_cells(void *fdt, uint32_t address_cells, uint32_t size_cells) {
    cells(fdt, "#address-cells", {address_cells});
    cells(fdt, "#size-cells", {size_cells});
}

// A machine in the shape of QEMU's virt: two cells for addresses and sizes,
// RAM from 1 GiB of `ram_gib` GiB, and a UART; `more` adds to the root.
inline std::vector<uint8_t> virt_like_tree(
    uint32_t ram_gib, const body &more = [](void *) {}) {
    return tree([&](void *f) {
        root_cells(f, 2, 2);
        node(f, "memory@40000000", [&](void *m) {
            text(m, "device_type", "memory");
            cells(m, "reg", {0, 0x40000000, ram_gib >> 2, (ram_gib & 3) << 30});
        });
        node(f, "pl011@9000000", [](void *d) {
            text(d, "compatible", "arm,pl011");
            cells(d, "reg", {0, 0x9000000, 0, 0x1000});
        });
        more(f);
    });
}

}  // namespace siminfo_test::fdt

#endif  // SIMINFO_TEST_FDT_BUILDER_H
