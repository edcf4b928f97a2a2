// siminfo-host --dtb, run as a process on trees that libfdt writes here:
// the tree it writes holds the region's node where the binding puts it, the
// header's search finds the same base and size in it, and every refusal is
// one sentence with exit status 10 and no file written.
#include "exit_status.h"
#include "fdt_builder.h"
#include "run_tool.h"
#include "siminfo_reader.h"
#include "test_host.h"

#include <libfdt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

using namespace siminfo_test;
using namespace siminfo_tool;  // the exit statuses

namespace {

using namespace siminfo_test::fdt;

// The tree's bytes as the file the tool reads.
std::string tree_file(const body &root) {
    // A DTB holds many zero bytes, the first of them already in its header, so the copy goes by
    // iterators; a conversion from a C string would end there.
    const std::vector<uint8_t> bytes = tree(root);
    return std::string(bytes.begin(), bytes.end());
}

// A machine in the shape of aarch64 virt (fdt_builder.h), and a bus whose
// child sits at 0xc000000 through its ranges.
std::string virt_like(
    uint32_t ram_gib, const body &more = [](void *) {}) {
    const std::vector<uint8_t> bytes = virt_like_tree(ram_gib, [&](void *f) {
        node(f, "platform-bus@c000000", [](void *b) {
            text(b, "compatible", "simple-bus");
            cells(b, "#address-cells", {1});
            cells(b, "#size-cells", {1});
            // One cell of bus address (0), two cells of root address (0, 0xc000000), one cell of
            // length (0x2000000). The child's reg 0x1000 therefore lies at 0xc000000 + 0x1000 =
            // 0xc001000, and its 0x100 bytes end at 0xc0010ff, the range that a refusal below must
            // name.
            cells(b, "ranges", {0, 0, 0xc000000, 0x2000000});
            node(b, "device@1000", [](void *d) { cells(d, "reg", {0x1000, 0x100}); });
        });
        more(f);
    });
    return std::string(bytes.begin(), bytes.end());
}

// A file that cannot be opened reads as an empty string, so a test sees it as wrong content.
std::string file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives a test its own subfolder, so that other files under temp_dir(), such as the child's caught
// output, stay out of a folder listing. run() overwrites in.dtb but leaves an earlier out.dtb in
// place, which matters to a test that checks for its absence.
class Dtb : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = temp_dir() + "/dtb";
        std::filesystem::create_directory(dir_);
    }
    std::string path(const char *name) const { return dir_ + "/" + name; }

    // Runs the tool on `machine_tree` with `args` and --dtb/--dtb-output.
    tool_run run(const std::string &machine_tree, std::vector<std::string> args) {
        // The stream is a temporary: it is destroyed at the end of this statement, which flushes
        // and closes the file before the tool opens it.
        std::ofstream(path("in.dtb"), std::ios::binary) << machine_tree;
        args.insert(args.end(), {"--dtb", path("in.dtb"), "--dtb-output", path("out.dtb")});
        return run_tool(args);
    }

    std::string dir_;
};

// Reads a property of the written tree as a list of 32-bit cells.
std::vector<uint32_t> cells_of(const std::string &fdt, const char *node_path, const char *name) {
    // An absent node gives a negative offset, which fdt_getprop() answers with null; an absent
    // node, an absent property and an empty one all come back as an empty list.
    const int node = fdt_path_offset(fdt.data(), node_path);
    int length = 0;
    const auto *value = static_cast<const fdt32_t *>(fdt_getprop(fdt.data(), node, name, &length));
    std::vector<uint32_t> values;
    // length is in bytes: 16 bytes give four cells. When the property is absent, value is null and
    // length holds a negative libfdt error code, so the loop does not run.
    for (int i = 0; value != nullptr && i < length / 4; ++i) {
        values.push_back(fdt32_to_cpu(value[i]));
    }
    return values;
}

// Tells an empty property such as no-map or ranges from a missing one, which cells_of() cannot do.
// A missing node counts as a missing property.
bool has_property(const std::string &fdt, const char *node_path, const char *name) {
    const int node = fdt_path_offset(fdt.data(), node_path);
    return node >= 0 && fdt_getprop(fdt.data(), node, name, nullptr) != nullptr;
}

