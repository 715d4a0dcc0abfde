/*
 * Builds a song as a doubly linked chain of separately allocated entries, reads a state's chain
 * back as pattern indices, and frees a chain from its tail. Nothing here takes the sequencer lock,
 * so reading a live song relies on the caller holding it.
 */
#include "sequencer/SongList.h"

#include "sequencer/SequencerState.h"

namespace kw {
namespace {

// A loop in a damaged list must not hang the window; no song is longer than this.
constexpr int kMaxWalk = 65536;

SongEntry* lastEntry(SongEntry* head) {
    SongEntry* e = head;
    for (int n = 0; e && n < kMaxWalk; ++n) {
        SongEntry* next = songEntry(e->next);
        if (!next) {
            return e;
        }
        e = next;
    }
    return e;
}

} // namespace

SongBuild buildSong(std::span<const int> patterns) {
    SongBuild build;
    SongEntry* tail = nullptr;
    for (const int pattern : patterns) {
        SongEntry* entry = NewSongEntry(pattern);
        if (!entry) {
            build.complete = false;
            break;
        }
        if (tail) {
            // For patterns 4 and 7, the second pass links 7 back to 4 and 4 on to 7; the outer
            // links keep the nulls from NewSongEntry.
            entry->prev = farOf(tail);
            tail->next = farOf(entry);
        } else {
            build.head = entry;
        }
        tail = entry;
        ++build.count;
    }
    return build;
}

void releaseSong(SongEntry* head) {
    SongEntry* e = lastEntry(head);
    while (e) {
        // Read before the block is freed; the walk ends at head whatever its prev holds.
        SongEntry* prev = e == head ? nullptr : songEntry(e->prev);
        FreeSongEntry(e);
        e = prev;
    }
}

std::vector<int> songPatterns(const SequencerState* state) {
    std::vector<int> patterns;
    if (!state) {
        return patterns;
    }
    // A null or stale link also ends the walk.
    for (const SongEntry* e = songEntry(state->songHead); e && patterns.size() < kMaxWalk;
         e = songEntry(e->next)) {
        patterns.push_back(e->pattern);
    }
    return patterns;
}

} // namespace kw
