// The shared sequencer records.
//
// These structs are read and written by the window code, by the playback engine on the timer and
// MIDI-input threads, and they are written byte for byte into the pattern-bank file, whose format
// predates this program. Every size and offset below is therefore fixed: the static_asserts beside
// each struct keep them from moving. Integers are little-endian (the host's order on every machine
// we build for; see the static_assert at the end). Records refer to each other by 32-bit far
// pointers (offset word, then selector word) that the platform's global memory resolves.
//
// Never take the address or a reference of a field: the structs are packed, so fields may be
// unaligned. Copy them in and out by value.
#pragma once

#include "platform/GlobalMemory.h"
#include "platform/MidiBytes.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace kw {

constexpr int kMaxPatterns = 100;
constexpr int kTracksPerPattern = 48;
constexpr int kStepsPerTrack = 32;
constexpr int kMaxPorts = 16;
constexpr int kPresetCount = 32;
constexpr int kRingCapacity = 5000;
constexpr int kRingEntrySize = 10;
constexpr int kPatternNameSize = 40;
constexpr int kTrackNameSize = 26;
constexpr int kPresetNameSize = 40;

// Step byte of a note track: bits 0-6 the velocity of a trigger, bit 7 the end of the sounding
// note at this step's release tick; 0x80 alone is the end mark of a note held from earlier.
constexpr std::uint8_t kStepEndBit = 0x80;
constexpr std::uint8_t kStepVelocityMask = 0x7F;

#pragma pack(push, 1)

struct TimingPreset {
    std::int16_t stepTick[kStepsPerTrack];
    std::int16_t releaseTick[kStepsPerTrack];
    std::int16_t onBeat[kStepsPerTrack];
    char name[kPresetNameSize];
};
static_assert(sizeof(TimingPreset) == 232);
static_assert(offsetof(TimingPreset, releaseTick) == 64);
static_assert(offsetof(TimingPreset, onBeat) == 128);
static_assert(offsetof(TimingPreset, name) == 192);

struct Track {
    std::int16_t port;       // output port 0..16, 0 = none
    std::uint16_t outHandle; // derived from port
    std::uint32_t message;   // MidiShortMessage in release form (velocity 0)
    std::int16_t sounding;   // 1 between the engine's note-on and its release
    std::int16_t group;      // link group 0 (none) or 1..8
    std::uint8_t steps[kStepsPerTrack];
    char name[kTrackNameSize];
};
static_assert(sizeof(Track) == 70);
static_assert(offsetof(Track, outHandle) == 2);
static_assert(offsetof(Track, message) == 4);
static_assert(offsetof(Track, sounding) == 8);
static_assert(offsetof(Track, group) == 10);
static_assert(offsetof(Track, steps) == 12);
static_assert(offsetof(Track, name) == 44);

struct Pattern {
    std::uint16_t blockHandle;
    char name[kPatternNameSize];
    std::int16_t sendMidiStart;
    std::int16_t lastStep;
    std::int16_t timingPreset;
    std::int16_t loopCount;
    std::int16_t chainTo;
    Track tracks[kTracksPerPattern];
};
static_assert(sizeof(Pattern) == 3412);
static_assert(offsetof(Pattern, name) == 2);
static_assert(offsetof(Pattern, sendMidiStart) == 42);
static_assert(offsetof(Pattern, lastStep) == 44);
static_assert(offsetof(Pattern, timingPreset) == 46);
static_assert(offsetof(Pattern, loopCount) == 48);
static_assert(offsetof(Pattern, chainTo) == 50);
static_assert(offsetof(Pattern, tracks) == 52);

// The part of a pattern that the bank file stores after the name, and that CopyPatternData copies.
constexpr std::size_t kPatternDataOffset = offsetof(Pattern, sendMidiStart);
constexpr std::size_t kPatternDataSize = sizeof(Pattern) - kPatternDataOffset;
static_assert(kPatternDataSize == 3370);

struct SongEntry {
    std::uint16_t blockHandle;
    std::int16_t pattern;
    FarPtr prev;
    FarPtr next;
};
static_assert(sizeof(SongEntry) == 12);
static_assert(offsetof(SongEntry, pattern) == 2);
static_assert(offsetof(SongEntry, prev) == 4);
static_assert(offsetof(SongEntry, next) == 8);

struct EventRing {
    std::uint16_t headerHandle;
    std::uint16_t dataHandle;
    std::uint16_t reserved;
    std::uint32_t capacity;
    std::uint32_t waitingCount;
    FarPtr start;
    FarPtr end;
    FarPtr writePos;
    FarPtr readPos;
};
static_assert(sizeof(EventRing) == 30);
static_assert(offsetof(EventRing, capacity) == 6);
static_assert(offsetof(EventRing, waitingCount) == 10);
static_assert(offsetof(EventRing, start) == 14);
static_assert(offsetof(EventRing, end) == 18);
static_assert(offsetof(EventRing, writePos) == 22);
static_assert(offsetof(EventRing, readPos) == 26);

// One ring entry: bytes 0-5 belong to the engine, bytes 6-9 hold the received short message.
struct RingEntry {
    std::uint8_t engine[6];
    std::uint32_t message;
};
static_assert(sizeof(RingEntry) == kRingEntrySize);
static_assert(offsetof(RingEntry, message) == 6);

