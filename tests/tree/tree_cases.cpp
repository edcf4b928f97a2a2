/*
 * Builds a list of small device trees, each with the outcome expected of a search for the region
 * node: its path, base and size, or nothing found. The trees are written by nested callbacks that
 * take the tree under construction as a void pointer, and come back as finished bytes. Two helpers
 * then patch the header of such finished bytes to get layouts that the builder itself does not
 * give. Within a callback the order of calls is the order in the tree, and many cases depend on
 * it: properties go before children, and the first of two equal names counts.
 */
#include "tree_cases.h"

#include "fdt_builder.h"

#include <libfdt.h>

#include <cstring>
#include <initializer_list>

namespace siminfo_test {
namespace {

using namespace siminfo_test::fdt;

// A std::string, so that cases can join further strings to it. It has to be constructed before
// tree_cases() runs, which matters to a caller that is itself a static initialiser.
const std::string region_compatible("siminfo,region");

// A property of exactly these bytes.
void raw(void *fdt, const char *name, const std::string &bytes) {
    // The length comes from the string's size, so embedded NULs are kept and no NUL is added. On
    // failure ASSERT_EQ returns from this function only: the test is marked failed, but the
    // callback that called it goes on.
    ASSERT_EQ(fdt_property(fdt, name, bytes.data(), static_cast<int>(bytes.size())), 0);
}

// A region node as the binding gives it: the compatible, then `reg` in the
// parent's cells.
void region_node(void *fdt, const char *name, std::initializer_list<uint32_t> reg) {
    // Copying an initializer_list does not copy its numbers. They live until the caller's full
    // expression ends, so the callback has to run before node returns.
    node(fdt, name, [reg](void *n) {
        text(n, "compatible", region_compatible);
        cells(n, "reg", reg);
    });
}

// A /reserved-memory in the root's cells of 1 and 1, as the kernel honours
// it, holding what `inside` writes.
void reserved_memory(void *fdt, const char *name, const body &inside) {
    node(fdt, name, [&](void *r) {
        // Cells and ranges are written before `inside` runs, because `inside` may add child nodes,
        // and a property after a child would no longer count as this node's.
        root_cells(r, 1, 1);
        cells(r, "ranges", {});
        inside(r);
    });
}

void some_device(void *fdt) {
    node(fdt, "serial@9000000", [](void *f) {
        text(f, "compatible", "arm,pl011");
        // Four cells are one range under a root of 2 and 2. Under a root of 1 and 1 the same four
        // read as two ranges.
        cells(f, "reg", {0, 0x9000000, 0, 0x1000});
    });
}

// The tree with one byte more before its structure block, which is so no
// longer aligned in the tree: libfdt aligns tokens to the block's start.
std::vector<uint8_t> structure_moved_by_a_byte(std::vector<uint8_t> bytes) {
    // `header` points into `bytes`, and the insert below may move the buffer, so the fields are
    // all changed first. The header is big-endian, hence the conversions around each sum.
    auto *header = reinterpret_cast<fdt_header *>(bytes.data());
    const uint32_t structure = fdt32_to_cpu(header->off_dt_struct);
    header->off_dt_struct = cpu_to_fdt32(structure + 1);
    // The strings block lies behind the structure block, so it moves by the same byte, and the
    // total grows by one. What lies before the structure block stays where it is.
    header->off_dt_strings = cpu_to_fdt32(fdt32_to_cpu(header->off_dt_strings) + 1);
    header->totalsize = cpu_to_fdt32(fdt32_to_cpu(header->totalsize) + 1);
    bytes.insert(bytes.begin() + structure, 0xA5);
    return bytes;
}

// The tree as version 16, whose header does not bound its names by the
// strings block's size: that size is given as 1.
std::vector<uint8_t> as_version_16_with_short_strings(std::vector<uint8_t> bytes) {
    auto *header = reinterpret_cast<fdt_header *>(bytes.data());
    header->version = cpu_to_fdt32(16);
    // The last compatible version may not be above the version itself, so both are set. Only
    // header fields change here; the names stay in place behind the stated size of 1.
    header->last_comp_version = cpu_to_fdt32(16);
    header->size_dt_strings = cpu_to_fdt32(1);
    return bytes;
}

tree_case none(const char *what, std::vector<uint8_t> bytes) {
    // The path, base and size are mere fillers here, since the false before them says that no
    // region is expected.
    return {what, std::move(bytes), false, "", 0, 0};
}

}  // namespace

// Returns a fresh list on each call. The order of the cases carries no meaning, as each has a tree
// of its own; `found` adds a case that expects a region and none() makes one that does not.
std::vector<tree_case> tree_cases() {
    std::vector<tree_case> cases;
    const auto found = [&](const char *what, std::vector<uint8_t> bytes, const char *path,
                           uint64_t base, uint32_t size) {
        cases.push_back({what, std::move(bytes), true, path, base, size});
    };

    // Where the binding puts the node.
    found("the node at the root, two cells each", tree([](void *f) {
              root_cells(f, 2, 2);
              some_device(f);
              node(f, "siminfo@f0000000", [](void *n) {
                  // The count of 10 covers the leading NUL and the nine letters of mmio-sram.
                  // Without it the literal would end at its first byte and the second string would
                  // be lost.
                  text(n, "compatible", region_compatible + std::string("\0mmio-sram", 10));
                  cells(n, "reg", {0, 0xF0000000, 0, 0x4000});
              });
          }),
          "/siminfo@f0000000", 0xF0000000, 0x4000);
    found("one cell each (32-bit arm)", tree([](void *f) {
              root_cells(f, 1, 1);
              region_node(f, "siminfo@60000000", {0x60000000, 0x1000});
          }),
          "/siminfo@60000000", 0x60000000, 0x1000);
    found("an address above 4 GiB", tree([](void *f) {
              root_cells(f, 2, 1);
              // Two address cells and one size cell: the base is 1 << 32 | 0 = 0x100000000, and
              // 0x4000 is the size.
              region_node(f, "siminfo@100000000", {1, 0, 0x4000});
          }),
          "/siminfo@100000000", 0x100000000u, 0x4000);
    found("under /reserved-memory, in the root's cells", tree([](void *f) {
              root_cells(f, 2, 2);
              node(f, "reserved-memory", [](void *r) {
                  root_cells(r, 2, 2);
                  cells(r, "ranges", {});
                  // A sibling with a valid reg but another compatible comes first, so taking the
                  // first child would give the wrong node.
                  node(r, "other@50000000", [](void *o) {
                      cells(o, "reg", {0, 0x50000000, 0, 0x1000});
                      text(o, "compatible", "shared-dma-pool");
                  });
                  node(r, "siminfo@60000000", [](void *n) {
                      cells(n, "reg", {0, 0x60000000, 0, 0x4000});
                      // A property without a value between the reg and the compatible; it must not
                      // disturb the reading of either.
                      cells(n, "no-map", {});
                      text(n, "compatible", region_compatible);
                  });
              });
          }),
          "/reserved-memory/siminfo@60000000", 0x60000000, 0x4000);
    found("under /reserved-memory@0, a unit address", tree([](void *f) {
              root_cells(f, 1, 1);
              // The unit address stays in the expected path, so the node is to be recognised by
              // its name before the @ but reported by its full name.
              reserved_memory(f, "reserved-memory@0", [](void *r) {
                  region_node(r, "siminfo@60000000", {0x60000000, 0x2000});
              });
          }),
          "/reserved-memory@0/siminfo@60000000", 0x60000000, 0x2000);

    // The kernel's defaults and its reading of cells.
    found("no cells at the root: the kernel's 1 and 1", tree([](void *f) {
              region_node(f, "siminfo@f0000000", {0xF0000000, 0x4000});
          }),
          "/siminfo@f0000000", 0xF0000000, 0x4000);
    // With 1 and 1 a range takes two cells, and three cells are not a whole number of ranges.
    // Reading just the first two would give base 0 and size 0xF0000000.
    cases.push_back(
        none("no cells at the root: a reg in the format's 2 and 1 is no range", tree([](void *f) {
                 region_node(f, "siminfo@f0000000", {0, 0xF0000000, 0x4000});
             })));
    found("#address-cells twice at the root: the first counts", tree([](void *f) {
              cells(f, "#address-cells", {2});
              cells(f, "#address-cells", {1});
              cells(f, "#size-cells", {1});
              // Three cells fit only the first value: 2 for the address and 1 for the size. With
              // the second value a range would take two cells and the reg would not divide.
              region_node(f, "siminfo@60000000", {0, 0x60000000, 0x1000});
          }),
          "/siminfo@60000000", 0x60000000, 0x1000);
    found("#address-cells of two cells: its first", tree([](void *f) {
              // Eight bytes, of which the first four give 1. The reg of two cells fits that 1 plus
              // the size's 1.
              cells(f, "#address-cells", {1, 0});
              cells(f, "#size-cells", {1});
              region_node(f, "siminfo@60000000", {0x60000000, 0x1000});
          }),
          "/siminfo@60000000", 0x60000000, 0x1000);
    found("#address-cells shorter than a cell: the default", tree([](void *f) {
              // Two bytes that would make 2 as a 16-bit number. The default of 1 is expected
              // instead, and the reg's two cells fit only that.
              raw(f, "#address-cells", std::string("\0\2", 2));
              cells(f, "#size-cells", {1});
              region_node(f, "siminfo@60000000", {0x60000000, 0x1000});
          }),
          "/siminfo@60000000", 0x60000000, 0x1000);

    // /reserved-memory as the kernel honours it, or ignores it.
    cases.push_back(
        none("/reserved-memory in other cells than the root's: ignored", tree([](void *f) {
                 root_cells(f, 1, 1);
                 node(f, "reserved-memory", [](void *r) {
                     root_cells(r, 2, 2);
                     cells(r, "ranges", {});
                     // The reg is well formed in its parent's 2 and 2, so it is the difference
                     // from the root's 1 and 1 that rules the node out.
                     region_node(r, "siminfo@60000000", {0, 0x60000000, 0, 0x2000});
                 });
             })));
    // Apart from the absent ranges this node matches what reserved_memory writes, so nothing else
    // can explain the result.
    cases.push_back(none("/reserved-memory without ranges: ignored", tree([](void *f) {
                             root_cells(f, 1, 1);
                             node(f, "reserved-memory", [](void *r) {
                                 root_cells(r, 1, 1);
                                 region_node(r, "siminfo@60000000", {0x60000000, 0x2000});
                             });
                         })));
    // The default for the absent property would be 1, the same as the root's. The case shows that
    // the property must be there and that the default does not stand in for it.
    cases.push_back(none("/reserved-memory without #size-cells: ignored", tree([](void *f) {
                             root_cells(f, 1, 1);
                             node(f, "reserved-memory", [](void *r) {
                                 cells(r, "#address-cells", {1});
                                 cells(r, "ranges", {});
                                 region_node(r, "siminfo@60000000", {0x60000000, 0x2000});
                             });
                         })));
    cases.push_back(none("a second reserved-memory node is not /reserved-memory", tree([](void *f) {
                             root_cells(f, 1, 1);
                             // This one takes the place of /reserved-memory and is empty. The
                             // second is complete and holds a good region, yet its children are
                             // not searched.
                             reserved_memory(f, "reserved-memory@0", [](void *) {});
                             reserved_memory(f, "reserved-memory@1", [](void *r) {
                                 region_node(r, "siminfo@60000000", {0x60000000, 0x2000});
                             });
                         })));
    cases.push_back(none("a disabled node under /reserved-memory", tree([](void *f) {
                             root_cells(f, 1, 1);
                             reserved_memory(f, "reserved-memory", [](void *r) {
                                 node(r, "siminfo@60000000", [](void *n) {
                                     text(n, "compatible", region_compatible);
                                     // The status is checked for children of /reserved-memory as
                                     // it is for the root's; the reg and compatible here would
                                     // otherwise match.
                                     text(n, "status", "disabled");
                                     cells(n, "reg", {0x60000000, 0x2000});
                                 });
                             });
                         })));

    // Status.
    found("a disabled node is passed over for the next", tree([](void *f) {
              root_cells(f, 1, 1);
              node(f, "siminfo@50000000", [](void *n) {
                  text(n, "compatible", region_compatible);
                  text(n, "status", "disabled");
                  cells(n, "reg", {0x50000000, 0x1000});
              });
              node(f, "siminfo@60000000", [](void *n) {
                  // The status comes before the compatible here and after it in the disabled node,
                  // so the order of different properties must not matter.
                  text(n, "status", "okay");
                  text(n, "compatible", region_compatible);
                  cells(n, "reg", {0x60000000, 0x2000});
              });
          }),
          "/siminfo@60000000", 0x60000000, 0x2000);
    // Writes the status through raw, so each case decides for itself whether a closing NUL is
    // there. The outer callback holds its own copy of the string, which the inner one refers to.
    const auto with_status = [](const std::string &status) {
        return tree([status](void *f) {
            root_cells(f, 1, 1);
            node(f, "siminfo@60000000", [&](void *n) {
                text(n, "compatible", region_compatible);
                raw(n, "status", status);
                cells(n, "reg", {0x60000000, 0x2000});
            });
        });
    };
    cases.push_back(none("an empty status is not okay", with_status("")));
    // The count of 3 takes in the literal's closing NUL, the usual form of a string property.
    found("a status of \"ok\"", with_status(std::string("ok", 3)), "/siminfo@60000000", 0x60000000,
          0x2000);
    // Ten bytes: okay and its NUL, then junk and its NUL. Only what comes before the first NUL is
    // compared.
    found("a status whose first string is okay", with_status(std::string("okay\0junk", 10)),
          "/siminfo@60000000", 0x60000000, 0x2000);
    // Exactly four bytes. The reader has to go by the property's length, as there is no NUL to
    // stop at.
    found("a status of okay without its NUL", with_status("okay"), "/siminfo@60000000", 0x60000000,
          0x2000);
    // 309 bytes in all: 8 letters, 300 spaces and a NUL. A reader that takes in only the start of
    // a long value must still not come to okay.
    cases.push_back(none("a status of disabled and 300 spaces",
                         with_status("disabled" + std::string(300, ' ') + std::string(1, '\0'))));
    // Begins with okay but goes on, so a comparison of the first four bytes alone would wrongly
    // accept it.
    cases.push_back(none("a status of \"okay-ish\"", with_status(std::string("okay-ish", 9))));

    // Of two properties of a name, the first counts.
    found("two statuses, okay first", tree([](void *f) {
              root_cells(f, 1, 1);
              node(f, "siminfo@60000000", [](void *n) {
                  text(n, "compatible", region_compatible);
                  text(n, "status", "okay");
                  // lay_out_tree would put this second one in a file named status#1, so that a
                  // reader of `status` sees okay.
                  text(n, "status", "disabled");
                  cells(n, "reg", {0x60000000, 0x2000});
              });
          }),
          "/siminfo@60000000", 0x60000000, 0x2000);
    cases.push_back(none("two statuses, disabled first", tree([](void *f) {
                             root_cells(f, 1, 1);
                             node(f, "siminfo@60000000", [](void *n) {
                                 text(n, "compatible", region_compatible);
                                 text(n, "status", "disabled");
                                 text(n, "status", "okay");
                                 cells(n, "reg", {0x60000000, 0x2000});
                             });
                         })));
    // The first compatible names another device, and the second is not consulted even though it
    // would match.
    cases.push_back(none("two compatibles, the region's second", tree([](void *f) {
                             root_cells(f, 1, 1);
                             node(f, "siminfo@60000000", [](void *n) {
                                 text(n, "compatible", "other");
                                 text(n, "compatible", region_compatible);
                                 cells(n, "reg", {0x60000000, 0x2000});
                             });
                         })));
    found("two regs: the first", tree([](void *f) {
              root_cells(f, 1, 1);
              node(f, "siminfo@60000000", [](void *n) {
                  text(n, "compatible", region_compatible);
                  cells(n, "reg", {0x60000000, 0x2000});
                  // The two are not joined into one reg of two ranges either, which would rule the
                  // node out; the second is left aside as a whole.
                  cells(n, "reg", {0x70000000, 0x3000});
              });
          }),
          "/siminfo@60000000", 0x60000000, 0x2000);

    // Compatible.
    std::string long_list;
    // Ten entries of 16 bytes and thirty of 17, each with its NUL, put 670 bytes before the
    // region's own name. A reader with a short buffer would not get that far.
    for (int i = 0; i < 40; ++i) {
        long_list += "vendor,device-" + std::to_string(i) + std::string(1, '\0');
    }
    long_list += region_compatible;
    // The callbacks refer to long_list instead of copying it, so it has to outlive the call to
    // tree.
    found("the compatible at the end of a list of 600 bytes", tree([&](void *f) {
              root_cells(f, 1, 1);
              node(f, "siminfo@60000000", [&](void *n) {
                  text(n, "compatible", long_list);
                  cells(n, "reg", {0x60000000, 0x2000});
              });
          }),
          "/siminfo@60000000", 0x60000000, 0x2000);
    cases.push_back(none("a compatible that only begins like it", tree([](void *f) {
                             root_cells(f, 1, 1);
                             node(f, "siminfo@60000000", [](void *n) {
                                 // The region's name is a true prefix of this one, so the
                                 // comparison must cover the whole string up to its end.
                                 text(n, "compatible", "siminfo,region-v2");
                                 cells(n, "reg", {0x60000000, 0x4000});
                             });
                         })));

    // Which node, and which properties.
    found("a node with children is judged by its own properties", tree([](void *f) {
              root_cells(f, 1, 1);
              node(f, "siminfo@60000000", [](void *n) {
                  text(n, "compatible", region_compatible + std::string("\0mmio-sram", 10));
                  cells(n, "reg", {0x60000000, 0x4000});
                  // These cells are for the children. The node's own reg above is read in the
                  // root's cells, which happen to be the same.
                  root_cells(n, 1, 1);
                  node(n, "region@0", [](void *b) {
                      cells(b, "reg", {0, 0x4000});
                      // The child's compatible and reg must not replace those of its parent,
                      // although they come later in the tree.
                      text(b, "compatible", "other");
                  });
              });
          }),
          "/siminfo@60000000", 0x60000000, 0x4000);
    found("a /reserved-memory that is the region comes before its children", tree([](void *f) {
              root_cells(f, 1, 1);
              reserved_memory(f, "reserved-memory", [](void *r) {
                  // The node is both a region and a holder of regions. It comes before its child
                  // in the tree, so its own reg is the answer.
                  text(r, "compatible", region_compatible);
                  cells(r, "reg", {0x50000000, 0x1000});
                  region_node(r, "siminfo@60000000", {0x60000000, 0x2000});
              });
          }),
          "/reserved-memory", 0x50000000, 0x1000);
    found("a /reserved-memory that is the region, with other children", tree([](void *f) {
              root_cells(f, 1, 1);
              node(f, "reserved-memory", [](void *r) {
                  text(r, "compatible", region_compatible);
                  cells(r, "reg", {0x50000000, 0x1000});
                  // With a child that does not match, the search must still come back with the
                  // parent.
                  node(r, "pool", [](void *n) { text(n, "compatible", "other"); });
              });
          }),
          "/reserved-memory", 0x50000000, 0x1000);
    found("properties after a child are not the node's", tree([](void *f) {
              root_cells(f, 1, 1);
              node(f, "siminfo@50000000", [](void *n) {
                  cells(n, "reg", {0x50000000, 0x1000});
                  node(n, "region@0", [](void *) {});
                  // Comes after the child region@0, so siminfo@50000000 counts as having no
                  // compatible and is passed over.
                  text(n, "compatible", region_compatible);
              });
              // Also after a child, this time of the root. If it counted, the next reg would need
              // three cells; with the 1 given first, its two cells are one range.
              cells(f, "#address-cells", {2});
              region_node(f, "siminfo@60000000", {0x60000000, 0x2000});
          }),
          "/siminfo@60000000", 0x60000000, 0x2000);
    found("two regions: the first in the tree's order", tree([](void *f) {
              root_cells(f, 1, 1);
              region_node(f, "siminfo@60000000", {0x60000000, 0x2000});
              region_node(f, "siminfo@f0000000", {0xF0000000, 0x4000});
          }),
          "/siminfo@60000000", 0x60000000, 0x2000);
    // The same two nodes as before, swapped. Together the cases show that the place in the tree
    // decides, and not the lower address or the name.
    found("two regions, in the other order", tree([](void *f) {
              root_cells(f, 1, 1);
              region_node(f, "siminfo@f0000000", {0xF0000000, 0x4000});
              region_node(f, "siminfo@60000000", {0x60000000, 0x2000});
          }),
          "/siminfo@f0000000", 0xF0000000, 0x4000);
    // /reserved-memory gets no precedence: the root's child that comes earlier wins over the one
    // inside it.
    found("a root node before /reserved-memory's child", tree([](void *f) {
              root_cells(f, 1, 1);
              region_node(f, "siminfo@f0000000", {0xF0000000, 0x4000});
              reserved_memory(f, "reserved-memory", [](void *r) {
                  region_node(r, "siminfo@60000000", {0x60000000, 0x2000});
              });
          }),
          "/siminfo@f0000000", 0xF0000000, 0x4000);
    // The reverse of the case before: a search that went through all the root's children first and
    // entered /reserved-memory afterwards would give siminfo@f0000000.
    found("/reserved-memory's child before a later root node", tree([](void *f) {
              root_cells(f, 1, 1);
              reserved_memory(f, "reserved-memory", [](void *r) {
                  region_node(r, "siminfo@60000000", {0x60000000, 0x2000});
              });
              region_node(f, "siminfo@f0000000", {0xF0000000, 0x4000});
          }),
          "/reserved-memory/siminfo@60000000", 0x60000000, 0x2000);
    cases.push_back(none("no node", tree([](void *f) {
                             root_cells(f, 2, 2);
                             some_device(f);
                         })));
    // The soc node has the root's cells and an empty ranges, so the address would be usable. The
    // depth alone rules the node out, as /reserved-memory is the one parent below the root whose
    // children count.
    cases.push_back(none("a node deeper than the root's children", tree([](void *f) {
                             root_cells(f, 1, 1);
                             node(f, "soc", [](void *s) {
                                 root_cells(s, 1, 1);
                                 cells(s, "ranges", {});
                                 region_node(s, "siminfo@60000000", {0x60000000, 0x4000});
                             });
                         })));
    cases.push_back(none("a reg of two ranges, or of size 0", tree([](void *f) {
                             root_cells(f, 1, 1);
                             // Four cells at two a range make two ranges, and the first is not
                             // taken on its own. Neither this node nor the next one qualifies, so
                             // the search ends with nothing.
                             region_node(f, "siminfo@1", {0x60000000, 0x4000, 0x70000000, 0x4000});
                             region_node(f, "siminfo@2", {0x60000000, 0});
                         })));
    cases.push_back(none("a size beyond 32 bits", tree([](void *f) {
                             root_cells(f, 2, 2);
                             // The size is 1 << 32, one more than 32 bits can hold. Cut to 32 bits
                             // it would be 0, so the node is refused rather than reported with a
                             // wrong size.
                             region_node(f, "siminfo@100000000", {1, 0, 1, 0});
                         })));

    // Trees laid out unusually.
    found("a structure block at an odd offset", structure_moved_by_a_byte(tree([](void *f) {
              // An ordinary tree that would be found anyway, so only the moved block is put to the
              // test: a reader that loads whole words from it cannot count on their alignment.
              root_cells(f, 1, 1);
              region_node(f, "siminfo@60000000", {0x60000000, 0x2000});
          })),
          "/siminfo@60000000", 0x60000000, 0x2000);
    // A reader that held to the stated size of 1 would not get at the names of the properties, and
    // so would miss the node.
    found("version 16, its names past the strings block's size",
          as_version_16_with_short_strings(tree([](void *f) {
              root_cells(f, 1, 1);
              region_node(f, "siminfo@60000000", {0x60000000, 0x2000});
          })),
          "/siminfo@60000000", 0x60000000, 0x2000);
    cases.push_back(
        none("version 16 without the node", as_version_16_with_short_strings(tree([](void *f) {
                 root_cells(f, 1, 1);
                 // The counterpart of the case above: with the names readable, a tree that holds
                 // only another device must still give nothing.
                 some_device(f);
             }))));
    return cases;
}

}  // namespace siminfo_test
