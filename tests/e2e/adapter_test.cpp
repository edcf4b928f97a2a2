// The adapter's mapping and its refusals: starting again moves the region,
// size 0 maps nothing; regions Unicorn cannot map, a module that another
// engine holds, and no engine or module at all are refused, each saying
// what failed.
#include "machine.h"
#include "siminfo_unicorn.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using siminfo_e2e::machine;
using siminfo_unicorn::adapter;

namespace {

const siminfo_e2e::cpu &x86_64() {
    return siminfo_e2e::cpu_named("x86_64");
}

// True when the CPU can read the byte at `address` (something is mapped).
bool readable(const machine &target, uint64_t address) {
    uint8_t byte = 0;
    return uc_mem_read(target.engine(), address, &byte, 1) == UC_ERR_OK;
}

std::unique_ptr<adapter> attach(const machine &target, std::string &error) {
    return adapter::attach(
        target.engine(), siminfo_e2e::module_path(), [](int32_t, const std::string &) {}, error);
}

// Unicorn maps whole 4 KiB pages: a base or size off that grid is refused,
// nothing is mapped, and a region on it can be started afterwards.
TEST(Adapter, RefusesARegionNotOnPageBoundaries) {
    struct refused {
        const char *args;
        const char *named;  // how the message names the region
    };
    const refused cases[] = {
        {"base=0xF0000800", "0x4000 bytes at 0xf0000800"},
        {"size=0x1800", "0x1800 bytes at 0xf0000000"},
        {"base=0xF0000001,size=0x1001", "0x1001 bytes at 0xf0000001"},
    };
    for (const refused &each : cases) {
        SCOPED_TRACE(each.args);
        machine target(x86_64());
        ASSERT_TRUE(target.ok()) << target.error();
        std::string error;
        auto ext = attach(target, error);
        ASSERT_NE(ext, nullptr) << error;

        EXPECT_FALSE(ext->start(each.args, error));
        EXPECT_NE(error.find(each.named), std::string::npos) << error;
        EXPECT_NE(error.find("multiples of the engine's page size (0x1000)"), std::string::npos)
            << error;
        EXPECT_FALSE(ext->mapped());
        EXPECT_FALSE(readable(target, 0xF0000000u));

        ASSERT_TRUE(ext->start("size=0x1000", error)) << error;
        EXPECT_TRUE(ext->mapped());
        EXPECT_EQ(ext->base(), 0xF0000000u);
        EXPECT_EQ(ext->size(), 0x1000u);
        EXPECT_TRUE(readable(target, 0xF0000000u));
        EXPECT_FALSE(readable(target, 0xF0001000u));
    }
}

// The text at the start of the mapped region, read as the CPU sees it.
std::string text_at(const machine &target, uint64_t address, size_t size) {
    std::string text(size, '\0');
    if (uc_mem_read(target.engine(), address, &text[0], size) != UC_ERR_OK) {
        return "(unreadable)";
    }
    return text;
}

// Each start replaces the mapping of the one before: the old range is gone
// from the engine and the new one serves the new region; a start that is
// refused leaves nothing mapped.
TEST(Adapter, StartAgainMovesTheRegion) {
    machine target(x86_64());
    ASSERT_TRUE(target.ok()) << target.error();
    std::string error;
    auto ext = attach(target, error);
    ASSERT_NE(ext, nullptr) << error;

    ASSERT_TRUE(ext->start("size=0x2000", error)) << error;
    EXPECT_TRUE(readable(target, 0xF0001000u));
    EXPECT_EQ(text_at(target, 0xF0000000u, 17), "_EXTARGS=size=0x2");

    ASSERT_TRUE(ext->start("base=0xE0000000,size=0x1000", error)) << error;
    EXPECT_TRUE(ext->mapped());
    EXPECT_EQ(ext->base(), 0xE0000000u);
    EXPECT_EQ(ext->size(), 0x1000u);
    EXPECT_FALSE(readable(target, 0xF0000000u));
    EXPECT_FALSE(readable(target, 0xF0001000u));
    EXPECT_FALSE(readable(target, 0xE0001000u));
    EXPECT_EQ(text_at(target, 0xE0000000u, 19), "_EXTARGS=base=0xE00");

    // The same base, smaller: the tail goes.
    ASSERT_TRUE(ext->start("base=0xE0000000,size=0x2000", error)) << error;
    ASSERT_TRUE(ext->start("base=0xE0000000,size=0x1000", error)) << error;
    EXPECT_FALSE(readable(target, 0xE0001000u));
    EXPECT_EQ(text_at(target, 0xE0000000u, 30), "_EXTARGS=base=0xE0000000,size=");

    EXPECT_FALSE(ext->start("base=0xD0000800,size=0x1000", error));
    EXPECT_FALSE(ext->mapped());
    EXPECT_FALSE(readable(target, 0xE0000000u));
    EXPECT_FALSE(readable(target, 0xD0000000u));
}

// size=0 is a region with nothing to route: start succeeds, maps nothing,
// and takes away a region mapped before.
TEST(Adapter, SizeZeroMapsNothing) {
    machine target(x86_64());
    ASSERT_TRUE(target.ok()) << target.error();
    std::string error;
    auto ext = attach(target, error);
    ASSERT_NE(ext, nullptr) << error;

    ASSERT_TRUE(ext->start("size=0x1000", error)) << error;
    ASSERT_TRUE(readable(target, 0xF0000000u));
    EXPECT_TRUE(ext->start("size=0", error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_FALSE(ext->mapped());
    EXPECT_EQ(ext->size(), 0u);
    EXPECT_FALSE(readable(target, 0xF0000000u));

    // A region of size 0 at a base off the page grid is no failure either.
    EXPECT_TRUE(ext->start("base=0xF0000001,size=0", error)) << error;
    EXPECT_FALSE(ext->mapped());
}

TEST(Adapter, RefusesARegionOverlappingTargetMemory) {
    machine target(x86_64());
    ASSERT_TRUE(target.ok()) << target.error();
    std::string error;
    auto ext = attach(target, error);
    ASSERT_NE(ext, nullptr) << error;

    EXPECT_FALSE(ext->start("base=0x10000,size=0x1000", error));  // the probe's RAM
    EXPECT_NE(error.find("0x1000 bytes at 0x10000"), std::string::npos) << error;
    EXPECT_NE(error.find("overlaps memory the engine already has"), std::string::npos) << error;
    EXPECT_FALSE(ext->mapped());
}

// The module holds one extension instance per process: a second engine is
// refused and the first keeps the extension.
TEST(Adapter, RefusesASecondEngineForTheSameModule) {
    machine first(x86_64());
    machine second(siminfo_e2e::cpu_named("ppc32"));
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(second.ok()) << second.error();
    std::string error;
    auto kept = attach(first, error);
    ASSERT_NE(kept, nullptr) << error;

    EXPECT_EQ(attach(second, error), nullptr);
    EXPECT_NE(error.find("already in use by the siminfo adapter of a Unicorn engine (CPU x86_64)"),
              std::string::npos)
        << error;

    ASSERT_TRUE(kept->start(nullptr, error)) << error;
    EXPECT_FALSE(kept->reverse_bytes());
    EXPECT_TRUE(readable(first, 0xF0000000u));
    EXPECT_FALSE(readable(second, 0xF0000000u));
    uint8_t head[4] = {};
    ASSERT_EQ(uc_mem_read(first.engine(), 0xF0000000u, head, sizeof head), UC_ERR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(head), sizeof head), "_SIM");
}

// read() hands the region back in memory order on every row; the
// descriptor's read_mem hands it over as the extension does, reversed where
// the row says so.
TEST(Adapter, ReadGivesTheRegionInMemoryOrder) {
    for (const char *name : {"x86_64", "ppc32"}) {
        SCOPED_TRACE(name);
        machine target(siminfo_e2e::cpu_named(name));
        ASSERT_TRUE(target.ok()) << target.error();
        std::string error;
        auto ext = attach(target, error);
        ASSERT_NE(ext, nullptr) << error;
        ASSERT_TRUE(ext->start("size=0x1000", error)) << error;
        const std::vector<uint8_t> bytes = ext->read(0, 9);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "_EXTARGS=");
        uint8_t handed[4] = {};
        ext->descriptor()->read_mem(0, handed, 4);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(handed), 4),
                  ext->reverse_bytes() ? "TXE_" : "_EXT");
        EXPECT_TRUE(ext->read(0, 0).empty());
    }
}

