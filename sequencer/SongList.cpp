#include "sequencer/SongList.h"

#include "sequencer/SequencerState.h"

#include <cassert>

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

// The entry at `position`, or the last entry when the list is shorter; null for an empty list.
SongEntry* entryAtOrLast(SongEntry* head, int position) {
    SongEntry* e = head;
    for (int n = 0; e && n < position; ++n) {
        SongEntry* next = songEntry(e->next);
        if (!next) {
            break;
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
    for (const SongEntry* e = songEntry(state->songHead); e && patterns.size() < kMaxWalk;
         e = songEntry(e->next)) {
        patterns.push_back(e->pattern);
    }
    return patterns;
}

int songPosition(FarPtr head, FarPtr entry) {
    if (entry == kNullFar) {
        return -1;
    }
    int position = 0;
    for (FarPtr p = head; p != kNullFar && position < kMaxWalk; ++position) {
        if (p == entry) {
            return position;
        }
        const SongEntry* e = songEntry(p);
        if (!e) {
            break;
        }
        p = e->next;
    }
    return -1;
}

SongReplaceStatus replaceSong(SequencerLock& lock, SequencerState* state,
                              std::span<const int> patterns) {
    assert(!lock.heldByThisThread());
    assert(state);
    {
        // The pattern count only grows, but it is read under the lock like every shared field.
        SequencerGuard guard(lock);
        for (const int pattern : patterns) {
            if (pattern < 0 || pattern >= state->patternCount) {
                return SongReplaceStatus::BadPattern;
            }
        }
    }
    // The new entries are nobody's but ours until the swap, so they are made without the lock.
    const SongBuild build = buildSong(patterns);
    if (!build.complete) {
        releaseSong(build.head);
        return SongReplaceStatus::OutOfMemory;
    }
    SongEntry* oldHead = nullptr;
    {
        SequencerGuard guard(lock);
        oldHead = songEntry(state->songHead);
        const int position = songPosition(state->songHead, state->songCursor);
        state->songHead = farOf(build.head);
        state->songCursor = farOf(entryAtOrLast(build.head, position < 0 ? 0 : position));
    }
    releaseSong(oldHead);
    return SongReplaceStatus::Replaced;
}

} // namespace kw
