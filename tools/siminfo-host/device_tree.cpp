/*
 * Adds a siminfo region to a copy of a machine's flattened device tree, or, when built without
 * libfdt, refuses with an error text. The input tree is checked first, then walked once to list
 * its RAM and its occupied address ranges, both as CPU addresses. The region is compared with
 * these lists before anything is written, so a rejected region leaves the output buffer untouched.
 * Only then is the tree opened into a larger buffer, extended through a writer that remembers
 * failure, and packed to its final size.
 */
#include "device_tree.h"

#include "siminfo_text.h"

#if defined(SIMINFO_HOST_HAS_FDT)
#include <libfdt.h>
#endif

#include <cstddef>
#include <cstring>
#include <optional>

namespace siminfo_tool {

#if !defined(SIMINFO_HOST_HAS_FDT)

bool device_tree_supported() {
    return false;
}

// Keeps the same signature as the libfdt build, so callers compile either way. The output vector
// is not touched; only the error text is set.
bool add_region_node(const std::vector<unsigned char> &, const std::string &, const region_node &,
                     std::vector<unsigned char> &, std::string &error) {
    error =
        "this siminfo-host was built without libfdt, so it cannot edit device trees; "
        "use a build for Linux with libfdt (Debian's libfdt-dev), or add the node that "
        "docs/devicetree.md gives with dtc";
    return false;
}

#else

namespace {

using siminfo_host::hex;

using siminfo_host::describe;
using span = siminfo_host::address_range;

// Joins big-endian 32-bit cells, most significant first: cells 0x1 and 0x80000000 give
// 0x180000000. More than two cells would shift the upper ones out of the 64 bits, so callers check
// the count beforehand.
uint64_t read_cells(const unsigned char *at, int cells) {
    uint64_t value = 0;
    for (int i = 0; i < cells; ++i, at += 4) {
        value = (value << 32) | (uint64_t{at[0]} << 24) | (uint64_t{at[1]} << 16) |
                (uint64_t{at[2]} << 8) | at[3];
    }
    return value;
}

// `cells` cells past `at`.
const unsigned char *past(const unsigned char *at, int cells) {
    return at + std::ptrdiff_t{4} * cells;
}

// The inverse of read_cells: the highest cell goes out first, each in big-endian bytes. With one
// cell only the low 32 bits are kept, so the value has to fit the count given.
void append_cells(std::vector<unsigned char> &out, uint64_t value, int cells) {
    for (int i = cells - 1; i >= 0; --i) {
        const uint32_t cell = static_cast<uint32_t>(value >> (32 * i));
        out.insert(out.end(),
                   {static_cast<unsigned char>(cell >> 24), static_cast<unsigned char>(cell >> 16),
                    static_cast<unsigned char>(cell >> 8), static_cast<unsigned char>(cell)});
    }
}

// Used for messages only: a path that cannot be read or does not fit the buffer becomes a
// placeholder instead of a failure.
std::string path_of(const void *fdt, int node) {
    char path[512];
    return fdt_get_path(fdt, node, path, sizeof path) == 0 ? path : "(a node)";
}

// The CPU's address of `address` in the bus space of `node`'s parent,
// through the ranges of every bus between it and the root; nothing when
// some bus has no ranges (its children are not memory-mapped: CPUs, I2C
// devices) or one that does not cover the address, or addresses of more
// than 64 bits (PCI's).
std::optional<uint64_t> cpu_address(const void *fdt, int node, uint64_t address) {
    int child = fdt_parent_offset(fdt, node);
    // Offset 0 is the root, whose child addresses already are CPU addresses, so the climb ends
    // there.
    while (child > 0) {
        const int parent = fdt_parent_offset(fdt, child);
        if (parent < 0) {
            return std::nullopt;
        }
        int length = 0;
        const auto *ranges =
            static_cast<const unsigned char *>(fdt_getprop(fdt, child, "ranges", &length));
        if (ranges == nullptr) {
            return std::nullopt;
        }
        // An empty ranges property means that the bus and its parent share addresses, so the
        // address passes up unchanged.
        if (length > 0) {
            const int child_cells = fdt_address_cells(fdt, child);
            const int parent_cells = fdt_address_cells(fdt, parent);
            const int size_cells = fdt_size_cells(fdt, child);
            if (child_cells < 1 || child_cells > 2 || parent_cells < 1 || parent_cells > 2 ||
                size_cells < 1 || size_cells > 2) {
                return std::nullopt;
            }
            const int entry = 4 * (child_cells + parent_cells + size_cells);
            bool mapped = false;
            // An entry is child address, parent address, size. The loop condition leaves out a
            // trailing partial entry, which would otherwise be read past the property's end.
            for (int at = 0; at + entry <= length; at += entry) {
                const span window{
                    read_cells(ranges + at, child_cells),
                    read_cells(past(ranges + at, child_cells + parent_cells), size_cells)};
                if (window.contains(span{address, 1})) {
                    // Keeps the offset within the window: with a window from 0x0 to parent address
                    // 0x40000000, address 0x10 becomes 0x40000010. The result is the input for the
                    // next bus up.
                    address = read_cells(past(ranges + at, child_cells), parent_cells) +
                              (address - window.base);
                    mapped = true;
                    break;
                }
            }
            if (!mapped) {
                return std::nullopt;
            }
        }
        child = parent;
    }
    return address;
}

bool is_memory(const void *fdt, int node) {
    int length = 0;
    const auto *type = static_cast<const char *>(fdt_getprop(fdt, node, "device_type", &length));
    // The value is bounded by its stored length, since a property need not end in a NUL. The null
    // test comes first because length is no size when the property is absent.
    return type != nullptr &&
           std::string(type, strnlen(type, static_cast<size_t>(length))) == "memory";
}

// What the tree already places in the CPU's address space.
struct address_map {
    std::vector<std::pair<span, std::string> > memory;  // RAM, with its node's path
    std::vector<std::pair<span, std::string> > taken;   // registers and reservations
};

// Visits each node below the root and sorts its reg entries into RAM or taken. Nodes without a
// reg, or whose parent uses other than 1 or 2 cells for addresses or sizes, are skipped; CPUs, for
// example, have no size cells.
address_map map_of(const void *fdt) {
    address_map map;
    int depth = 0;
    // fdt_next_node keeps depth relative to the root, so a depth of 0 or less means that the walk
    // has left the root's children.
    for (int node = fdt_next_node(fdt, 0, &depth); node >= 0 && depth > 0;
         node = fdt_next_node(fdt, node, &depth)) {
        int length = 0;
        const auto *reg =
            static_cast<const unsigned char *>(fdt_getprop(fdt, node, "reg", &length));
        const int parent = fdt_parent_offset(fdt, node);
        if (reg == nullptr || parent < 0) {
            continue;
        }
        // The layout of reg is set by the parent's cell counts, not by the node's own, which apply
        // to its children.
        const int address_cells = fdt_address_cells(fdt, parent);
        const int size_cells = fdt_size_cells(fdt, parent);
        if (address_cells < 1 || address_cells > 2 || size_cells < 1 || size_cells > 2) {
            continue;
        }
        // Only a direct child of the root counts as RAM; a memory node deeper down lands in taken.
        const bool memory = is_memory(fdt, node) && parent == 0;
        const int entry = 4 * (address_cells + size_cells);
        for (int at = 0; at + entry <= length; at += entry) {
            const uint64_t size = read_cells(past(reg + at, address_cells), size_cells);
            const auto start = cpu_address(fdt, node, read_cells(reg + at, address_cells));
            if (!start || size == 0) {
                continue;
            }
            // A reservation inside RAM is taken like a device's registers.
            (memory ? map.memory : map.taken).emplace_back(span{*start, size}, path_of(fdt, node));
        }
    }
    // The reservation block lies outside the node structure and holds plain 64-bit addresses, so
    // neither cell counts nor bus translation apply.
    const int reservations = fdt_num_mem_rsv(fdt);
    for (int i = 0; i < reservations; ++i) {
        uint64_t start = 0;
        uint64_t size = 0;
        if (fdt_get_mem_rsv(fdt, i, &start, &size) == 0 && size != 0) {
            map.taken.emplace_back(span{start, size}, "the tree's memory reservation block");
        }
    }
    return map;
}

// Unit addresses in node names are written without a 0x prefix, hence the two characters dropped.
std::string unit_name(uint64_t base) {
    return "siminfo@" + hex(base).substr(2);
}

// Sets a property, keeping the first error.
struct property_writer {
    void *fdt;
    int status = 0;
    void set(int node, const char *name, const std::vector<unsigned char> &value) {
        if (status == 0) {
            status = fdt_setprop(fdt, node, name, value.data(), static_cast<int>(value.size()));
        }
    }
    void set_cells(int node, const char *name,
                   std::initializer_list<std::pair<uint64_t, int> > values) {
        std::vector<unsigned char> bytes;
        for (const auto &[value, cells] : values) {
            append_cells(bytes, value, cells);
        }
        set(node, name, bytes);
    }
    // Once an error is stored this returns -1, and later calls with that offset do nothing because
    // status is checked first. Callers can therefore chain calls and test status at the end.
    // Insertions shift the offsets of whatever lies behind them, so a node has to be filled before
    // another is added ahead of it.
    int add_node(int parent, const std::string &name) {
        if (status != 0) {
            return -1;
        }
        const int node = fdt_add_subnode(fdt, parent, name.c_str());
        if (node < 0) {
            status = node;
        }
        return node;
    }
};

}  // namespace

bool device_tree_supported() {
    return true;
}

// Returns true with the packed tree in with_node, or false with error set. The two vectors must be
// distinct, because machine_tree is still read after with_node is overwritten. After a failure in
// the writing stage with_node holds an incomplete tree, so its content counts only on true.
bool add_region_node(const std::vector<unsigned char> &machine_tree, const std::string &tree_name,
                     const region_node &node, std::vector<unsigned char> &with_node,
                     std::string &error) {
    const uint64_t base = node.base;
    const uint32_t size = node.size;
    const region_use use = node.use;
    // A buffer too short for the header is reported as truncated without being parsed.
    const int checked = machine_tree.size() < sizeof(fdt_header)
                            ? -FDT_ERR_TRUNCATED
                            : fdt_check_full(machine_tree.data(), machine_tree.size());
    if (checked != 0) {
        error = tree_name + " is not a flattened device tree (DTB): " + fdt_strerror(checked) +
                "; dump the machine's tree with its final command line, e.g. "
                "qemu-system-aarch64 -M virt,dumpdtb=virt.dtb ...";
        return false;
    }
    const void *fdt = machine_tree.data();
    const int existing = fdt_node_offset_by_compatible(fdt, -1, "siminfo,region");
    if (existing >= 0) {
        error = tree_name + " already describes a siminfo region (" + path_of(fdt, existing) +
                "); give the tree as the machine dumps it, without the node";
        return false;
    }
    const span region{base, size};
    const int root_address_cells = fdt_address_cells(fdt, 0);
    const int root_size_cells = fdt_size_cells(fdt, 0);
    if (root_address_cells < 1 || root_address_cells > 2 || root_size_cells < 1 ||
        root_size_cells > 2) {
        error = tree_name + "'s root gives addresses in " + std::to_string(root_address_cells) +
                " cells and sizes in " + std::to_string(root_size_cells) +
                "; only 1 or 2 cells each are written";
        return false;
    }
    // The base test comes first so that the subtraction cannot wrap. With base 0xFFFFF000 a size
    // of 0x1000 still fits, ending exactly at 4 GiB, while 0x1001 does not.
    if (root_address_cells == 1 && (base > 0xFFFFFFFFu || size > 0x100000000u - base)) {
        error = "the region at " + describe(region) + " does not fit " + tree_name +
                "'s 32-bit addresses (#address-cells = <1>); move it below 4 GiB with base=";
        return false;
    }

    const address_map map = map_of(fdt);
    // Stays null when the region lies outside RAM. It points into map.memory, so map has to stay
    // unchanged while it is in use.
    const std::pair<span, std::string> *ram = nullptr;
    for (const auto &memory : map.memory) {
        if (memory.first.contains(region)) {
            ram = &memory;
        } else if (memory.first.overlaps(region)) {
            error = "the region at " + describe(region) + " runs over the edge of the memory " +
                    memory.second + " (" + describe(memory.first) +
                    "); move it wholly inside RAM or out of it with base=";
            return false;
        }
    }
    for (const auto &taken : map.taken) {
        if (taken.first.overlaps(region)) {
            error = "the region at " + describe(region) + " overlaps " + taken.second + " at " +
                    describe(taken.first) + "; move it elsewhere with base=";
            return false;
        }
    }
    if (ram == nullptr && use == region_use::image) {
        error = "nothing in " + tree_name + " is memory at the region's " + describe(region) +
                ": a loader of images (QEMU's -device loader) drops an image there without a "
                "word, and the guest's first read faults; give the machine RAM there (-m) or "
                "move the region into RAM with base=";
        return false;
    }

    // Room for the node and its names; fdt_pack gives back what is unused.
    with_node.assign(machine_tree.size() + 4096, 0);
    // A failure here seeds the writer's status, which turns the later additions into no-ops.
    // Arguments too long for the spare room surface the same way, as a libfdt out-of-space status.
    int status = fdt_open_into(fdt, with_node.data(), static_cast<int>(with_node.size()));
    property_writer writer{with_node.data(), status};
    void *out = with_node.data();
    // Inside RAM the region also needs a reservation, or the guest's kernel could hand out the
    // same bytes as ordinary memory.
    if (ram != nullptr) {
        int reserved = fdt_subnode_offset(out, 0, "reserved-memory");
        if (reserved == -FDT_ERR_NOTFOUND) {
            reserved = writer.add_node(0, "reserved-memory");
            // Copying the root's cell counts and leaving ranges empty makes child addresses equal
            // CPU addresses, so base can be written as it is.
            writer.set_cells(reserved, "#address-cells",
                             {{static_cast<uint64_t>(root_address_cells), 1}});
            writer.set_cells(reserved, "#size-cells",
                             {{static_cast<uint64_t>(root_size_cells), 1}});
            writer.set(reserved, "ranges", {});
        } else if (reserved < 0) {
            writer.status = reserved;
        }
        if (writer.status == 0) {
            // A reserved-memory node that was already there may use cell counts other than the
            // root's, so they are read back from the node itself.
            const int cells = fdt_address_cells(out, reserved);
            const int size_cells = fdt_size_cells(out, reserved);
            const int entry = writer.add_node(reserved, unit_name(base));
            writer.set_cells(entry, "reg", {{base, cells}, {size, size_cells}});
            writer.set(entry, "no-map", {});
        }
    }
    const int region_node = writer.add_node(0, unit_name(base));
    // A list of two strings in one property: the inner NUL separates them and sizeof counts the
    // closing one, 15 + 10 = 25 bytes.
    static const char compatible[] = "siminfo,region\0mmio-sram";
    writer.set(region_node, "compatible", {compatible, compatible + sizeof compatible});
    writer.set_cells(region_node, "reg", {{base, root_address_cells}, {size, root_size_cells}});
    // The SRAM driver's view: one block, the whole region, exported to user
    // space as a file of its bytes.
    writer.set_cells(region_node, "#address-cells", {{1, 1}});
    writer.set_cells(region_node, "#size-cells", {{1, 1}});
    // Maps offset 0 of the child space to base. With base 0x48000000, size 0x10000 and two root
    // address cells, the cells are 0, 0, 0x48000000, 0x10000. One cell is enough for the size
    // because it is a 32-bit value.
    writer.set_cells(region_node, "ranges", {{0, 1}, {base, root_address_cells}, {size, 1}});
    if (node.args != nullptr && !node.args->empty()) {
        const std::string &args = *node.args;
        // The extra byte copies the closing NUL that device tree strings carry. Null or empty
        // arguments leave the property out altogether.
        writer.set(region_node, "spike,plugin-params",
                   std::vector<unsigned char>(args.c_str(), args.c_str() + args.size() + 1));
    }
    const int block = writer.add_node(region_node, "region@0");
    writer.set_cells(block, "reg", {{0, 1}, {size, 1}});
    writer.set(block, "export", {});
    status = writer.status;
    if (status == 0) {
        status = fdt_pack(out);
    }
    if (status != 0) {
        error = "cannot add the region's node to " + tree_name + ": " + fdt_strerror(status);
        return false;
    }
    // Packing lowers the total size in the header, and the vector is cut to match, dropping the
    // unused spare room.
    with_node.resize(fdt_totalsize(out));
    return true;
}

#endif

}  // namespace siminfo_tool
