/*
 * Allocate pops the head of a free list or, when the list is empty, allocates a new chunk, hands
 * out its first block and links the remaining blocks into the list. Release pushes a block onto
 * the head, so the block released last is the next one handed out. Both process-wide pools live in
 * one function-local static.
 */
#include "support/stream_buffer_pool.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

namespace {

// memcpy copies the link's bytes whatever the block's alignment.
uint8_t* NextOf(const uint8_t* block) {
  uint8_t* next;
  std::memcpy(&next, block, sizeof(next));
  return next;
}

void SetNext(uint8_t* block, uint8_t* next) {
  std::memcpy(block, &next, sizeof(next));
}

struct StreamPools {
  StreamBufferPool pool_1024{"VoMemStream_1024", 1024, 10};
  StreamBufferPool pool_2048{"VoMemStream_2048", 2048, 5};
};

StreamPools& Pools() {
  static StreamPools pools;
  return pools;
}

}  // namespace

StreamBufferPool::StreamBufferPool(const std::string& name,
                                   size_t block_size,
                                   size_t blocks_per_chunk)
    : name_(name),
      block_size_(std::max({block_size, size_t{4}, sizeof(uint8_t*)})),
      blocks_per_chunk_(std::max(blocks_per_chunk, size_t{2})) {}

StreamBufferPool::~StreamBufferPool() {
  // Blocks still handed out become invalid here too.
  for (uint8_t* chunk : chunks_)
    delete[] chunk;
}

uint8_t* StreamBufferPool::Allocate() {
  if (!free_head_) {
    uint8_t* chunk =
        new (std::nothrow) uint8_t[block_size_ * blocks_per_chunk_];
    if (!chunk)
      return nullptr;
    chunks_.push_back(chunk);
    // The first block is handed out; the rest make the free list.
    for (size_t i = 1; i < blocks_per_chunk_; ++i) {
      uint8_t* block = chunk + i * block_size_;
      SetNext(block, i + 1 < blocks_per_chunk_ ? block + block_size_ : nullptr);
    }
    free_head_ = chunk + block_size_;
    return chunk;
  }
  uint8_t* block = free_head_;
  free_head_ = NextOf(block);
  return block;
}

void StreamBufferPool::Release(uint8_t* block) {
  if (!block)
    return;
  SetNext(block, free_head_);
  free_head_ = block;
}

size_t StreamBufferPool::FreeBlockCount() const {
  size_t count = 0;
  for (const uint8_t* block = free_head_; block; block = NextOf(block))
    ++count;
  return count;
}

bool StreamBufferPool::Contains(const uint8_t* block) const {
  const size_t chunk_size = block_size_ * blocks_per_chunk_;
  for (const uint8_t* chunk : chunks_) {
    // std::less orders any two pointers, even from unrelated chunks, where built-in < is
    // unspecified.
    if (std::less_equal<const uint8_t*>()(chunk, block) &&
        std::less<const uint8_t*>()(block, chunk + chunk_size)) {
      // With 1024-byte blocks, chunk+2048 is a block start and chunk+100 is not.
      return (static_cast<size_t>(block - chunk) % block_size_) == 0;
    }
  }
  return false;
}

StreamBufferPool& StreamBufferPool::Pool1024() {
  return Pools().pool_1024;
}

StreamBufferPool& StreamBufferPool::Pool2048() {
  return Pools().pool_2048;
}
