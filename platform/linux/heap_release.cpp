#include "platform/heap_release.h"

#include <malloc.h>

namespace platform {

void ReturnLargeBlocksWhenFreed() {
  // A fixed threshold: glibc's own moves up after each large block is
  // freed, and later ones then come from heaps that keep what is freed.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

}  // namespace platform
