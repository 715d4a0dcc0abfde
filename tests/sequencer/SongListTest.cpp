#include "sequencer/SongList.h"

#include "platform/VirtualMidi.h"
#include "sequencer/SequencerState.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace kw {
namespace {

using Indices = std::vector<int>;

// The entries from `head`, checked link by link: the head has no prev, each entry's next names an
// entry whose prev names it back, and the walk ends at a null next.
std::vector<SongEntry*> checkedEntries(SongEntry* head) {
    std::vector<SongEntry*> entries;
    if (!head) {
        return entries;
    }
    EXPECT_EQ(head->prev, kNullFar);
    for (SongEntry* e = head; e; e = songEntry(e->next)) {
        entries.push_back(e);
        if (entries.size() > 1000) {
            ADD_FAILURE() << "the list does not end";
            break;
        }
        if (SongEntry* next = songEntry(e->next)) {
            EXPECT_EQ(next->prev, farOf(e));
        } else {
            EXPECT_EQ(e->next, kNullFar) << "next names a block that is gone";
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

struct SongListTest : ::testing::Test {
    ManualClock clock;
    VirtualMidiBackend backend{clock, 0, 0};
    MidiService midi{backend, clock};
    SequencerLock lock;
    SequencerState* state = nullptr;

    void SetUp() override {
        state = CreateSequencerState();
        ASSERT_NE(state, nullptr);
        for (const char* name : {"B", "C", "D", "E"}) {
            ASSERT_EQ(AddPattern(state, name), 1);
        }
    }
    void TearDown() override {
        clearGlobalFailurePlan();
        FreeSequencerState(midi, state);
    }

    void setSong(const Indices& patterns) {
        ASSERT_EQ(replaceSong(lock, state, patterns), SongReplaceStatus::Replaced);
    }
    SongEntry* head() const { return songEntry(state->songHead); }
    // The cursor's position in the song, -1 for null; a cursor naming no entry fails the test.
    int cursorPosition() const {
        if (state->songCursor == kNullFar) {
            return -1;
        }
        const int p = songPosition(state->songHead, state->songCursor);
        EXPECT_GE(p, 0) << "songCursor names no entry of the song";
        return p;
    }
};

TEST_F(SongListTest, BuildsADoublyLinkedListInOrder) {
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
        for (int made = 0; made < static_cast<int>(patterns.size()); ++made) {
            SCOPED_TRACE((lockFails ? "lock fails after " : "allocation fails after ") +
                         std::to_string(made));
            const int before = globalBlockCount();
            setGlobalFailurePlan(lockFails ? GlobalFailurePlan{.lockSkip = made}
                                           : GlobalFailurePlan{.allocSkip = made});
            const SongBuild build = buildSong(patterns);
            clearGlobalFailurePlan();
            EXPECT_FALSE(build.complete);
            EXPECT_EQ(build.count, made);
            EXPECT_EQ(patternsOf(checkedEntries(build.head)),
                      Indices(patterns.begin(), patterns.begin() + made));
            EXPECT_EQ(globalBlockCount(), before + made) << "the failed entry took nothing";
            releaseSong(build.head);
            EXPECT_EQ(globalBlockCount(), before);
        }
    }
}

TEST_F(SongListTest, ReplacingTheSongReleasesTheOldEntries) {
    setSong({0, 1, 2});
    const std::vector<SongEntry*> old = checkedEntries(head());
    std::vector<FarPtr> oldFar;
    for (const SongEntry* e : old) {
        oldFar.push_back(farOf(e));
    }
    const int before = globalBlockCount();

    setSong({4, 4});
    EXPECT_EQ(songPatterns(state), (Indices{4, 4}));
    EXPECT_EQ(patternsOf(checkedEntries(head())), (Indices{4, 4}));
    EXPECT_EQ(globalBlockCount(), before - 1);
    for (const FarPtr p : oldFar) {
        EXPECT_EQ(songEntry(p), nullptr) << "an old entry is still alive";
    }

    setSong({});
    EXPECT_EQ(state->songHead, kNullFar);
    EXPECT_EQ(state->songCursor, kNullFar);
    EXPECT_TRUE(songPatterns(state).empty());
    EXPECT_EQ(globalBlockCount(), before - 3);
}

struct CursorCase {
    const char* what;
    Indices oldSong;
    int cursor; // position in the old song; -1 null, -2 a released entry
    Indices newSong;
    int expected; // position in the new song; -1 null
};

const CursorCase kCursorCases[] = {
    {"same position in a longer song", {0, 1, 2}, 1, {3, 3, 3, 3}, 1},
    {"same position in a song as long", {0, 1, 2}, 2, {4, 0, 1}, 2},
    {"last entry of a shorter song", {0, 1, 2}, 2, {4, 4}, 1},
    {"the head stays the head", {0, 1, 2}, 0, {2}, 0},
    {"a null cursor goes to the head", {0, 1}, -1, {3, 4}, 0},
    {"a released entry goes to the head", {0, 1}, -2, {3, 4}, 0},
    {"an old empty song", {}, -1, {1, 2}, 0},
    {"a new empty song leaves no cursor", {0, 1, 2}, 1, {}, -1},
};

TEST_F(SongListTest, CursorIsRepointedIntoTheNewSong) {
    for (const CursorCase& c : kCursorCases) {
        SCOPED_TRACE(c.what);
        setSong(c.oldSong);
        const std::vector<SongEntry*> old = checkedEntries(head());
        if (c.cursor >= 0) {
            state->songCursor = farOf(old[static_cast<std::size_t>(c.cursor)]);
        } else if (c.cursor == -1) {
            state->songCursor = kNullFar;
        } else {
            SongEntry* gone = NewSongEntry(0);
            ASSERT_NE(gone, nullptr);
            state->songCursor = farOf(gone);
            FreeSongEntry(gone);
        }
        setSong(c.newSong);
        EXPECT_EQ(cursorPosition(), c.expected);
    }
}

TEST_F(SongListTest, RefusedReplacementsLeaveTheSongAsItWas) {
    setSong({1, 2, 3});
    state->songCursor = farOf(songEntry(head()->next));
    const FarPtr headBefore = state->songHead;
    const FarPtr cursorBefore = state->songCursor;
    const int before = globalBlockCount();

    EXPECT_EQ(replaceSong(lock, state, Indices{0, 5}), SongReplaceStatus::BadPattern)
        << "5 patterns exist";
    EXPECT_EQ(replaceSong(lock, state, Indices{-1}), SongReplaceStatus::BadPattern);
    for (int made = 0; made < 3; ++made) {
        setGlobalFailurePlan({.allocSkip = made});
        EXPECT_EQ(replaceSong(lock, state, Indices{4, 4, 4}), SongReplaceStatus::OutOfMemory);
        clearGlobalFailurePlan();
    }

    EXPECT_EQ(state->songHead, headBefore);
    EXPECT_EQ(state->songCursor, cursorBefore);
    EXPECT_EQ(patternsOf(checkedEntries(head())), (Indices{1, 2, 3}));
    EXPECT_EQ(globalBlockCount(), before) << "nothing leaked";
}

// A song that plays while it is replaced: the player follows songCursor and next under the lock
// as the engine does, and must never meet an entry that is gone.
TEST_F(SongListTest, APlayingSongNeverFollowsAReleasedEntry) {
    setSong({0, 1, 2});
    state->songCursor = state->songHead;
    std::atomic<bool> done{false};
    std::atomic<int> moves{0};
    std::atomic<int> badEntries{0};
    std::thread player([&] {
        while (!done.load()) {
            std::this_thread::yield();
            SequencerGuard guard(lock);
            const SongEntry* cursor = songEntry(state->songCursor);
            if (state->songCursor != kNullFar && !cursor) {
                ++badEntries;
                continue;
            }
            if (!cursor) {
                state->songCursor = state->songHead;
                continue;
            }
            if (cursor->pattern < 0 || cursor->pattern >= state->patternCount) {
                ++badEntries;
            }
            state->songCursor = cursor->next != kNullFar ? cursor->next : state->songHead;
            ++moves;
        }
    });
    while (moves.load() == 0) {
        std::this_thread::yield(); // the song is playing before it is replaced
    }
    const Indices songs[] = {{4, 3}, {0, 1, 2, 3, 4}, {}, {2}, {1, 1, 1, 1, 1, 1, 1}};
    for (int round = 0; round < 200; ++round) {
        for (const Indices& song : songs) {
            ASSERT_EQ(replaceSong(lock, state, song), SongReplaceStatus::Replaced);
        }
    }
    done = true;
    player.join();
    EXPECT_EQ(badEntries.load(), 0);
}

} // namespace
} // namespace kw
