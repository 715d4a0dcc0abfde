// The song list: building, reading and releasing the chain of song entries.
//
// A song is a doubly linked list of SongEntry blocks from the state's songHead. The engine walks
// it from songCursor along `next` while a song plays, under the sequencer lock, so a new song is
// built here first, complete, while nothing can see it; the engine's replaceSong swaps it in under
// the lock; and the old list is released only after the swap, when nothing can reach it any more.
#pragma once

#include "sequencer/Records.h"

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

} // namespace kw
