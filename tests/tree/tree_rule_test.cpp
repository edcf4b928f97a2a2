// One rule for finding the region in a device tree (guest/siminfo_fdt.h),
// and every reader of trees in this project giving its answer on one table
// of trees (tree_cases.cpp):
//
// - siminfo_fdt_find(), which firmware copies, through its C99 build, on
//   the tree's bytes ending at a page that cannot be read;
// - siminfo-read's walk of the kernel's tree in sysfs, on the tree laid out
//   as the kernel lays it out;
// - siminfo-host --dtb, run as a process: it refuses a tree that has the
//   node, naming it, and adds the node to one that has none, where the
//   finder and the walk then find it.
#include "exit_status.h"
#include "guarded_bytes.h"
#include "kernel_tree.h"
#include "reader_c.h"
#include "run_tool.h"
#include "siminfo_fdt.h"
#include "sysfs_tree.h"
#include "test_host.h"
#include "tree_cases.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace siminfo_test;

namespace {

namespace fs = std::filesystem;
using siminfo_reader_test::guarded_bytes;

struct answer {
    bool found = false;
    uint64_t base = 0;
    uint32_t size = 0;
};

answer finder(const std::vector<uint8_t> &bytes) {
    const guarded_bytes tree(bytes);
    answer got;
    for (uint32_t length : {tree.size(), static_cast<uint32_t>(SIMINFO_FDT_ANY_LENGTH)}) {
        uint64_t base = 0;
        uint32_t size = 0;
        const int result = reader_c_fdt_find(tree.data(), length, &base, &size);
        EXPECT_GE(result, 0) << "a tree libfdt wrote is not a tree to the finder";
        got = answer{result == 1, base, size};
    }
    return got;
}

answer walk(const std::vector<uint8_t> &bytes, const std::string &folder, std::string &path) {
    fs::remove_all(folder);
    answer got;
    tree_region region;
    if (lay_out_tree(bytes, folder) &&
        tree_find_region(folder.c_str(), laid_out_order, &region) == 1) {
        got = answer{true, region.base, region.size};
        path = region.path;
    }
    return got;
}

std::string file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(TreeRule, EveryReaderGivesTheRulesAnswer) {
    const std::string dir = temp_dir();
    for (const tree_case &c : tree_cases()) {
        SCOPED_TRACE(c.what);
        const answer from_bytes = finder(c.bytes);
        EXPECT_EQ(from_bytes.found, c.found) << "siminfo_fdt_find";
        std::string path;
        const answer from_sysfs = walk(c.bytes, dir + "/base", path);
        EXPECT_EQ(from_sysfs.found, c.found) << "siminfo-read's walk of sysfs";
        if (c.found) {
            EXPECT_EQ(from_bytes.base, c.base);
            EXPECT_EQ(from_bytes.size, c.size);
            EXPECT_EQ(from_sysfs.base, c.base);
            EXPECT_EQ(from_sysfs.size, c.size);
            EXPECT_EQ(path, c.path);
        }

        // siminfo-host: a device region at a base that no tree here uses.
        const std::string in = dir + "/in.dtb";
        const std::string out = dir + "/out.dtb";
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char *>(c.bytes.data()),
                   static_cast<std::streamsize>(c.bytes.size()));
        fs::remove(out);
        const tool_run run =
            run_tool({"--args", "base=0xf8000000,size=0x1000", "--dtb", in, "--dtb-output", out});
        if (c.found) {
            EXPECT_EQ(run.status, siminfo_tool::exit_bad_tree) << run.err;
            EXPECT_NE(run.err.find("already describes a siminfo region (" + c.path + ", "),
                      std::string::npos)
                << run.err;
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        ASSERT_EQ(run.status, siminfo_tool::exit_ok) << run.err;
        const std::string written = file_bytes(out);
        const std::vector<uint8_t> added(written.begin(), written.end());
        const answer added_from_bytes = finder(added);
        EXPECT_TRUE(added_from_bytes.found);
        EXPECT_EQ(added_from_bytes.base, 0xF8000000u);
        EXPECT_EQ(added_from_bytes.size, 0x1000u);
        std::string added_path;
        const answer added_from_sysfs = walk(added, dir + "/added", added_path);
        EXPECT_TRUE(added_from_sysfs.found);
        EXPECT_EQ(added_from_sysfs.base, 0xF8000000u);
        EXPECT_EQ(added_path, "/siminfo@f8000000");
    }
}

// The SRAM driver's file is the one of the platform device whose of_node is
// the region's node: not that of another node of the same name.
TEST(TreeRule, TheExportedFileIsTheNodesOwn) {
    const std::string dir = temp_dir();
    const std::string tree = dir + "/firmware/devicetree/base";
    const std::string devices = dir + "/bus/platform/devices";
    fs::create_directories(tree + "/siminfo@60000000");
    fs::create_directories(tree + "/reserved-memory/siminfo@60000000");
    const auto device = [&](const std::string &name, const std::string &node) {
        const std::string folder = dir + "/devices/platform/" + name;
        fs::create_directories(folder);
        fs::create_directory_symlink(node, folder + "/of_node");
        std::ofstream(folder + "/60000000.sram") << "bytes";
        fs::create_directories(devices);
        fs::create_directory_symlink(folder, devices + "/" + name);
        return folder + "/60000000.sram";
    };
    device("60000000.siminfo", tree + "/siminfo@60000000");
    const std::string reserved_file =
        device("60000000.reserved", tree + "/reserved-memory/siminfo@60000000");
    tree_region region{};
    std::snprintf(region.folder, sizeof region.folder, "%s/reserved-memory/siminfo@60000000",
                  tree.c_str());
    char file[1200];
    ASSERT_EQ(tree_exported_file(devices.c_str(), &region, file, sizeof file), 1);
    EXPECT_EQ(fs::canonical(file), fs::canonical(reserved_file));
}

}  // namespace
