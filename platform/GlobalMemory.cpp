/*
 * Keeps a process-wide table of 65536 slots in which a handle is simply the slot's index; slot 0
 * stays empty, so handle 0 and the null far pointer can mean failure. A slot is live while its
 * base is non-null: globalAlloc publishes the base, globalFree clears it, and lookups by handle or
 * far pointer test it. Changes to the table run under the heap's mutex, while resolveFar takes no
 * lock and relies on the atomic base and size.
 */
#include "platform/GlobalMemory.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kw {
namespace {

// 64 KiB is the reach of a 16-bit offset; the size itself is kept in 32 bits, since 0x10000 does
// not fit in 16.
constexpr std::uint32_t kMaxBlockSize = 0x10000;
constexpr std::size_t kSlots = 0x10000;

// The base and size are atomic because resolveFar reads them without the mutex; the two counts are
// touched only while it is held.
struct Block {
    std::atomic<std::byte*> base{nullptr};
    std::atomic<std::uint32_t> size{0};
    int lockCount = 0;
    int pageLockCount = 0;
};

struct Heap {
    std::mutex mutex;
    std::array<Block, kSlots> blocks;
    std::uint16_t nextHandle = 1;
    int live = 0;
    GlobalFailurePlan plan;
};

Heap& heap() {
    static Heap* h = new Heap; // never destroyed: blocks may be touched until the process ends
    return *h;
}

// With skip 2 and count 1, two calls return false, then the third returns true and sets skip to
// -1, which ends the injection. The caller holds the mutex, as this changes the shared plan.
bool takeFailure(int& skip, int& count) {
    if (skip < 0) {
        return false;
    }
    if (skip > 0) {
        --skip;
        return false;
    }
    if (count > 0) {
        --count;
        if (count == 0) {
            skip = -1;
        }
        return true;
    }
    skip = -1;
    return false;
}

// The caller holds the mutex. A 16-bit handle cannot index past the 65536 slots, so only 0 needs a
// check.
Block* liveBlock(Heap& hp, Handle h) {
    if (h == 0) {
        return nullptr;
    }
    Block& b = hp.blocks[h];
    return b.base.load(std::memory_order_acquire) ? &b : nullptr;
}

} // namespace

Handle globalAlloc(std::uint16_t /*flags*/, std::uint32_t size) {
    Heap& hp = heap();
    std::lock_guard lock(hp.mutex);
    // The size tests come first, so a request refused for its size does not use up a planned
    // failure.
    if (size == 0 || size > kMaxBlockSize || takeFailure(hp.plan.allocSkip, hp.plan.allocCount)) {
        return 0;
    }
    // Handles are handed out round-robin so that a stale far pointer to a freed block is unlikely
    // to resolve into a new block at once.
    for (std::size_t tries = 0; tries < kSlots - 1; ++tries) {
        Handle h = hp.nextHandle;
        hp.nextHandle = static_cast<std::uint16_t>(hp.nextHandle == 0xFFFF ? 1 : hp.nextHandle + 1);
        Block& b = hp.blocks[h];
        if (b.base.load(std::memory_order_relaxed) != nullptr) {
            continue;
        }
        auto* mem = static_cast<std::byte*>(std::calloc(1, size));
        if (!mem) {
            return 0;
        }
        // Stored before the base's release, so a reader that acquires the new base also sees this
        // size.
        b.size.store(size, std::memory_order_relaxed);
        b.lockCount = 0;
        b.pageLockCount = 0;
        b.base.store(mem, std::memory_order_release);
        ++hp.live;
        return h;
    }
    return 0;
}

FarPtr globalLock(Handle h) {
    Heap& hp = heap();
    std::lock_guard lock(hp.mutex);
    Block* b = liveBlock(hp, h);
    if (!b || takeFailure(hp.plan.lockSkip, hp.plan.lockCount)) {
        return kNullFar;
    }
    ++b->lockCount;
    return makeFar(h, 0);
}