struct SequencerState {
    std::uint16_t notifyWindow;
    std::uint16_t blockHandle;
    std::int16_t outDeviceIds[kMaxPorts];
    std::uint16_t outHandles[kMaxPorts];
    std::int16_t inDeviceIds[kMaxPorts];
    std::uint16_t inHandles[kMaxPorts];
    std::uint16_t outCount;
    std::uint16_t inCount;
    FarPtr eventRing;
    std::int16_t playing;
    std::int16_t followExtClock;
    std::int16_t extStartStop;
    std::int16_t learnPort;
    std::uint16_t timerId;
    std::int16_t bpm;
    std::int16_t pendingPeriod;
    std::int16_t playPhase;
    std::int16_t currentStep;
    std::int16_t stepMark;
    TimingPreset presets[kPresetCount];
    std::int16_t trackMute[kTracksPerPattern];
    std::int16_t playMode;
    std::int16_t loopNumber;
    std::int16_t currentPattern;
    std::int16_t startPattern;
    std::uint16_t patternCount;
    FarPtr patterns[kMaxPatterns];
    FarPtr songCursor;
    FarPtr songHead;
    std::int16_t stepCursor;
    std::uint8_t defaultVelocity;
    std::uint8_t spare;
    std::int16_t soloActive;
    std::int16_t controllerPort;
    std::uint16_t controllerHandle;
    std::int16_t controllerChannel;
};
static_assert(sizeof(SequencerState) == 8110);
static_assert(offsetof(SequencerState, blockHandle) == 2);
static_assert(offsetof(SequencerState, outDeviceIds) == 4);
static_assert(offsetof(SequencerState, outHandles) == 36);
static_assert(offsetof(SequencerState, inDeviceIds) == 68);
static_assert(offsetof(SequencerState, inHandles) == 100);
static_assert(offsetof(SequencerState, outCount) == 132);
static_assert(offsetof(SequencerState, inCount) == 134);
static_assert(offsetof(SequencerState, eventRing) == 136);
static_assert(offsetof(SequencerState, playing) == 140);
static_assert(offsetof(SequencerState, followExtClock) == 142);
static_assert(offsetof(SequencerState, extStartStop) == 144);
static_assert(offsetof(SequencerState, learnPort) == 146);
static_assert(offsetof(SequencerState, timerId) == 148);
static_assert(offsetof(SequencerState, bpm) == 150);
static_assert(offsetof(SequencerState, pendingPeriod) == 152);
static_assert(offsetof(SequencerState, playPhase) == 154);
static_assert(offsetof(SequencerState, currentStep) == 156);
static_assert(offsetof(SequencerState, stepMark) == 158);
static_assert(offsetof(SequencerState, presets) == 160);
static_assert(offsetof(SequencerState, trackMute) == 7584);
static_assert(offsetof(SequencerState, playMode) == 7680);
static_assert(offsetof(SequencerState, loopNumber) == 7682);
static_assert(offsetof(SequencerState, currentPattern) == 7684);
static_assert(offsetof(SequencerState, startPattern) == 7686);
static_assert(offsetof(SequencerState, patternCount) == 7688);
static_assert(offsetof(SequencerState, patterns) == 7690);
static_assert(offsetof(SequencerState, songCursor) == 8090);
static_assert(offsetof(SequencerState, songHead) == 8094);
static_assert(offsetof(SequencerState, stepCursor) == 8098);
static_assert(offsetof(SequencerState, defaultVelocity) == 8100);
static_assert(offsetof(SequencerState, spare) == 8101);
static_assert(offsetof(SequencerState, soloActive) == 8102);
static_assert(offsetof(SequencerState, controllerPort) == 8104);
static_assert(offsetof(SequencerState, controllerHandle) == 8106);
static_assert(offsetof(SequencerState, controllerChannel) == 8108);

#pragma pack(pop)

static_assert(std::endian::native == std::endian::little,
              "the records are stored little-endian, as the bank file has them");

// Message bytes of a MidiShortMessage: status in bits 0-7, data 1 in bits 8-15, data 2 in 16-23.
constexpr std::uint8_t messageStatus(std::uint32_t m) {
    return static_cast<std::uint8_t>(m);
}
constexpr std::uint8_t messageData1(std::uint32_t m) {
    return static_cast<std::uint8_t>(m >> 8);
}
constexpr std::uint8_t messageData2(std::uint32_t m) {
    return static_cast<std::uint8_t>(m >> 16);
}
constexpr std::uint32_t makeShortMessage(std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
    return std::uint32_t{status} | (std::uint32_t{d1} << 8) | (std::uint32_t{d2} << 16);
}
constexpr bool isControllerTrack(std::uint32_t message) {
    return midi::kindOf(messageStatus(message)) == midi::kControlChange;
}
constexpr bool isNoteTrack(std::uint32_t message) {
    return midi::kindOf(messageStatus(message)) == midi::kNoteOn;
}

// Resolved views of the far pointers the records hold; null when the pointer is null or stale.
inline Pattern* patternAt(const SequencerState* s, int index) {
    if (!s || index < 0 || index >= s->patternCount || index >= kMaxPatterns) {
        return nullptr;
    }
    return farTo<Pattern>(s->patterns[index]);
}
inline EventRing* ringOf(const SequencerState* s) {
    return s ? farTo<EventRing>(s->eventRing) : nullptr;
}
inline SongEntry* songEntry(FarPtr p) {
    return farTo<SongEntry>(p);
}
// Far pointer of a record that begins with its own block handle.
template <typename Record> FarPtr farOf(const Record* r) {
    return r ? makeFar(r->blockHandle, 0) : kNullFar;
}

} // namespace kw
