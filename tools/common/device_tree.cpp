/*
 * Loads a device-tree file into memory and produces a copy of the tree that describes the region,
 * refusing first when the region cannot be placed there. The file's bytes are judged, opened into
 * a roomy working copy, and walked once to collect RAM, occupied ranges, the root's cell counts
 * and a node that already describes a region. Each refusal is decided from those facts before a
 * byte of output is written. The writing step then edits a fresh copy of the working tree, and is
 * repeated with more room when libfdt runs out of it. Without libfdt only the file reader does its
 * work, and adding a node reports an error.
 */
#include "device_tree.h"

#include "siminfo_text.h"

#if defined(SIMINFO_TOOLS_HAVE_FDT)
#include "siminfo_fdt.h"

#include <libfdt.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

namespace siminfo_tool {

// Takes the bytes as they come and does not judge them: an empty file gives true with empty
// `bytes`, and add_region_node decides whether they are a tree. After a failed read `bytes` may
// hold the part read so far, so a caller must go by the return value.
bool read_tree_file(const std::string &path, const std::string &hint,
                    std::vector<unsigned char> &bytes, std::string &error) {
    const std::string what = "cannot read the device tree " + path + ": ";
    std::error_code ec;
    // On Linux fopen can open a directory for reading and only the read then fails, so the case is
    // caught here with a plainer message. The form with `ec` does not throw; for a path that does
    // not exist it gives false, and fopen below reports the reason.
    if (std::filesystem::is_directory(path, ec)) {
        error = what + "it is a directory; " + hint;
        return false;
    }
    std::FILE *in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        error = what + std::strerror(errno) + "; " + hint;
        return false;
    }
    unsigned char chunk[65536];
    size_t got = 0;
    bytes.clear();
    // fread returns 0 at the end of the file and on an error alike; ferror after the loop tells
    // the two apart.
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    const bool failed = std::ferror(in) != 0;
    // Kept before fclose, which may itself change errno.
    const int why = errno;
    std::fclose(in);
    if (failed) {
        error = what + std::strerror(why) + "; " + hint;
        return false;
    }
    return true;
}

#if !defined(SIMINFO_TOOLS_HAVE_FDT)

// Has the same signature as the libfdt build's function, so callers compile unchanged. It fails
// for every input and leaves the output vector as it was.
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

using siminfo_host::describe;
using siminfo_host::hex;
using span = siminfo_host::address_range;

// Appends `value` as big-endian 32-bit cells, the most significant cell first. With 2 cells,
// 0x60000000 becomes the bytes 00 00 00 00 60 00 00 00; with 1 cell, only the last four.
void append_cells(std::vector<unsigned char> &out, uint64_t value, uint32_t cells) {
    for (uint32_t i = cells; i-- > 0;) {
        // Cells above the second are zero, since a 64-bit value has no bits for them and a shift
        // by 64 or more would be undefined.
        const uint32_t cell = i < 2 ? static_cast<uint32_t>(value >> (32 * i)) : 0;
        out.insert(out.end(),
                   {static_cast<unsigned char>(cell >> 24), static_cast<unsigned char>(cell >> 16),
                    static_cast<unsigned char>(cell >> 8), static_cast<unsigned char>(cell)});
    }
}

// A missing property gives a null pointer and length 0, while a present but empty one gives a
// pointer that is not null and length 0. cpu_address depends on that difference for `ranges`. The
// bytes are not copied: they point into the tree and hold only while it is neither edited nor
// freed.
siminfo_fdt_value property(const void *fdt, int node, const char *name) {
    int length = 0;
    const auto *value = static_cast<const unsigned char *>(fdt_getprop(fdt, node, name, &length));
    return siminfo_fdt_value{value, value != nullptr ? static_cast<uint32_t>(length) : 0u};
}