// The sink can be changed after attach, and the lines stopped and resumed.
TEST(Adapter, SinkCanBeChangedOrQuietened) {
    machine target(x86_64());
    ASSERT_TRUE(target.ok()) << target.error();
    std::vector<std::string> first;
    std::vector<std::string> second;
    std::string error;
    auto ext = adapter::attach(
        target.engine(), siminfo_e2e::module_path(),
        [&first](int32_t, const std::string &line) { first.push_back(line); }, error);
    ASSERT_NE(ext, nullptr) << error;
    ASSERT_TRUE(ext->start("debug", error)) << error;
    ext->set_sink([&second](int32_t, const std::string &line) { second.push_back(line); });
    EXPECT_TRUE(ext->target_reset());
    ext->quiet(true);
    EXPECT_TRUE(ext->target_reset());
    ext->read(0, 1);
    ext->quiet(false);
    ext->read(0, 2);
    EXPECT_EQ(first, std::vector<std::string>{"vorn_ext_setup called\n"});
    EXPECT_EQ(second,
              (std::vector<std::string>{"vorn_ext_reset called\n",
                                        "vorn_ext_read_mem(offset=0x0,size=0x2) called\n"}));
}

// A sink that throws inside an access: the engine stops at once, and the
// exception comes out of the adapter's next call, not through the module.
TEST(Adapter, ThrowingSinkStopsTheEngineAndIsRethrown) {
    const siminfo_e2e::cpu &cpu = x86_64();
    if (cpu.image[0] == '\0') {
        GTEST_SKIP() << "no probe image for x86_64: " << cpu.missing;
    }
    machine target(cpu);
    ASSERT_TRUE(target.ok()) << target.error();
    unsigned lines = 0;
    std::string error;
    auto ext = adapter::attach(
        target.engine(), siminfo_e2e::module_path(),
        [&lines](int32_t, const std::string &line) {
            ++lines;
            if (line.rfind("vorn_ext_read_mem", 0) == 0) {
                throw std::runtime_error("the sink is full");
            }
        },
        error);
    ASSERT_NE(ext, nullptr) << error;
    ASSERT_TRUE(ext->start("debug", error)) << error;
    EXPECT_NE(target.run_probe(), "") << "the probe ran to its end";
    EXPECT_EQ(lines, 2u) << "setup's line, then the first read's: the engine stopped there";
    EXPECT_THROW(ext->rethrow(), std::runtime_error);
    EXPECT_NO_THROW(ext->rethrow());
}

