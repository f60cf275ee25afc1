// A pool of equal-sized buffer blocks carved from larger chunks, so that the
// common stream sizes never go back to the general heap once a chunk exists.
// Free blocks form a singly linked list through their first bytes. Blocks are
// never returned to the heap before the pool is destroyed; then every chunk
// is released at once, whether or not its blocks were given back.
//
// Not thread-safe: streams are created, grown and destroyed on one thread
// at a time in this program. Nothing here throws; running out of memory
// shows as a null block.
#ifndef SUPPORT_STREAM_BUFFER_POOL_H_
#define SUPPORT_STREAM_BUFFER_POOL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class StreamBufferPool {
 public:
  // The block size is raised to hold a link (at least 4 bytes, a pointer's
  // size here); at least two blocks make a chunk.
  StreamBufferPool(const std::string& name,
                   size_t block_size,
                   size_t blocks_per_chunk);
  ~StreamBufferPool();
  StreamBufferPool(const StreamBufferPool&) = delete;
  StreamBufferPool& operator=(const StreamBufferPool&) = delete;

  // A block of BlockSize() bytes (contents undefined), or null when a new
  // chunk was needed and could not be allocated.
  uint8_t* Allocate();
  // Takes back a block that this pool handed out.
  void Release(uint8_t* block);

  const std::string& Name() const { return name_; }
  size_t BlockSize() const { return block_size_; }
  size_t BlocksPerChunk() const { return blocks_per_chunk_; }
  size_t ChunkCount() const { return chunks_.size(); }
  // Walks the free list; for tests and diagnostics.
  size_t FreeBlockCount() const;
  bool Contains(const uint8_t* block) const;

  // The two process-wide pools of the memory streams, "VoMemStream_1024"
  // (10 blocks per chunk) and "VoMemStream_2048" (5 blocks per chunk). Both
  // come into being together on first use, so a stream that used either one
  // is destroyed before them.
  static StreamBufferPool& Pool1024();
  static StreamBufferPool& Pool2048();

 private:
  std::string name_;
  size_t block_size_;
  size_t blocks_per_chunk_;
  uint8_t* free_head_ = nullptr;
  std::vector<uint8_t*> chunks_;
};

#endif  // SUPPORT_STREAM_BUFFER_POOL_H_