bool globalUnlock(Handle h) {
    Heap& hp = heap();
    std::lock_guard lock(hp.mutex);
    Block* b = liveBlock(hp, h);
    if (!b || b->lockCount == 0) {
        return false;
    }
    --b->lockCount;
    return true;
}

bool globalPageLock(Handle h) {
    Heap& hp = heap();
    std::lock_guard lock(hp.mutex);
    Block* b = liveBlock(hp, h);
    if (!b) {
        return false;
    }
    ++b->pageLockCount;
    return true;
}

bool globalPageUnlock(Handle h) {
    Heap& hp = heap();
    std::lock_guard lock(hp.mutex);
    Block* b = liveBlock(hp, h);
    if (!b || b->pageLockCount == 0) {
        return false;
    }
    --b->pageLockCount;
    return true;
}

// Lock counts do not keep a block alive: it is freed even while they are above zero.
bool globalFree(Handle h) {
    Heap& hp = heap();
    std::lock_guard lock(hp.mutex);
    Block* b = liveBlock(hp, h);
    if (!b) {
        return false;
    }
    std::byte* mem = b->base.exchange(nullptr, std::memory_order_acq_rel);
    b->size.store(0, std::memory_order_relaxed);
    std::free(mem);
    --hp.live;
    return true;
}

std::uint32_t globalSize(Handle h) {
    Heap& hp = heap();
    std::lock_guard lock(hp.mutex);
    Block* b = liveBlock(hp, h);
    return b ? b->size.load(std::memory_order_relaxed) : 0;
}

int globalLockCount(Handle h) {
    Heap& hp = heap();
    std::lock_guard lock(hp.mutex);
    Block* b = liveBlock(hp, h);
    return b ? b->lockCount : 0;
}

int globalPageLockCount(Handle h) {
    Heap& hp = heap();
    std::lock_guard lock(hp.mutex);
    Block* b = liveBlock(hp, h);
    return b ? b->pageLockCount : 0;
}

int globalBlockCount() {
    Heap& hp = heap();
    std::lock_guard lock(hp.mutex);
    return hp.live;
}

int globalHandlesFree() {
    Heap& hp = heap();
    std::lock_guard lock(hp.mutex);
    return static_cast<int>(kSlots - 1) - hp.live;
}

void* resolveFar(FarPtr p) {
    const std::uint16_t sel = farSelector(p);
    if (sel == 0) {
        return nullptr;
    }
    Block& b = heap().blocks[sel];
    std::byte* base = b.base.load(std::memory_order_acquire);
    // In a 16-byte block, offset 15 resolves and offset 16 gives null.
    if (!base || farOffset(p) >= b.size.load(std::memory_order_relaxed)) {
        return nullptr;
    }
    return base + farOffset(p);
}

// Searches slot by slot under the mutex, so a miss visits all 65535 of them. An address 0x20 bytes
// into block 5 gives 0x00050020.
FarPtr farFromHost(const void* host) {
    if (!host) {
        return kNullFar;
    }
    Heap& hp = heap();
    std::lock_guard lock(hp.mutex);
    const auto* p = static_cast<const std::byte*>(host);
    for (std::size_t h = 1; h < kSlots; ++h) {
        std::byte* base = hp.blocks[h].base.load(std::memory_order_relaxed);
        if (base && p >= base && p < base + hp.blocks[h].size.load(std::memory_order_relaxed)) {
            return makeFar(static_cast<std::uint16_t>(h), static_cast<std::uint16_t>(p - base));
        }
    }
    return kNullFar;
}

void setGlobalFailurePlan(const GlobalFailurePlan& plan) {
    Heap& hp = heap();
    std::lock_guard lock(hp.mutex);
    hp.plan = plan;
}

void clearGlobalFailurePlan() {
    setGlobalFailurePlan(GlobalFailurePlan{});
}

} // namespace kw
