/*
 * Tests StreamBufferPool, which hands out fixed-size blocks carved from chunks of a set number of
 * blocks and reuses released blocks before carving more. The tests check when a new chunk is
 * carved, the last-in-first-out order of reuse, that blocks don't overlap, the lower limits on the
 * sizes asked for, and the sizes of the two shared stream pools.
 */
#include "support/stream_buffer_pool.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(StreamBufferPoolTest, CarvesChunksAndRecyclesBlocksLastInFirstOut) {
  StreamBufferPool pool("test", 16, 3);
  std::set<uint8_t*> blocks;
  for (int i = 0; i < 3; ++i)
    blocks.insert(pool.Allocate());
  EXPECT_EQ(3u, blocks.size());
  EXPECT_EQ(1u, pool.ChunkCount());
  EXPECT_EQ(0u, pool.FreeBlockCount());

  // The three blocks of the first chunk are all taken, so this opens a second chunk of 3: one
  // handed out, 2 left free.
  uint8_t* fourth = pool.Allocate();
  EXPECT_EQ(2u, pool.ChunkCount());
  EXPECT_EQ(2u, pool.FreeBlockCount());
  EXPECT_EQ(0u, blocks.count(fourth));

  uint8_t* first = *blocks.begin();
  // Released in the order first, fourth, so they come back reversed: fourth, then first.
  pool.Release(first);
  pool.Release(fourth);
  EXPECT_EQ(fourth, pool.Allocate());
  EXPECT_EQ(first, pool.Allocate());
  EXPECT_EQ(2u, pool.ChunkCount());
  for (uint8_t* block : blocks)
    EXPECT_TRUE(pool.Contains(block));
  // An address inside a block but not at its start is not counted as a block.
  EXPECT_FALSE(pool.Contains(fourth + 1));
}

TEST(StreamBufferPoolTest, BlocksAreWholeAndDoNotOverlap) {
  StreamBufferPool pool("test", 32, 4);
  uint8_t* blocks[4];
  for (int i = 0; i < 4; ++i) {
    blocks[i] = pool.Allocate();
    // Each block gets its own byte; if two blocks overlapped, the later fill would show up in the
    // earlier block's check.
    std::fill(blocks[i], blocks[i] + 32, static_cast<uint8_t>(i + 1));
  }
  for (int i = 0; i < 4; ++i) {
    for (int b = 0; b < 32; ++b)
      ASSERT_EQ(i + 1, blocks[i][b]) << i;
  }
}

TEST(StreamBufferPoolTest, SizesHaveAFloor) {
  StreamBufferPool pool("tiny", 1, 1);
  EXPECT_GE(pool.BlockSize(), 4u);
  EXPECT_GE(pool.BlockSize(), sizeof(void*));
  // Asking for 1-byte blocks, 1 per chunk, still gives blocks of at least 4 bytes and a pointer's
  // size, and 2 per chunk, so the two allocations below share one chunk.
  EXPECT_EQ(2u, pool.BlocksPerChunk());
  uint8_t* a = pool.Allocate();
  uint8_t* b = pool.Allocate();
  EXPECT_NE(a, b);
  EXPECT_EQ(1u, pool.ChunkCount());
}

TEST(StreamBufferPoolTest, TheStreamPools) {
  struct Case {
    StreamBufferPool& pool;
    const char* name;
    size_t block_size;
    size_t blocks_per_chunk;
  } cases[] = {
      {StreamBufferPool::Pool1024(), "VoMemStream_1024", 1024, 10},
      {StreamBufferPool::Pool2048(), "VoMemStream_2048", 2048, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.name, c.pool.Name());
    EXPECT_EQ(c.block_size, c.pool.BlockSize());
    EXPECT_EQ(c.blocks_per_chunk, c.pool.BlocksPerChunk());
  }
}

}  // namespace