// RAM starts at 0x40000000, so 4 GiB of it reach 0x13fffffff and the default base 0xf0000000 falls
// inside. That is why an image can be written and a reservation is needed.
TEST_F(Dtb, RegionInRamGetsItsNodeAndANoMapReservation) {
    const tool_run result =
        run(virt_like(4), {"--args", "size=0x4000", "--format", "raw", "--output", path("r.bin")});
    ASSERT_EQ(result.status, exit_ok) << result.err;
    const std::string out = file_bytes(path("out.dtb"));
    ASSERT_EQ(fdt_check_full(out.data(), out.size()), 0);
    EXPECT_EQ(file_bytes(path("r.bin")).size(), 0x4000u);

    // The node at the root, in the root's cells, with the SRAM driver's view.
    EXPECT_EQ(cells_of(out, "/siminfo@f0000000", "reg"),
              (std::vector<uint32_t>{0, 0xF0000000, 0, 0x4000}));
    EXPECT_EQ(fdt_node_check_compatible(
                  out.data(), fdt_path_offset(out.data(), "/siminfo@f0000000"), "mmio-sram"),
              0);
    // The node's children use one address cell and one size cell: child address 0 maps to the
    // two-cell root address 0xf0000000 for 0x4000 bytes, so region@0 covers the whole region.
    EXPECT_EQ(cells_of(out, "/siminfo@f0000000", "ranges"),
              (std::vector<uint32_t>{0, 0, 0xF0000000, 0x4000}));
    EXPECT_EQ(cells_of(out, "/siminfo@f0000000/region@0", "reg"),
              (std::vector<uint32_t>{0, 0x4000}));
    EXPECT_TRUE(has_property(out, "/siminfo@f0000000/region@0", "export"));
    // Inside RAM: kept out of the kernel's memory.
    EXPECT_EQ(cells_of(out, "/reserved-memory/siminfo@f0000000", "reg"),
              (std::vector<uint32_t>{0, 0xF0000000, 0, 0x4000}));
    EXPECT_TRUE(has_property(out, "/reserved-memory/siminfo@f0000000", "no-map"));
    EXPECT_TRUE(has_property(out, "/reserved-memory", "ranges"));
    // What was there stays.
    EXPECT_EQ(cells_of(out, "/pl011@9000000", "reg"),
              (std::vector<uint32_t>{0, 0x9000000, 0, 0x1000}));

    // Target software finds the region in it.
    uint64_t base = 0;
    uint32_t size = 0;
    EXPECT_EQ(siminfo_fdt_find(out.data(), static_cast<uint32_t>(out.size()), &base, &size), 1);
    EXPECT_EQ(base, 0xF0000000u);
    EXPECT_EQ(size, 0x4000u);
}

// One GiB of RAM spans 0x40000000-0x7fffffff, so 0x20000000 lies below it.
TEST_F(Dtb, DeviceOutsideRamGetsItsNodeOnly) {
    // No image is written: the region is a device that a simulator maps.
    const tool_run result = run(virt_like(1), {"--args", "base=0x20000000,size=0x1000"});
    ASSERT_EQ(result.status, exit_ok) << result.err;
    const std::string out = file_bytes(path("out.dtb"));
    EXPECT_EQ(cells_of(out, "/siminfo@20000000", "reg"),
              (std::vector<uint32_t>{0, 0x20000000, 0, 0x1000}));
    // A negative offset means that the node is absent: with no RAM under the region there is
    // nothing to keep the kernel out of.
    EXPECT_LT(fdt_path_offset(out.data(), "/reserved-memory"), 0);
    uint64_t base = 0;
    uint32_t size = 0;
    EXPECT_EQ(siminfo_fdt_find(out.data(), static_cast<uint32_t>(out.size()), &base, &size), 1);
    EXPECT_EQ(base, 0x20000000u);
    EXPECT_EQ(size, 0x1000u);
}

