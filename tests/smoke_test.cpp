#include "test_host.h"

#include <gtest/gtest.h>

using namespace siminfo_test;

TEST(Smoke, DefaultRegionHoldsProcessId) {
    auto module = load_module();
    ASSERT_NE(module, nullptr);
    recording_host host;
    vorn_ext_desc *desc = module->bind(host.services(), 7);
    ASSERT_EQ(desc->create(nullptr), 1);
    ASSERT_EQ(desc->setup(), 1);
    ASSERT_EQ(host.maps.size(), 1u);
    EXPECT_EQ(host.maps[0].base, 0xF0000000u);
    EXPECT_EQ(host.maps[0].size, 0x4000u);
    const auto entries = read_entries(desc, 0x4000);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0], "_SIMPID=" + std::to_string(process_id()));
}