// Where the engine is closed first, release() lets go of it: the adapter
// then touches no engine (a sanitizer build would see it do so).
TEST(Adapter, ReleaseLetsGoOfAClosedEngine) {
    uc_engine *engine = nullptr;
    ASSERT_EQ(uc_open(UC_ARCH_X86, UC_MODE_64, &engine), UC_ERR_OK);
    std::vector<std::string> lines;
    std::string error;
    auto ext = adapter::attach(
        engine, siminfo_e2e::module_path(),
        [&lines](int32_t, const std::string &line) { lines.push_back(line); }, error);
    ASSERT_NE(ext, nullptr) << error;
    ASSERT_TRUE(ext->start("debug", error)) << error;
    uc_close(engine);
    ext->release();
    EXPECT_EQ(lines.back(), "vorn_ext_destroy called\n");
    EXPECT_FALSE(ext->mapped());
    EXPECT_FALSE(ext->start("debug", error));
    EXPECT_NE(error.find("let go of its engine"), std::string::npos) << error;
    ext.reset();
    EXPECT_EQ(lines.back(), "vorn_ext_destroy called\n");
}

// release() on an engine that stays open: the region is still mapped there
// (the adapter cannot tell an open engine from a closed one), and a load
// from it after the adapter is gone reads zero instead of reaching freed
// memory (a sanitizer build sees any such use).
TEST(Adapter, ReleaseOnAnOpenEngineLeavesNoCallbackToFreedMemory) {
    uc_engine *engine = nullptr;
    ASSERT_EQ(uc_open(UC_ARCH_X86, UC_MODE_64, &engine), UC_ERR_OK);
    std::string error;
    auto ext = adapter::attach(engine, siminfo_e2e::module_path(), nullptr, error);
    ASSERT_NE(ext, nullptr) << error;
    ASSERT_TRUE(ext->start("size=0x1000", error)) << error;
    ext->release();
    EXPECT_FALSE(ext->start("size=0x1000", error));
    EXPECT_NE(error.find("let go of its engine (release())"), std::string::npos) << error;
    ext.reset();

    // mov ebx, 0xF0000000; mov eax, [rbx]
    const uint8_t code[] = {0xBB, 0x00, 0x00, 0x00, 0xF0, 0x8B, 0x03};
    constexpr uint64_t code_at = 0x1000;
    ASSERT_EQ(uc_mem_map(engine, code_at, 0x1000, UC_PROT_ALL), UC_ERR_OK);
    ASSERT_EQ(uc_mem_write(engine, code_at, code, sizeof code), UC_ERR_OK);
    uint64_t rax = 0x1234;
    ASSERT_EQ(uc_reg_write(engine, UC_X86_REG_RAX, &rax), UC_ERR_OK);
    EXPECT_EQ(uc_emu_start(engine, code_at, code_at + sizeof code, 0, 0), UC_ERR_OK);
    ASSERT_EQ(uc_reg_read(engine, UC_X86_REG_RAX, &rax), UC_ERR_OK);
    EXPECT_EQ(rax, 0u) << "the released region reads as zeros";
    uc_close(engine);
}

