// The song list: building, reading, releasing and replacing the chain of song entries.
//
// A song is a doubly linked list of SongEntry blocks from the state's songHead. The engine walks
// it from songCursor along `next` while a song plays, under the sequencer lock, so a song is
// replaced by building the new list first, swapping it in with the lock held, and releasing the
// old one only after the swap, when nothing can reach it any more.
#pragma once

#include "sequencer/Records.h"
#include "sequencer/SequencerLock.h"

#include <span>
#include <vector>

namespace kw {

struct SongBuild {
    SongEntry* head = nullptr; // null for an empty song
    int count = 0;             // entries made and linked
    bool complete = true;      // false when an entry could not be made
};

// Makes one entry per pattern index, in order, linked both ways. When an entry cannot be made
// the building stops there: the entries made so far are still a well-formed list (head's prev and
// the last entry's next are null) and `complete` is false. Touches no state.
SongBuild buildSong(std::span<const int> patterns);

// Releases every entry of a list, from the last back to the head. A null head is ignored.
void releaseSong(SongEntry* head);

// The pattern indices of the state's song, in song order.
std::vector<int> songPatterns(const SequencerState* state);

// Position of `entry` in the list from `head`, or -1 when it is not an entry of that list.
int songPosition(FarPtr head, FarPtr entry);

enum class SongReplaceStatus {
    Replaced,
    BadPattern,  // an index names no pattern: the song is unchanged
    OutOfMemory, // an entry could not be made: the song is unchanged
};

// Replaces the state's song by one entry per pattern index. Window thread; takes the lock only for
// the swap, so it must not be held by the caller.
//
// The old song stays in place until the whole new one exists, so a failure loses nothing. During
// the swap songCursor is re-pointed, so that it never names a released entry: to the entry at the
// same position in the new song, or to the new song's last entry when the new song is shorter (a
// playing song then moves on as it does at its end), or to the head when the cursor named no
// entry of the old song; null for an empty song.
SongReplaceStatus replaceSong(SequencerLock& lock, SequencerState* state,
                              std::span<const int> patterns);

} // namespace kw
