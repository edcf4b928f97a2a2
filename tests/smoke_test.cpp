/*
 * Creates a region without arguments, then checks its default mapping and first entry.
 */
#include "test_host.h"

#include <gtest/gtest.h>

using namespace siminfo_test;

class Smoke : public module_test {};

TEST_F(Smoke, DefaultRegionHoldsProcessId) {
    // Stops the test if the helper fails, before desc is used.
    ASSERT_NO_FATAL_FAILURE(load_and_bind(7));
    ASSERT_EQ(desc->create(nullptr), 1);
    ASSERT_EQ(desc->setup(), 1);
    ASSERT_EQ(host.maps.size(), 1u);
    EXPECT_EQ(host.maps[0].base, 0xF0000000u);
    EXPECT_EQ(host.maps[0].size, 0x4000u);
    const auto entries = read_entries(desc, 0x4000);
    ASSERT_FALSE(entries.empty());
    // Null arguments leave no _EXTARGS entry ahead of it.
    EXPECT_EQ(entries[0], "_SIMPID=" + std::to_string(process_id()));
}
