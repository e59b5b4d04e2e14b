// The keeper of heap blocks that codec state is drawn from: a block given back
// serves the next request of its size, and nothing is lost when its tables
// are full or a block it never handed out comes back.
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "container/BlockKeeper.h"

namespace {

TEST(BlockKeeper, AGivenBackBlockServesTheNextRequestOfItsSizeOnly) {
    BlockKeeper keeper = {};
    void *a = BlockKeeper_Take(&keeper, 4096);
    void *b = BlockKeeper_Take(&keeper, 65536);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(keeper.liveCount, 2u);
    BlockKeeper_Give(&keeper, a);
    BlockKeeper_Give(&keeper, b);
    BlockKeeper_Give(&keeper, nullptr);
    EXPECT_EQ(keeper.liveCount, 0u);
    EXPECT_EQ(keeper.keptCount, 2u);

    EXPECT_EQ(BlockKeeper_Take(&keeper, 65536), b);
    void *other = BlockKeeper_Take(&keeper, 4095);  // no kept block of that size
    EXPECT_NE(other, a);
    EXPECT_EQ(keeper.keptCount, 1u);
    EXPECT_EQ(BlockKeeper_Take(&keeper, 4096), a);
    EXPECT_EQ(keeper.keptCount, 0u);
    EXPECT_EQ(keeper.liveCount, 3u);
    for (void *block : {a, b, other}) BlockKeeper_Give(&keeper, block);
    BlockKeeper_Release(&keeper);
    EXPECT_EQ(keeper.keptCount, 0u);
}

TEST(BlockKeeper, BlocksBeyondItsTablesAndForeignBlocksAreFreed) {
    BlockKeeper keeper = {};
    std::vector<void *> blocks;
    for (unsigned i = 0; i < BLOCK_KEEPER_SLOTS + 3; ++i) {
        blocks.push_back(BlockKeeper_Take(&keeper, 1000 + i));
        ASSERT_NE(blocks.back(), nullptr);
    }
    EXPECT_EQ(keeper.liveCount, unsigned(BLOCK_KEEPER_SLOTS));
    // A block from elsewhere is freed, not kept (a leak or a double free would
    // show under a checking heap).
    BlockKeeper_Give(&keeper, std::malloc(64));
    EXPECT_EQ(keeper.keptCount, 0u);
    for (void *block : blocks) BlockKeeper_Give(&keeper, block);
    EXPECT_EQ(keeper.liveCount, 0u);
    EXPECT_EQ(keeper.keptCount, unsigned(BLOCK_KEEPER_SLOTS));
    // A zero-byte request still gets a block of its own.
    void *empty = BlockKeeper_Take(&keeper, 0);
    EXPECT_NE(empty, nullptr);
    BlockKeeper_Give(&keeper, empty);
    BlockKeeper_Release(&keeper);
    EXPECT_EQ(keeper.keptCount, 0u);
}

}  // namespace
