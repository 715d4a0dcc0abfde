/*
 * Exercises handle-based memory blocks: a handle serves as the selector of a far pointer, and the
 * offset counts bytes into the zeroed block. Tests compare block counts or free what they
 * allocate, and clear the failure plan.
 */
#include "platform/GlobalMemory.h"

#include <cstring>
#include <gtest/gtest.h>

namespace kw {
namespace {

TEST(GlobalMemory, FarPointerResolvesToFixedZeroedBlockUntilFreed) {
    const int before = globalBlockCount();
    const Handle h = globalAlloc(kGmemShare | kGmemMoveable, 100);
    ASSERT_NE(h, 0);
    const FarPtr p = globalLock(h);
    ASSERT_EQ(farSelector(p), h);
    EXPECT_EQ(farOffset(p), 0);
    auto* bytes = farTo<unsigned char>(p);
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(bytes[i], 0) << i;
    }
    // Offsets 0 to 99 are valid in a block of 100 bytes.
    EXPECT_EQ(resolveFar(makeFar(h, 99)), bytes + 99);
    EXPECT_EQ(resolveFar(makeFar(h, 100)), nullptr) << "one past the end is not a byte of it";
    EXPECT_EQ(farFromHost(bytes + 42), makeFar(h, 42));
    EXPECT_TRUE(globalPageLock(h));
    EXPECT_EQ(globalLockCount(h), 1);
    EXPECT_EQ(globalPageLockCount(h), 1);
    EXPECT_TRUE(globalPageUnlock(h));
    EXPECT_TRUE(globalUnlock(h));
    // The count is already back at 0, so this unlock is refused.
    EXPECT_FALSE(globalUnlock(h)) << "unlocking more than locked";
    EXPECT_TRUE(globalFree(h));
    EXPECT_EQ(resolveFar(p), nullptr);
    EXPECT_FALSE(globalFree(h));
    EXPECT_EQ(globalBlockCount(), before);
}

TEST(GlobalMemory, RefusesImpossibleSizesAndNullPointers) {
    EXPECT_EQ(globalAlloc(0, 0), 0);
    // 0x10001 is 65537 bytes, one more than the 65536 that a 16-bit offset can reach.
    EXPECT_EQ(globalAlloc(0, 0x10001), 0);
    EXPECT_EQ(resolveFar(kNullFar), nullptr);
    EXPECT_EQ(globalLock(0), kNullFar);
}

TEST(GlobalMemory, FailurePlanFailsTheChosenAllocationsAndLocks) {
    // Skips one allocation and fails the next two, so the fourth succeeds again.
    setGlobalFailurePlan({.allocSkip = 1, .allocCount = 2});
    const Handle first = globalAlloc(0, 8);
    EXPECT_NE(first, 0);
    EXPECT_EQ(globalAlloc(0, 8), 0);
    EXPECT_EQ(globalAlloc(0, 8), 0);
    const Handle fourth = globalAlloc(0, 8);
    EXPECT_NE(fourth, 0);

    // Replaces the earlier plan: only the next lock fails.
    setGlobalFailurePlan({.lockSkip = 0, .lockCount = 1});
    EXPECT_EQ(globalLock(first), kNullFar);
    EXPECT_NE(globalLock(first), kNullFar);
    clearGlobalFailurePlan();
    globalFree(first);
    globalFree(fourth);
}

} // namespace
} // namespace kw