// The root uses one cell each for addresses and sizes, so a reg is a plain pair. The region at
// 0x60000000 lies in RAM and clear of the pool, which ends at 0x500fffff.
TEST_F(Dtb, ReservationGoesIntoAnExistingReservedMemory) {
    const std::string machine = tree_file([](void *f) {
        cells(f, "#address-cells", {1});
        cells(f, "#size-cells", {1});
        node(f, "memory@40000000", [](void *m) {
            text(m, "device_type", "memory");
            cells(m, "reg", {0x40000000, 0x40000000});
        });
        // This node has what the tool asks of a /reserved-memory it adds to: the root's cell
        // counts and a ranges property. Refusals below take these away.
        node(f, "reserved-memory", [](void *r) {
            cells(r, "#address-cells", {1});
            cells(r, "#size-cells", {1});
            cells(r, "ranges", {});
            node(r, "pool@50000000", [](void *p) { cells(p, "reg", {0x50000000, 0x100000}); });
        });
    });
    const tool_run result =
        run(machine, {"--args", "base=0x60000000", "--format", "raw", "--output", path("r.bin")});
    ASSERT_EQ(result.status, exit_ok) << result.err;
    const std::string out = file_bytes(path("out.dtb"));
    EXPECT_EQ(cells_of(out, "/siminfo@60000000", "reg"),
              (std::vector<uint32_t>{0x60000000, 0x4000}));
    EXPECT_EQ(cells_of(out, "/reserved-memory/siminfo@60000000", "reg"),
              (std::vector<uint32_t>{0x60000000, 0x4000}));
    EXPECT_EQ(cells_of(out, "/reserved-memory/pool@50000000", "reg"),
              (std::vector<uint32_t>{0x50000000, 0x100000}));
}

// An argument text longer than the room libfdt's copy starts with.
TEST_F(Dtb, ALongArgumentTextGoesIntoTheNode) {
    // The text is 17 + 6000 = 6017 characters long.
    const std::string args = "size=0x4000,note=" + std::string(6000, 'x');
    const tool_run result = run(virt_like(1), {"--args", args});
    ASSERT_EQ(result.status, exit_ok) << result.err;
    const std::string out = file_bytes(path("out.dtb"));
    // The offset needs no check of its own: a missing node makes fdt_getprop() return null, and
    // the ASSERT stops the test before params is read.
    const int node = fdt_path_offset(out.data(), "/siminfo@f0000000");
    int length = 0;
    const auto *params =
        static_cast<const char *>(fdt_getprop(out.data(), node, "spike,plugin-params", &length));
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(std::string(params), args);
}