// What the rule of siminfo_fdt.h reads of a node: libfdt gives the first
// property of each name, up to the node's first child, as the rule asks.
siminfo_fdt_node node_of(const void *fdt, int node) {
    siminfo_fdt_node read;
    read.compatible = property(fdt, node, "compatible");
    read.status = property(fdt, node, "status");
    read.reg = property(fdt, node, "reg");
    read.address_cells = property(fdt, node, "#address-cells");
    read.size_cells = property(fdt, node, "#size-cells");
    read.ranges = property(fdt, node, "ranges");
    return read;
}

// The name includes the unit address, as in "memory@40000000". An offset that libfdt rejects gives
// an empty string.
std::string name_of(const void *fdt, int node) {
    int length = 0;
    const char *name = fdt_get_name(fdt, node, &length);
    return name != nullptr ? std::string(name, static_cast<size_t>(length)) : std::string();
}

bool is_memory(const void *fdt, int node) {
    const siminfo_fdt_value type = property(fdt, node, "device_type");
    return type.bytes != nullptr && siminfo_fdt_first_string_is(type.bytes, type.length, "memory");
}

// One node on the way down from the root: what it gives its children.
struct level {
    // A position in the structure block of the tree being walked, so it means nothing in a tree
    // that has been edited.
    int offset = 0;
    std::string path;
    // Address cells at index 0, size cells at index 1: the widths with which the children's `reg`
    // is read, not this node's own `reg`.
    uint32_t child_cells[2] = {SIMINFO_FDT_ROOT_DEFAULT_CELLS, SIMINFO_FDT_ROOT_DEFAULT_CELLS};
    siminfo_fdt_value ranges{nullptr, 0};
};

// The CPU's address of `address`, given in the bus space of the node at the
// top of `path` (its children's), through the ranges of every bus between
// it and the root; nothing when some bus has no ranges (its children are not
// memory-mapped: CPUs, I2C devices) or one that does not cover the address,
// or cells of more than 2 (PCI's).
std::optional<uint64_t> cpu_address(const std::vector<level> &path, uint64_t address) {
    // Climbs one bus at a time from the innermost and stops before index 0, because the root's
    // address space is already the CPU's.
    for (size_t bus = path.size() - 1; bus > 0; --bus) {
        const level &here = path[bus];
        const level &parent = path[bus - 1];
        // This must come before the test for length 0: absent ranges mean no mapping at all, empty
        // ranges mean an identical one.
        if (here.ranges.bytes == nullptr) {
            return std::nullopt;
        }
        if (here.ranges.length == 0) {
            continue;  // the same addresses on both sides
        }
        const uint32_t child_cells = here.child_cells[0];
        const uint32_t parent_cells = parent.child_cells[0];
        const uint32_t size_cells = here.child_cells[1];
        if (child_cells < 1 || child_cells > 2 || parent_cells < 1 || parent_cells > 2 ||
            size_cells < 1 || size_cells > 2) {
            return std::nullopt;
        }
        // A row is the child address, the parent address and the size, in cells of 4 bytes. The
        // child address and the size use this bus's cell counts, the parent address those of the
        // node above: with 1, 2 and 1 cells a row takes 16 bytes.
        const uint32_t entry = 4 * (child_cells + parent_cells + size_cells);
        bool mapped = false;
        // The bound leaves out an incomplete row at the end, so no read passes the property's
        // length. The first row that covers the address wins.
        for (uint32_t at = 0; at + entry <= here.ranges.length; at += entry) {
            const unsigned char *row = here.ranges.bytes + at;
            const span window{
                siminfo_fdt_cells(row, child_cells),
                siminfo_fdt_cells(row + size_t{4} * (child_cells + parent_cells), size_cells)};
            if (window.contains(span{address, 1})) {
                // With a row that maps child 0x0 to parent 0x40000000 for 0x1000000 bytes, address
                // 0x9000 becomes 0x40009000. The result is then the address to look up in the next
                // bus up.
                address = siminfo_fdt_cells(row + size_t{4} * child_cells, parent_cells) +
                          (address - window.base);
                mapped = true;
                break;
            }
        }
        if (!mapped) {
            return std::nullopt;
        }
    }
    return address;
}