// What the program did with the region's addresses stays as it did it: its
// own RAM there, mapped after unmapping the region, outlives the adapter;
// a page of the region it left mapped does not.
TEST(Adapter, EndingUnmapsOnlyWhatIsStillTheRegions) {
    constexpr uint64_t base = 0xF0000000u;
    {
        machine target(x86_64());
        std::string error;
        auto ext = attach(target, error);
        ASSERT_NE(ext, nullptr) << error;
        ASSERT_TRUE(ext->start("size=0x2000", error)) << error;
        ASSERT_EQ(uc_mem_unmap(target.engine(), base, 0x2000), UC_ERR_OK);
        ASSERT_EQ(uc_mem_map(target.engine(), base, 0x2000, UC_PROT_READ | UC_PROT_WRITE),
                  UC_ERR_OK);
        const char mine[] = "mine";
        ASSERT_EQ(uc_mem_write(target.engine(), base, mine, 4), UC_ERR_OK);
        ext.reset();
        char kept[4] = {};
        ASSERT_EQ(uc_mem_read(target.engine(), base, kept, 4), UC_ERR_OK)
            << "the program's own RAM was unmapped";
        EXPECT_EQ(std::string(kept, 4), "mine");
    }
    {
        machine target(x86_64());
        std::string error;
        auto ext = attach(target, error);
        ASSERT_NE(ext, nullptr) << error;
        ASSERT_TRUE(ext->start("size=0x2000", error)) << error;
        ASSERT_EQ(uc_mem_unmap(target.engine(), base + 0x1000, 0x1000), UC_ERR_OK);
        ext.reset();
        EXPECT_FALSE(readable(target, base)) << "the region's first page stayed mapped";
    }
}

// s390x starts with 24-bit addresses in a fresh engine, where the default
// base would wrap to a low address: such a region is refused, and one the
// CPU reaches is mapped.
TEST(Adapter, RefusesAnS390xRegionOutOfTheCpusReach) {
    const std::string lacking = siminfo_e2e::unicorn_lacks(UC_ARCH_S390X, "s390x");
    if (!lacking.empty()) {
        GTEST_SKIP() << lacking;
    }
    uc_engine *engine = nullptr;
    ASSERT_EQ(uc_open(UC_ARCH_S390X, UC_MODE_BIG_ENDIAN, &engine), UC_ERR_OK);
    std::string error;
    auto ext = adapter::attach(engine, siminfo_e2e::module_path(), nullptr, error);
    ASSERT_NE(ext, nullptr) << error;
    EXPECT_FALSE(ext->start(nullptr, error));
    EXPECT_NE(error.find("addresses with 24 bits now"), std::string::npos) << error;
    EXPECT_TRUE(ext->start("base=0xFFF000,size=0x1000", error)) << error;
    uint64_t mask = uint64_t{1} << 31;  // BA: 31-bit addressing
    ASSERT_EQ(uc_reg_write(engine, UC_S390X_REG_PSWM, &mask), UC_ERR_OK);
    EXPECT_FALSE(ext->start(nullptr, error));
    EXPECT_NE(error.find("addresses with 31 bits now"), std::string::npos) << error;
    mask |= uint64_t{1} << 32;  // and EA: 64-bit
    ASSERT_EQ(uc_reg_write(engine, UC_S390X_REG_PSWM, &mask), UC_ERR_OK);
    EXPECT_TRUE(ext->start(nullptr, error)) << error;
    ext.reset();
    uc_close(engine);
}

TEST(Adapter, ReportsAMissingEngineOrModule) {
    std::string error;
    EXPECT_EQ(adapter::attach(nullptr, siminfo_e2e::module_path(), nullptr, error), nullptr);
    EXPECT_NE(error.find("no Unicorn engine was given"), std::string::npos) << error;

    machine target(x86_64());
    ASSERT_TRUE(target.ok()) << target.error();
    const std::string missing = siminfo_e2e::module_path() + ".absent";
    EXPECT_EQ(adapter::attach(target.engine(), missing, nullptr, error), nullptr);
    EXPECT_NE(error.find(missing), std::string::npos) << error;
}

}  // namespace
