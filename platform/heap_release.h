// How soon freed memory goes back to the system. A server whose requests
// come and go with bodies of megabytes on many threads wants each large
// block returned as it is freed: kept in the allocator's per-thread heaps,
// they would make the process grow past any budget it counts.
//
// Call once at start, before other threads exist; never throws.
#ifndef PLATFORM_HEAP_RELEASE_H_
#define PLATFORM_HEAP_RELEASE_H_

namespace platform {

// Large blocks (from a quarter of a megabyte) are mapped on their own and
// returned to the system as soon as they are freed.
void ReturnLargeBlocksWhenFreed();

}  // namespace platform

#endif  // PLATFORM_HEAP_RELEASE_H_