// What the tree places in the CPU's address space, and what the rule finds
// in it; read in one walk, so that a large tree costs its size.
struct tree_facts {
    std::vector<std::pair<span, std::string> > memory;  // RAM, with its node's path
    std::vector<std::pair<span, std::string> > taken;   // registers and reservations
    // The region's node goes under the root, so its `reg` is written with these counts, and
    // add_region_node accepts only 1 or 2 for each.
    uint32_t root_cells[2] = {SIMINFO_FDT_ROOT_DEFAULT_CELLS, SIMINFO_FDT_ROOT_DEFAULT_CELLS};
    int reserved = -FDT_ERR_NOTFOUND;  // /reserved-memory, by the rule's name
    std::string region_path;           // the region's node, where the rule finds one
};

// Walks depth first with `path` as the stack of ancestors: path[0] is the root and the last entry
// is the current node's parent. What it returns holds copies of names and ranges, but `reserved`
// is an offset that is valid only in this same tree, unedited.
tree_facts facts_of(const void *fdt) {
    tree_facts facts;
    std::vector<level> path(1);
    const siminfo_fdt_node root = node_of(fdt, 0);
    siminfo_fdt_root_cells(&root, path[0].child_cells);
    facts.root_cells[0] = path[0].child_cells[0];
    facts.root_cells[1] = path[0].child_cells[1];
    bool reserved_searched = false;
    int depth = 0;
    // Both conditions are needed: an error gives a negative offset, but on passing the root's end
    // libfdt can return one that is not negative, with the depth below 1.
    for (int node = fdt_next_node(fdt, 0, &depth); node >= 0 && depth > 0;
         node = fdt_next_node(fdt, node, &depth)) {
        // Drops what was left by the previous sibling and its descendants. A node lies at most one
        // level below the one before it, so this only shortens the stack, and a node at depth 2
        // finds the root and its parent there.
        path.resize(static_cast<size_t>(depth));
        const level &parent = path.back();
        const siminfo_fdt_node read = node_of(fdt, node);
        level here;
        here.offset = node;
        here.path = parent.path + "/" + name_of(fdt, node);
        siminfo_fdt_child_cells(&read, parent.child_cells, here.child_cells);
        here.ranges = read.ranges;

        if (depth == 1 && facts.reserved < 0) {
            const std::string name = name_of(fdt, node);
            if (siminfo_fdt_is_reserved_memory(reinterpret_cast<const unsigned char *>(name.data()),
                                               static_cast<uint32_t>(name.size()))) {
                // Recorded even when the node is not honoured, so that add_region_node can say
                // why; its children are searched for the region only when it is.
                facts.reserved = node;
                reserved_searched = siminfo_fdt_reserved_honoured(&read, facts.root_cells) != 0;
            }
        }
        uint64_t found_base = 0;
        uint32_t found_size = 0;
        // The first match is kept. A candidate is a child of the root, or a child of the recorded
        // /reserved-memory if that is honoured; path[1] is the parent at depth 2, and the depth
        // test before it ensures that the entry exists. Only the path is kept, since the base and
        // size in messages come from siminfo_fdt_find.
        if (facts.region_path.empty() &&
            (depth == 1 || (depth == 2 && reserved_searched && path[1].offset == facts.reserved)) &&
            siminfo_fdt_region(&read, facts.root_cells, &found_base, &found_size)) {
            facts.region_path = here.path;
        }

        // A node's `reg` is written in its parent's cells, so the counts in `here` would be the
        // wrong ones.
        const uint32_t address_cells = parent.child_cells[0];
        const uint32_t size_cells = parent.child_cells[1];
        // Linux takes RAM from the available memory nodes at the root.
        // A disabled node, memory or device, places nothing.
        const bool memory = depth == 1 && is_memory(fdt, node);
        // Cell counts outside 1 and 2 skip the node's `reg`: siminfo_fdt_cells is asked for at
        // most 64 bits, and a size of 0 cells gives no range to compare.
        if (siminfo_fdt_available(&read) && read.reg.bytes != nullptr && address_cells >= 1 &&
            address_cells <= 2 && size_cells >= 1 && size_cells <= 2) {
            const uint32_t entry = 4 * (address_cells + size_cells);
            for (uint32_t at = 0; at + entry <= read.reg.length; at += entry) {
                const uint64_t size =
                    siminfo_fdt_cells(read.reg.bytes + at + size_t{4} * address_cells, size_cells);
                const auto start =
                    cpu_address(path, siminfo_fdt_cells(read.reg.bytes + at, address_cells));
                // An address that cannot be reached from the CPU, such as an I2C device's, or an
                // empty range cannot collide with the region.
                if (!start || size == 0) {
                    continue;
                }
                // A reservation inside RAM is taken like a device's registers.
                (memory ? facts.memory : facts.taken).emplace_back(span{*start, size}, here.path);
            }
        }
        // Pushed only now, because cpu_address above needs `path` to end at the parent. It may
        // also move the vector's elements, after which `parent` must not be used.
        path.push_back(std::move(here));
    }
    // These reservations stand in a table of their own outside the nodes, as 64-bit address and
    // size pairs, so the walk does not meet them and no ranges apply.
    const int reservations = fdt_num_mem_rsv(fdt);
    for (int i = 0; i < reservations; ++i) {
        uint64_t start = 0;
        uint64_t size = 0;
        if (fdt_get_mem_rsv(fdt, i, &start, &size) == 0 && size != 0) {
            facts.taken.emplace_back(span{start, size}, "the tree's memory reservation block");
        }
    }
    return facts;
}