TEST_F(Dtb, RefusalsAreOneSentenceAndWriteNothing) {
    const std::string with_node = virt_like(4, [](void *f) {
        node(f, "siminfo@f0000000", [](void *n) {
            text(n, "compatible", "siminfo,region");
            cells(n, "reg", {0, 0xF0000000, 0, 0x4000});
        });
    });
    const std::string one_cell = tree_file([](void *f) {
        cells(f, "#address-cells", {1});
        cells(f, "#size-cells", {1});
    });
    const std::vector<std::string> raw = {"--format", "raw", "--output", path("r.bin")};
    struct refusal {
        const char *what;
        std::string machine;
        std::vector<std::string> args;
        std::string says;
    };
    // A 32-bit machine with 1 GiB of RAM at 0x40000000, plus what the callback adds. The callback
    // has run by the time tree_file() returns, so capturing by reference holds.
    const auto root_with = [](const body &more) {
        return tree_file([&](void *f) {
            cells(f, "#address-cells", {1});
            cells(f, "#size-cells", {1});
            node(f, "memory@40000000", [](void *m) {
                text(m, "device_type", "memory");
                cells(m, "reg", {0x40000000, 0x40000000});
            });
            more(f);
        });
    };
    const auto reserved_with = [&](const body &inside) {
        return root_with([&](void *f) { node(f, "reserved-memory", inside); });
    };
    // The base lies in root_with()'s RAM, so these cases are refused for the node under test and
    // not for a lack of memory.
    const std::vector<std::string> in_ram = {"--args", "base=0x60000000", "--format",
                                             "raw",    "--output",        path("r.bin")};
    // Ranges in the messages include their last byte: 0xf0000000 with 0x4000 bytes ends at
    // 0xf0003fff. In the case at the edge of RAM, 0x7fffc000 plus 0x8000 is 0x80004000, so the
    // first half lies in RAM and the second half past its last byte, 0x7fffffff.
    const refusal cases[] = {
        {"an image where the tree has no memory", virt_like(1), raw,
         "nothing in " + path("in.dtb") + " is memory at the region's 0xf0000000-0xf0003fff"},
        {"an image in a disabled memory node",
         root_with([](void *f) {
             // This node would span 0x80000000-0xbfffffff and hold the region at 0x90000000, but
             // its status is disabled, so it must not count as memory.
             node(f, "memory@80000000", [](void *m) {
                 text(m, "device_type", "memory");
                 text(m, "status", "disabled");
                 cells(m, "reg", {0x80000000, 0x40000000});
             });
         }),
         {"--args", "base=0x90000000", "--format", "raw", "--output", path("r.bin")},
         "is memory at the region's 0x90000000-0x90003fff"},
        {"the UART's registers",
         virt_like(4),
         {"--args", "base=0x9000000"},
         "overlaps /pl011@9000000 at 0x9000000-0x9000fff"},
        {"a device behind a bus's ranges",
         virt_like(4),
         {"--args", "base=0xc001000,size=0x100"},
         "overlaps /platform-bus@c000000/device@1000 at 0xc001000-0xc0010ff"},
        {"the edge of RAM",
         virt_like(1),
         {"--args", "base=0x7fffc000,size=0x8000"},
         "runs over the edge of the memory /memory@40000000 (0x40000000-0x7fffffff)"},
        {"a tree that has the node", with_node, raw,
         "already describes a siminfo region (/siminfo@f0000000, 0xf0000000-0xf0003fff)"},
        {"a node of the region's name that is not the region", root_with([](void *f) {
             // Being disabled, this node does not count as a siminfo region, yet it occupies the
             // name that the new node needs. The error must therefore differ from the one for a
             // tree that already describes the region.
             node(f, "siminfo@60000000", [](void *n) {
                 text(n, "compatible", "siminfo,region");
                 text(n, "status", "disabled");
                 cells(n, "reg", {0x60000000, 0x4000});
             });
         }),
         in_ram, "already has a node /siminfo@60000000, which is not a siminfo region"},
        {"32-bit addresses",
         one_cell,
         {"--args", "base=0x100000000"},
         "does not fit " + path("in.dtb") + "'s 32-bit addresses"},
        {"a root of no address cells",
         tree_file([](void *f) {
             cells(f, "#address-cells", {0});
             cells(f, "#size-cells", {1});
         }),
         {},
         "'s root gives addresses in 0 cells and sizes in 1"},
        {"a root of three address cells",
         tree_file([](void *f) {
             cells(f, "#address-cells", {3});
             cells(f, "#size-cells", {1});
         }),
         {},
         "'s root gives addresses in 3 cells and sizes in 1"},
        {"a /reserved-memory in other cells than the root's", reserved_with([](void *r) {
             cells(r, "#address-cells", {2});
             cells(r, "#size-cells", {2});
             cells(r, "ranges", {});
         }),
         in_ram,
         "'s /reserved-memory gives its children's addresses in 2 cells and sizes in 2, where the "
         "root gives 1 and 1; Linux ignores such a node"},
        {"a /reserved-memory without its cells",
         reserved_with([](void *r) { cells(r, "ranges", {}); }), in_ram,
         "'s /reserved-memory has no #address-cells or no #size-cells"},
        {"a /reserved-memory without ranges", reserved_with([](void *r) {
             cells(r, "#address-cells", {1});
             cells(r, "#size-cells", {1});
         }),
         in_ram, "'s /reserved-memory has no ranges"},
        {"an empty region",
         virt_like(4),
         {"--args", "size=0", "--format", "raw", "--output", path("r.bin")},
         "the region is empty (size=0)"},
        {"no tree at all",
         std::string("region image, not a tree"),
         {},
         "is not a flattened device tree (DTB)"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears an image that an earlier case may have left, so that the check below speaks for
        // this case. A missing file is no error to remove().
        std::filesystem::remove(path("r.bin"));
        const tool_run result = run(c.machine, c.args);
        EXPECT_EQ(result.status, exit_bad_tree);
        EXPECT_EQ(result.out, "");
        const std::vector<std::string> lines = lines_of(result.err);
        ASSERT_EQ(lines.size(), 1u) << result.err;
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
        // out.dtb is not cleared between cases: none may write it, so one that appears fails the
        // case that made it and those after.
        EXPECT_FALSE(std::filesystem::exists(path("out.dtb")));
        EXPECT_FALSE(std::filesystem::exists(path("r.bin")));
    }
}

// Both files or neither: a --dtb-output that cannot be written leaves the
// --output file as it was, and the other way round.
TEST_F(Dtb, RegionAndTreeAreWrittenTogetherOrNotAtAll) {
    std::ofstream(path("in.dtb"), std::ios::binary) << virt_like(4);
    const std::string region = path("region.bin");
    const std::string written = path("out.dtb");
    // Each row pairs a path that can be written with one that cannot. Having it both ways round
    // catches a tool that replaces one file before it knows that the other will succeed.
    const struct {
        const char *what;
        std::string output;
        std::string dtb_output;
    } cases[] = {
        {"the tree's folder is missing", region, path("nofolder/x.dtb")},
        {"the region's folder is missing", path("nofolder/r.bin"), written},
    };
    // Directory order is unspecified, hence the sort. The full listing shows up any temporary file
    // left behind.
    const auto names = [&] {
        std::vector<std::string> found;
        for (const auto &entry : std::filesystem::directory_iterator(dir_)) {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(region) << "the earlier region\n";
        std::ofstream(written) << "the earlier tree\n";
        const tool_run result = run_tool({"--format", "raw", "--output", c.output, "--dtb",
                                          path("in.dtb"), "--dtb-output", c.dtb_output});
        EXPECT_EQ(result.status, exit_output_failed) << result.err;
        EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
        EXPECT_EQ(file_bytes(region), "the earlier region\n");
        EXPECT_EQ(file_bytes(written), "the earlier tree\n");
        EXPECT_EQ(names(), (std::vector<std::string>{"in.dtb", "out.dtb", "region.bin"}));
    }
    // With both folders present the same options succeed, which ties the failures above to the
    // missing folders.
    const tool_run result = run_tool(
        {"--format", "raw", "--output", region, "--dtb", path("in.dtb"), "--dtb-output", written});
    EXPECT_EQ(result.status, exit_ok) << result.err;
    EXPECT_EQ(file_bytes(region).size(), 0x4000u);
    EXPECT_EQ(fdt_check_full(file_bytes(written).data(), file_bytes(written).size()), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"in.dtb", "out.dtb", "region.bin"}));
}

// Calls run_tool() directly, since run() would name in.dtb as the input; here a directory takes
// its place.
TEST_F(Dtb, ATreeThatCannotBeReadIsSaidSo) {
    const tool_run result =
        run_tool({"--dtb", dir_, "--dtb-output", path("out.dtb"), "--format", "raw"});
    EXPECT_EQ(result.status, exit_bad_tree);
    EXPECT_EQ(lines_of(result.err),
              std::vector<std::string>{"siminfo-host: cannot read the device tree " + dir_ +
                                       ": it is a directory; check the path, or dump the tree "
                                       "with QEMU's -M MACHINE,dumpdtb=FILE"});
}

// The expected status is exit_usage, not exit_bad_tree: the options are refused as such, whether
// or not in.dtb exists. The third row has both options but sends region and tree to one file.
TEST(DtbOptions, TreeAndItsOutputGoTogether) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--dtb", "in.dtb"},
          {"--dtb-output", "out.dtb"},
          {"--dtb", "in.dtb", "--dtb-output", "same", "--output", "same"}}) {
        const tool_run result = run_tool(args);
        EXPECT_EQ(result.status, exit_usage) << result.err;
    }
}

}  // namespace
