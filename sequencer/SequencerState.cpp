#include "sequencer/SequencerState.h"

#include "platform/SynthDevice.h"
#include "sequencer/DrumKit.h"

#include <cstring>

namespace kw {
namespace {

constexpr std::uint16_t kSharedMoveable = kGmemShare | kGmemMoveable;

// Allocates, locks and page-locks one block; on failure releases what it took and returns null.
template <typename Record> Record* allocateRecord(std::uint32_t size, std::uint16_t* handleOut) {
    const Handle h = globalAlloc(kSharedMoveable, size);
    if (h == 0) {
        return nullptr;
    }
    const FarPtr p = globalLock(h);
    if (p == kNullFar) {
        globalFree(h);
        return nullptr;
    }
    globalPageLock(h);
    *handleOut = h;
    return farTo<Record>(p);
}

void releaseBlock(Handle h) {
    globalPageUnlock(h);
    globalUnlock(h);
    globalFree(h);
}

void releaseRing(FarPtr ringPtr) {
    EventRing* ring = farTo<EventRing>(ringPtr);
    if (!ring) {
        return;
    }
    const Handle data = ring->dataHandle;
    const Handle header = ring->headerHandle;
    releaseBlock(data);
    releaseBlock(header);
}

void releaseSong(SequencerState* state) {
    // Walk to the tail, then release on the way back, so that no entry is freed while a later one
    // still needs its `next` read.
    SongEntry* entry = songEntry(state->songHead);
    if (!entry) {
        return;
    }
    while (SongEntry* next = songEntry(entry->next)) {
        entry = next;
    }
    while (entry) {
        SongEntry* prev = songEntry(entry->prev);
        FreeSongEntry(entry);
        entry = prev;
    }
    state->songHead = kNullFar;
    state->songCursor = kNullFar;
}

void copyName(char* field, std::size_t fieldSize, const char* name) {
    // Copies up to and including the terminator, cutting a long name at fieldSize - 1; the bytes of
    // the field after the terminator are left as they are.
    std::size_t n = 0;
    if (name) {
        while (n + 1 < fieldSize && name[n] != '\0') {
            field[n] = name[n];
            ++n;
        }
    }
    field[n] = '\0';
}

} // namespace

namespace {

// The words of a new bank: stopped, at 120 BPM, playing on the built-in synth, nothing muted.
void setNewBankFields(SequencerState* state) {
    state->notifyWindow = 0;
    state->timerId = 0;
    for (int i = 0; i < kMaxPorts; ++i) {
        state->outDeviceIds[i] = -1;
        state->outHandles[i] = 0;
    }
    // A new bank plays on the built-in synth, which every MIDI system lists: port 1 is the synth,
    // so that the first pattern's drum kit sounds without any set-up. Whoever owns the state opens
    // it, as for a bank's devices.
    state->outDeviceIds[0] = kSynthDeviceId;
    state->outCount = 1;
    state->inCount = 0;
    for (int i = 0; i < kMaxPorts; ++i) {
        state->inDeviceIds[i] = -1;
        state->inHandles[i] = 0;
    }
    state->playPhase = 0;
    state->currentStep = 0;
    state->stepMark = 31;
    state->loopNumber = 1;
    state->bpm = 120;
    state->pendingPeriod = 0;
    state->learnPort = 0;
    state->playing = 0;
    state->extStartStop = 0;
    state->followExtClock = 0;
    state->defaultVelocity = 110;
    state->stepCursor = -1;
    state->controllerPort = 0;
    state->controllerHandle = 0;
    state->controllerChannel = 0;
    for (int i = 0; i < kTracksPerPattern; ++i) {
        state->trackMute[i] = 0;
    }
}

} // namespace

SequencerState* CreateSequencerState() {
    std::uint16_t handle = 0;
    auto* state = allocateRecord<SequencerState>(sizeof(SequencerState), &handle);
    if (!state) {
        return nullptr;
    }
    EventRing* ring = CreateEventRing(kRingCapacity);
    if (!ring) {
        releaseBlock(handle);
        return nullptr;
    }
    state->eventRing = makeFar(ring->headerHandle, 0);

    state->blockHandle = handle;
    setNewBankFields(state);
    LoadTimingPresets(state);

    state->patternCount = 0;
    // Everything else in the program relies on pattern 0 existing, so a state whose first pattern
    // cannot be made is no state at all: release it and report the failure like any other.
    if (AddPattern(state, "Pattern 1") == 0) {
        state->songHead = kNullFar;
        FreeSequencerBlocks(state);
        return nullptr;
    }
    state->currentPattern = 0;
    state->songHead = kNullFar;
    state->soloActive = 0;
    return state;
}

void FreeSequencerBlocks(SequencerState* state) {
    if (!state) {
        return;
    }
    const int count = state->patternCount <= kMaxPatterns ? state->patternCount : kMaxPatterns;
    for (int i = 0; i < count; ++i) {
        if (Pattern* p = farTo<Pattern>(state->patterns[i])) {
            releaseBlock(p->blockHandle);
        }
        state->patterns[i] = kNullFar;
    }
    state->patternCount = 0;
    releaseSong(state);
    releaseRing(state->eventRing);
    state->eventRing = kNullFar;
    releaseBlock(state->blockHandle);
}

void FreeSequencerState(MidiService& midi, SequencerState* state) {
    if (!state) {
        return;
    }
    const int inCount = state->inCount <= kMaxPorts ? state->inCount : kMaxPorts;
    for (int i = 0; i < inCount; ++i) {
        midi.stopInput(state->inHandles[i]);
        midi.closeInput(state->inHandles[i]);
        state->inHandles[i] = 0;
    }
    const int outCount = state->outCount <= kMaxPorts ? state->outCount : kMaxPorts;
    for (int i = 0; i < outCount; ++i) {
        midi.closeOutput(state->outHandles[i]);
        state->outHandles[i] = 0;
    }
    FreeSequencerBlocks(state);
}

int AddPattern(SequencerState* state, const char* name) {
    if (!state || state->patternCount >= kMaxPatterns) {
        return 0;
    }
    std::uint16_t handle = 0;
    auto* pattern = allocateRecord<Pattern>(sizeof(Pattern), &handle);
    if (!pattern) {
        return 0;
    }
    const std::uint16_t index = state->patternCount;
    pattern->blockHandle = handle;
    copyName(pattern->name, sizeof(pattern->name), name);
    pattern->chainTo = static_cast<std::int16_t>(index);
    pattern->sendMidiStart = 0;
    pattern->timingPreset = 0;
    pattern->lastStep = 31;
    pattern->loopCount = 1;
    // Every track plays on port 1, with its handle resolved as ResolvePorts would, so that a new
    // pattern sounds at once wherever port 1 is open. The first tracks hold the drum kit; the rest
    // are unnamed kicks (channel 1, note 36).
    const std::uint16_t portHandle = state->outCount >= 1 ? state->outHandles[0] : 0;
    for (std::size_t i = 0; i < std::size(pattern->tracks); ++i) {
        Track& t = pattern->tracks[i];
        t.port = kKitPort;
        t.outHandle = portHandle;
        t.sounding = 0;
        t.group = 0;
        std::memset(t.steps, 0, sizeof(t.steps));
        if (i < kDrumKit.size()) {
            t.message = makeShortMessage(kKitStatus, kDrumKit[i].note, 0);
            copyName(t.name, sizeof(t.name), kDrumKit[i].name);
        } else {
            t.message = makeShortMessage(kKitStatus, gm::kKick, 0);
            copyName(t.name, sizeof(t.name), " ");
        }
    }
    // Pointer first, count second: the engine never sees a count that covers an unset pointer.
    state->patterns[index] = makeFar(handle, 0);
    state->patternCount = static_cast<std::uint16_t>(index + 1);
    return 1;
}

int RemoveLastPattern(SequencerState* state) {
    if (!state || state->patternCount <= 1 || state->patternCount > kMaxPatterns) {
        return 0;
    }
    const std::uint16_t index = static_cast<std::uint16_t>(state->patternCount - 1);
    Pattern* pattern = farTo<Pattern>(state->patterns[index]);
    // Count first, pointer second: the engine never sees a count that covers a released block.
    state->patternCount = index;
    state->patterns[index] = kNullFar;
    if (pattern) {
        releaseBlock(pattern->blockHandle);
    }
    return 1;
}

void CopyPatternData(const Pattern* source, Pattern* destination) {
    if (!source || !destination || source == destination) {
        return;
    }
    std::memcpy(reinterpret_cast<std::byte*>(destination) + kPatternDataOffset,
                reinterpret_cast<const std::byte*>(source) + kPatternDataOffset, kPatternDataSize);
}

void ResolvePorts(SequencerState* state) {
    if (!state) {
        return;
    }
    const int outCount = state->outCount;
    const int count = state->patternCount <= kMaxPatterns ? state->patternCount : kMaxPatterns;
    for (int i = 0; i < count; ++i) {
        Pattern* p = farTo<Pattern>(state->patterns[i]);
        if (!p) {
            continue;
        }
        for (Track& t : p->tracks) {
            if (outCount == 0) {
                t.port = 0;
                t.outHandle = 0;
            } else if (t.port >= 1 && t.port <= outCount && t.port <= kMaxPorts) {
                t.outHandle = state->outHandles[t.port - 1];
            } else {
                t.outHandle = 0;
            }
        }
    }
    const int cp = state->controllerPort;
    state->controllerHandle =
        cp >= 1 && cp <= kMaxPorts ? state->inHandles[cp - 1] : std::uint16_t{0};
}

SongEntry* NewSongEntry(int patternIndex) {
    std::uint16_t handle = 0;
    auto* entry = allocateRecord<SongEntry>(sizeof(SongEntry), &handle);
    if (!entry) {
        return nullptr;
    }
    entry->blockHandle = handle;
    entry->pattern = static_cast<std::int16_t>(patternIndex);
    entry->prev = kNullFar;
    entry->next = kNullFar;
    return entry;
}

void FreeSongEntry(SongEntry* entry) {
    if (entry) {
        releaseBlock(entry->blockHandle);
    }
}

EventRing* CreateEventRing(std::uint32_t capacity) {
    std::uint16_t headerHandle = 0;
    auto* ring = allocateRecord<EventRing>(sizeof(EventRing), &headerHandle);
    if (!ring) {
        return nullptr;
    }
    ring->headerHandle = headerHandle;
    const std::uint64_t bytes = std::uint64_t{kRingEntrySize} * capacity;
    std::uint16_t dataHandle = 0;
    auto* data = bytes > 0 && bytes < 0x10000
                     ? allocateRecord<std::byte>(static_cast<std::uint32_t>(bytes), &dataHandle)
                     : nullptr;
    if (!data) {
        releaseBlock(headerHandle);
        return nullptr;
    }
    ring->dataHandle = dataHandle;
    ring->reserved = 0;
    ring->capacity = capacity;
    ring->waitingCount = 0;
    ring->start = makeFar(dataHandle, 0);
    // One past the last entry: the block is kept below 64 KiB so that this offset fits its word.
    ring->end = makeFar(dataHandle, static_cast<std::uint16_t>(bytes));
    ring->writePos = ring->start;
    ring->readPos = ring->start;
    return ring;
}

RingEntry* TakeEvent(EventRing* ring) {
    if (!ring || ring->waitingCount == 0) {
        return nullptr;
    }
    const FarPtr taken = ring->readPos;
    ring->waitingCount = ring->waitingCount - 1;
    const std::uint32_t next = std::uint32_t{farOffset(ring->readPos)} + kRingEntrySize;
    ring->readPos = farOffset(ring->end) <= next
                        ? ring->start
                        : makeFar(farSelector(ring->readPos), static_cast<std::uint16_t>(next));
    return farTo<RingEntry>(taken);
}

} // namespace kw
