// Global memory blocks addressed by 16-bit handles and 32-bit far pointers.
//
// The sequencer's shared records refer to each other by far pointer and begin with their own
// block handle, and the bank file stores those bytes, so blocks are identified the same way here:
// a handle is a 16-bit number, and a far pointer is 32 bits with the offset in the low word and
// the block's selector in the high word. Blocks never move; a far pointer resolves to a fixed host
// address for the block's whole life.
//
// The heap is process-wide, like the memory of the system it stands in for: a far pointer found in
// any record must resolve wherever it is read (window thread, timer thread, input thread) without
// a heap object being handed through every record operation. Resolving is lock-free; allocating
// and freeing take a short internal lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kw {

using Handle = std::uint16_t;
using FarPtr = std::uint32_t;

constexpr FarPtr kNullFar = 0;

// Allocation flags as the records' creators pass them (shareable, moveable).
constexpr std::uint16_t kGmemMoveable = 0x0002;
constexpr std::uint16_t kGmemShare = 0x2000;

constexpr FarPtr makeFar(std::uint16_t selector, std::uint16_t offset) {
    return (FarPtr{selector} << 16) | offset;
}
constexpr std::uint16_t farOffset(FarPtr p) {
    return static_cast<std::uint16_t>(p & 0xFFFF);
}
constexpr std::uint16_t farSelector(FarPtr p) {
    return static_cast<std::uint16_t>(p >> 16);
}

// Allocates a block of `size` bytes (at most 65536), zero-filled. Returns 0 on failure.
Handle globalAlloc(std::uint16_t flags, std::uint32_t size);
// Locks the block and returns the far pointer to its first byte, or kNullFar for a bad handle or
// an injected lock failure.
FarPtr globalLock(Handle h);
bool globalUnlock(Handle h);
bool globalPageLock(Handle h);
bool globalPageUnlock(Handle h);
// Frees the block; returns false for a bad handle. Its far pointers stop resolving at once.
bool globalFree(Handle h);

std::uint32_t globalSize(Handle h);
int globalLockCount(Handle h);
int globalPageLockCount(Handle h);
// Number of blocks currently allocated: tests use it to show that failure paths release what they
// took.
int globalBlockCount();
// Number of blocks that can still be allocated before the 16-bit handles run out, however much
// memory there is: every block, however small, takes one of the 65535 handles.
int globalHandlesFree();

// Host address of a far pointer, or nullptr when it is null, names no live block, or lies past the
// block's end.
void* resolveFar(FarPtr p);

template <typename T> T* farTo(FarPtr p) {
    return static_cast<T*>(resolveFar(p));
}

// Far pointer to a host address inside a live block, or kNullFar.
FarPtr farFromHost(const void* host);

// Failure injection for tests: the next `skip` allocations (or locks) succeed, the one after fails,
// and so do the following `count - 1`. A negative skip turns injection off.
struct GlobalFailurePlan {
    int allocSkip = -1;
    int allocCount = 1;
    int lockSkip = -1;
    int lockCount = 1;
};
void setGlobalFailurePlan(const GlobalFailurePlan& plan);
void clearGlobalFailurePlan();

} // namespace kw