// Drops the "0x" that hex puts in front: base 0xf8000000 gives "siminfo@f8000000".
std::string unit_name(uint64_t base) {
    return "siminfo@" + hex(base).substr(2);
}

// Sets a property, keeping the first error.
struct property_writer {
    void *fdt;
    int status = 0;
    // Does nothing once a call has failed, so write_node can run straight through without a check
    // after each step, and a -1 from add_node never reaches libfdt. The first error survives,
    // which lets the retry in add_region_node recognise a lack of space.
    void set(int node, const char *name, const std::vector<unsigned char> &value) {
        if (status == 0) {
            status = fdt_setprop(fdt, node, name, value.data(), static_cast<int>(value.size()));
        }
    }
    // Joins pairs of value and cell count into one property: {{0x60000000, 2}, {0x4000, 1}} gives
    // 12 bytes.
    void set_cells(int node, const char *name,
                   std::initializer_list<std::pair<uint64_t, uint32_t> > values) {
        std::vector<unsigned char> bytes;
        for (const auto &[value, cells] : values) {
            append_cells(bytes, value, cells);
        }
        set(node, name, bytes);
    }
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

// Writes the node (and the reservation, with `ram` set) into `out`, a copy
// of the tree opened with room to spare. Returns libfdt's status.
int write_node(void *out, const region_node &node, const uint32_t root_cells[2], bool ram) {
    const uint64_t base = node.base;
    const uint32_t size = node.size;
    property_writer writer{out, 0};
    if (ram) {
        // Searched anew in `out`, by the same rule and in the same order as facts_of. When a node
        // is found, add_region_node has already checked that it is honoured and has no child of
        // the new name.
        int reserved = -FDT_ERR_NOTFOUND;
        int child = 0;
        fdt_for_each_subnode(child, out, 0) {
            const std::string name = name_of(out, child);
            if (siminfo_fdt_is_reserved_memory(reinterpret_cast<const unsigned char *>(name.data()),
                                               static_cast<uint32_t>(name.size()))) {
                reserved = child;
                break;
            }
        }
        // The new parent gets the root's cell counts and an empty `ranges`, that is, addresses
        // equal to the root's; without them Linux would ignore the reservation below it.
        if (reserved < 0) {
            reserved = writer.add_node(0, "reserved-memory");
            writer.set_cells(reserved, "#address-cells", {{root_cells[0], 1}});
            writer.set_cells(reserved, "#size-cells", {{root_cells[1], 1}});
            writer.set(reserved, "ranges", {});
        }
        // A honoured /reserved-memory gives its children the root's cells.
        const int entry = writer.add_node(reserved, unit_name(base));
        writer.set_cells(entry, "reg", {{base, root_cells[0]}, {size, root_cells[1]}});
        // A property without a value: its presence alone tells Linux to leave the range out of its
        // own memory mapping.
        writer.set(entry, "no-map", {});
    }
    // Added after the reservation is finished, because libfdt's offsets are positions in the
    // structure block: inserting a node at the root shifts what lies behind it, and `reserved` and
    // `entry` could no longer be used.
    const int region_node = writer.add_node(0, unit_name(base));
    static const char compatible[] = SIMINFO_FDT_COMPATIBLE "\0mmio-sram";
    // The value is a list of two strings, each with its terminating NUL; sizeof counts the one at
    // the end of the literal too.
    writer.set(region_node, "compatible", {compatible, compatible + sizeof compatible});
    writer.set_cells(region_node, "reg", {{base, root_cells[0]}, {size, root_cells[1]}});
    // The SRAM driver's view: one block, the whole region, exported to user
    // space as a file of its bytes.
    writer.set_cells(region_node, "#address-cells", {{1, 1}});
    writer.set_cells(region_node, "#size-cells", {{1, 1}});
    // Maps child address 0 to the region's base over its whole size. For base 0x60000000, size
    // 0x4000 and 2 address cells at the root, the cells are 0, 0, 0x60000000, 0x4000. One cell is
    // enough for the size, which is 32 bits wide.
    writer.set_cells(region_node, "ranges", {{0, 1}, {base, root_cells[0]}, {size, 1}});
    if (node.args != nullptr && !node.args->empty()) {
        const std::string &args = *node.args;
        // The one byte more takes the terminating NUL, which a string property must include.
        writer.set(region_node, "spike,plugin-params",
                   std::vector<unsigned char>(args.c_str(), args.c_str() + args.size() + 1));
    }
    const int block = writer.add_node(region_node, "region@0");
    // Read in this node's one-cell space: offset 0 and the full size, which the parent's `ranges`
    // turns into the CPU's addresses.
    writer.set_cells(block, "reg", {{0, 1}, {size, 1}});
    writer.set(block, "export", {});
    return writer.status;
}

}  // namespace

