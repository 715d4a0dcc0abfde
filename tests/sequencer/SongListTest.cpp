/*
 * Checks the functions that build, read and release a song, which is a doubly linked list of
 * pattern indices with one memory block per entry. buildSong returns the head, the number of
 * entries made and whether the list is complete. A list belongs to the caller, who passes its head
 * to releaseSong, until that head is stored in the state's songHead; from then on
 * FreeSequencerState releases it. The helpers walk a list and verify its links in both directions
 * before its contents are compared.
 */
#include "sequencer/SongList.h"

#include "platform/VirtualMidi.h"
#include "sequencer/SequencerState.h"

#include <gtest/gtest.h>
#include <vector>

namespace kw {
namespace {

// Record fields are packed and may be unaligned: the checks take copies, never references.
template <typename T> T valueOf(T v) {
    return v;
}

using Indices = std::vector<int>;

// The entries from `head`, checked link by link: the head has no prev, each entry's next names an
// entry whose prev names it back, and the walk ends at a null next.
std::vector<SongEntry*> checkedEntries(SongEntry* head) {
    std::vector<SongEntry*> entries;
    // A null head is the empty song, and there is no prev to check.
    if (!head) {
        return entries;
    }
    EXPECT_EQ(valueOf(head->prev), kNullFar);
    for (SongEntry* e = head; e; e = songEntry(e->next)) {
        entries.push_back(e);
        // The lists built here have at most 5 entries, so reaching 1000 means that the links form
        // a loop. The walk stops instead of hanging the test.
        if (entries.size() > 1000) {
            ADD_FAILURE() << "the list does not end";
            break;
        }
        // songEntry gives null both for a null pointer and for a freed block. The else branch
        // tells the two apart: only a true null is a proper end of the list.
        if (SongEntry* next = songEntry(e->next)) {
            EXPECT_EQ(valueOf(next->prev), farOf(e));
        } else {
            EXPECT_EQ(valueOf(e->next), kNullFar) << "next names a block that is gone";
        }
    }
    return entries;
}

Indices patternsOf(const std::vector<SongEntry*>& entries) {
    Indices out;
    for (const SongEntry* e : entries) {
        out.push_back(e->pattern);
    }
    return out;
}

// Holds a state with five patterns, so the indices 0 to 4 used in the songs all name real ones.
// The MIDI service has no ports and is here because FreeSequencerState needs one.
struct SongListTest : ::testing::Test {
    ManualClock clock;
    VirtualMidiBackend backend{clock, 0, 0};
    MidiService midi{backend, clock};
    SequencerState* state = nullptr;

    void SetUp() override {
        state = CreateSequencerState();
        ASSERT_NE(state, nullptr);
        for (const char* name : {"B", "C", "D", "E"}) {
            ASSERT_EQ(AddPattern(state, name), 1);
        }
    }
    void TearDown() override {
        // Comes first in case a failed check left the plan in place.
        clearGlobalFailurePlan();
        FreeSequencerState(midi, state);
    }
};

TEST_F(SongListTest, BuildsADoublyLinkedListInOrder) {
    // Covers no entries, one entry, and patterns that repeat, both in a row and apart: a song may
    // name the same pattern many times.
    const Indices cases[] = {{}, {3}, {0, 1, 2}, {2, 2, 2}, {4, 0, 4, 1}};
    for (const Indices& patterns : cases) {
        const int before = globalBlockCount();
        const SongBuild build = buildSong(patterns);
        EXPECT_TRUE(build.complete);
        EXPECT_EQ(build.count, static_cast<int>(patterns.size()));
        EXPECT_EQ(patternsOf(checkedEntries(build.head)), patterns);
        EXPECT_EQ(globalBlockCount(), before + build.count);
        releaseSong(build.head);
        EXPECT_EQ(globalBlockCount(), before) << "every entry released";
    }
}

TEST_F(SongListTest, AFailedEntryLeavesTheEntriesMadeSoFarAWellFormedList) {
    const Indices patterns = {1, 2, 3, 4, 0};
    for (const bool lockFails : {false, true}) {
        // Fails after 0 to 4 finished entries. With 0 the expected list is empty, so the head must
        // be null and not point to a half-made entry.
        for (int made = 0; made < static_cast<int>(patterns.size()); ++made) {
            SCOPED_TRACE((lockFails ? "lock fails after " : "allocation fails after ") +
                         std::to_string(made));
            const int before = globalBlockCount();
            setGlobalFailurePlan(lockFails ? GlobalFailurePlan{.lockSkip = made}
                                           : GlobalFailurePlan{.allocSkip = made});
            const SongBuild build = buildSong(patterns);
            // Lifted before the result is examined, so that only buildSong runs under the failure.
            clearGlobalFailurePlan();
            EXPECT_FALSE(build.complete);
            EXPECT_EQ(build.count, made);
            // A failure keeps the front part of the song: with made = 2, the list holds patterns 1
            // and 2 and ends there properly.
            EXPECT_EQ(patternsOf(checkedEntries(build.head)),
                      Indices(patterns.begin(), patterns.begin() + made));
            EXPECT_EQ(globalBlockCount(), before + made) << "the failed entry took nothing";
            releaseSong(build.head);
            EXPECT_EQ(globalBlockCount(), before);
        }
    }
}

TEST_F(SongListTest, ReadsTheStatesSongInOrder) {
    EXPECT_TRUE(songPatterns(state).empty()) << "a new state has no song";
    const SongBuild build = buildSong(Indices{3, 0, 3});
    ASSERT_TRUE(build.complete);
    // Hands the list over to the state, so the test does not release it; TearDown does so through
    // FreeSequencerState.
    state->songHead = farOf(build.head);
    EXPECT_EQ(songPatterns(state), (Indices{3, 0, 3}));
    EXPECT_TRUE(songPatterns(nullptr).empty());
}

TEST_F(SongListTest, ReleasingASongFreesEveryEntryFromTheTail) {
    const int before = globalBlockCount();
    const SongBuild build = buildSong(Indices{1, 2, 3, 4});
    const std::vector<SongEntry*> entries = checkedEntries(build.head);
    // The far pointers are copied out while the entries still exist, because the entries
    // themselves cannot be read after the release.
    std::vector<FarPtr> far;
    for (const SongEntry* e : entries) {
        far.push_back(farOf(e));
    }
    releaseSong(build.head);
    for (const FarPtr p : far) {
        // A far pointer to a freed block no longer resolves, so each entry is shown to be gone one
        // by one and not merely by the total count.
        EXPECT_EQ(songEntry(p), nullptr) << "an entry is still alive";
    }
    EXPECT_EQ(globalBlockCount(), before);
    releaseSong(nullptr); // an empty song has nothing to release
    EXPECT_EQ(globalBlockCount(), before);
}

} // namespace
} // namespace kw