// The checks run from the bytes, to the root's cells, to the region's place, to /reserved-memory,
// and each later one relies on the earlier. `with_node` holds a usable tree only when this returns
// true.
bool add_region_node(const std::vector<unsigned char> &machine_tree, const std::string &tree_name,
                     const region_node &node, std::vector<unsigned char> &with_node,
                     std::string &error) {
    const uint64_t base = node.base;
    const uint32_t size = node.size;
    const span region{base, size};
    if (size == 0) {
        error =
            "the region is empty (size=0), and a device tree cannot describe an empty "
            "region; give the extension a size, e.g. --args size=0x4000";
        return false;
    }
    // The tree's bytes are judged as the finder judges them, and then as
    // libfdt does (whose check of versions before 17 is not to be trusted).
    const uint32_t length = machine_tree.size() > 0x7FFFFFFFu
                                ? 0x7FFFFFFFu
                                : static_cast<uint32_t>(machine_tree.size());
    uint64_t found_base = 0;
    uint32_t found_size = 0;
    // Negative means the bytes are no tree, 0 a tree without the region, 1 a tree that has it. A
    // refusal is turned into a libfdt error code below so that both judges share one message.
    const int found = siminfo_fdt_find(machine_tree.data(), length, &found_base, &found_size);
    int checked = found < 0 ? -FDT_ERR_BADSTRUCTURE : 0;
    // The version is read only after the finder has accepted the bytes, so the header is known to
    // be there.
    if (checked == 0 && fdt_version(machine_tree.data()) >= 17) {
        checked = fdt_check_full(machine_tree.data(), machine_tree.size());
    }
    if (checked != 0) {
        error = tree_name + " is not a flattened device tree (DTB): " + fdt_strerror(checked) +
                "; dump the machine's tree with its final command line, e.g. "
                "qemu-system-aarch64 -M virt,dumpdtb=virt.dtb ...";
        return false;
    }
    // A working copy in version 17, with room for the node; fdt_pack gives
    // back what is unused, and a longer argument text asks for more.
    // Version 16 bounds no name by the strings block's size, which libfdt's
    // copy keeps to: the block is taken to reach the tree's end.
    std::vector<unsigned char> input = machine_tree;
    if (fdt_version(input.data()) < 17) {
        auto *header = reinterpret_cast<fdt_header *>(input.data());
        // For a total size of 0x1000 and strings at 0xe00 the block is taken as 0x200 bytes.
        // Header fields are big-endian, hence the conversion. The change is made in `input`,
        // leaving the caller's tree untouched.
        header->size_dt_strings =
            cpu_to_fdt32(fdt_totalsize(input.data()) - fdt_off_dt_strings(input.data()));
    }
    std::vector<unsigned char> copy(input.size() + 4096);
    int status = fdt_open_into(input.data(), copy.data(), static_cast<int>(copy.size()));
    if (status != 0) {
        error = "cannot read " + tree_name + ": " + fdt_strerror(status);
        return false;
    }
    // Must stay unedited from here on: facts.reserved is an offset into it, and each attempt at
    // writing starts from it.
    const void *fdt = copy.data();
    const tree_facts facts = facts_of(fdt);
    // Refused only after the walk, since the message needs the path that facts_of finds.
    if (found == 1) {
        error = tree_name + " already describes a siminfo region (" + facts.region_path + ", " +
                describe(span{found_base, found_size}) +
                "); give the tree as the machine dumps it, without the node";
        return false;
    }
    const uint32_t *cells = facts.root_cells;
    if (cells[0] < 1 || cells[0] > 2 || cells[1] < 1 || cells[1] > 2) {
        error = tree_name + "'s root gives addresses in " + std::to_string(cells[0]) +
                " cells and sizes in " + std::to_string(cells[1]) +
                " (#address-cells, #size-cells); the region's node is written in 1 or 2 "
                "cells each";
        return false;
    }
    // The first test also keeps the subtraction from wrapping. At base 0xfffff000 a size of 0x1000
    // just fits, ending at 4 GiB, while 0x2000 does not.
    if (cells[0] == 1 && (base > 0xFFFFFFFFu || size > 0x100000000u - base)) {
        error = "the region at " + describe(region) + " does not fit " + tree_name +
                "'s 32-bit addresses (#address-cells = <1>); move it below 4 GiB with base=";
        return false;
    }
    const std::string name = unit_name(base);
    // libfdt would refuse to add a second node of this name; found here, the clash gets a message
    // that says what to do.
    if (fdt_subnode_offset(fdt, 0, name.c_str()) >= 0) {
        error = tree_name + " already has a node /" + name +
                ", which is not a siminfo region that the tree's reader would take; remove it, or "
                "move the region with base=";
        return false;
    }

    const std::pair<span, std::string> *ram = nullptr;
    for (const auto &memory : facts.memory) {
        // Tested before overlaps, which a contained region also satisfies. With RAM of 0x8000000
        // bytes at 0x40000000, a region of 0x2000 bytes at 0x47fff000 ends at 0x48001000 and is
        // refused. So is one that spans two adjoining ranges, as neither contains it whole.
        if (memory.first.contains(region)) {
            ram = &memory;
        } else if (memory.first.overlaps(region)) {
            error = "the region at " + describe(region) + " runs over the edge of the memory " +
                    memory.second + " (" + describe(memory.first) +
                    "); move it wholly inside RAM or out of it with base=";
            return false;
        }
    }
    // Applies inside RAM too, where the ranges are reservations that the tree already makes.
    for (const auto &taken : facts.taken) {
        if (taken.first.overlaps(region)) {
            error = "the region at " + describe(region) + " overlaps " + taken.second + " at " +
                    describe(taken.first) + "; move it elsewhere with base=";
            return false;
        }
    }
    // A device region may lie outside RAM, because the host provides what is behind it; an image
    // needs memory to be loaded into.
    if (ram == nullptr && node.use == region_use::image) {
        error = "nothing in " + tree_name + " is memory at the region's " + describe(region) +
                ": a loader of images (QEMU's -device loader) drops an image there without a "
                "word, and the guest's first read faults; give the machine RAM there (-m) or "
                "move the region into RAM with base=";
        return false;
    }
    // Needed only for a region in RAM with the node already present; with none, write_node creates
    // one that is honoured.
    if (ram != nullptr && facts.reserved >= 0) {
        const siminfo_fdt_node reserved = node_of(fdt, facts.reserved);
        const siminfo_fdt_value &a = reserved.address_cells;
        const siminfo_fdt_value &s = reserved.size_cells;
        const std::string reserved_path = "/" + name_of(fdt, facts.reserved);
        if (!siminfo_fdt_reserved_honoured(&reserved, cells)) {
            std::string reason;
            // The lengths are tested first, so that the reads of the two counts below stay inside
            // their properties.
            if (a.bytes == nullptr || a.length < 4 || s.bytes == nullptr || s.length < 4) {
                reason = "has no #address-cells or no #size-cells";
            } else if (siminfo_fdt_u32(a.bytes) != cells[0] ||
                       siminfo_fdt_u32(s.bytes) != cells[1]) {
                reason = "gives its children's addresses in " +
                         std::to_string(siminfo_fdt_u32(a.bytes)) + " cells and sizes in " +
                         std::to_string(siminfo_fdt_u32(s.bytes)) + ", where the root gives " +
                         std::to_string(cells[0]) + " and " + std::to_string(cells[1]);
            } else {
                // Reached by elimination: it rests on siminfo_fdt_reserved_honoured asking for
                // nothing beyond the matching cells and `ranges`, and must change along with that
                // rule.
                reason = "has no ranges";
            }
            error = tree_name + "'s " + reserved_path + " " + reason +
                    "; Linux ignores such a node (\"unsupported node format\"), so the region "
                    "would not be kept out of the kernel's RAM: give it #address-cells = <" +
                    std::to_string(cells[0]) + ">, #size-cells = <" + std::to_string(cells[1]) +
                    "> and ranges, or move the region out of RAM with base=";
            return false;
        }
        if (fdt_subnode_offset(fdt, facts.reserved, name.c_str()) >= 0) {
            error = tree_name + " already has a node " + reserved_path + "/" + name +
                    "; remove it, or move the region with base=";
            return false;
        }
    }

    const size_t args_room = node.args != nullptr ? node.args->size() : 0;
    // Each attempt starts from a cleared buffer and the unedited working copy, so nothing of a
    // half-written node remains. The room doubles from 4096 bytes plus the argument text, and only
    // a lack of space is tried again; another error, or a shortage once the room has reached
    // 0x40000000, ends the loop and is reported.
    for (size_t room = 4096 + args_room;; room *= 2) {
        with_node.assign(copy.size() + room, 0);
        status = fdt_open_into(fdt, with_node.data(), static_cast<int>(with_node.size()));
        if (status == 0) {
            status = write_node(with_node.data(), node, cells, ram != nullptr);
        }
        if (status == -FDT_ERR_NOSPACE && room < 0x40000000u) {
            continue;
        }
        if (status == 0) {
            status = fdt_pack(with_node.data());
        }
        break;
    }
    if (status != 0) {
        error = "cannot add the region's node to " + tree_name + ": " + fdt_strerror(status);
        return false;
    }
    // fdt_pack lowers the total size in the header but cannot shrink the vector, so the unused
    // tail is cut off here.
    with_node.resize(fdt_totalsize(with_node.data()));
    return true;
}

#endif

}  // namespace siminfo_tool
