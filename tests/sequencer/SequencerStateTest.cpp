/*
 * Pins down how the sequencer's state record, patterns, event ring and song entries are created,
 * changed and freed as locked global memory blocks. The fixture notes how many blocks exist before
 * a test, and several tests compare with that number after freeing, so a leaked block fails them.
 * Records refer to one another through far pointers, and port handles are derived from port
 * numbers that count from 1. Allocation and lock failures are injected through one global plan,
 * which has to be cleared before normal calls follow. The last test covers the full teardown, with
 * open devices and a linked song.
 */
#include "sequencer/SequencerState.h"

#include "platform/SynthDevice.h"
#include "platform/VirtualMidi.h"
#include "sequencer/DeviceSetup.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace kw {
namespace {

// Tests compare block counts with blocksBefore rather than with fixed totals, so blocks that were
// already alive when the test began do not matter.
struct SequencerStateTest : ::testing::Test {
    int blocksBefore = 0;
    void SetUp() override { blocksBefore = globalBlockCount(); }
    // An ASSERT leaves the test body at once, possibly with a failure plan still set. Clearing it
    // here keeps later tests from failing on allocations they expect to succeed.
    void TearDown() override { clearGlobalFailurePlan(); }
};

// Used on the unused tails of arrays and name fields. A length of 0 counts as all zero.
bool allZero(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) {
        if (b[i] != 0) {
            return false;
        }
    }
    return true;
}

// Both counts must be exactly 1: the records are used through plain pointers, so the block has to
// stay locked, and one unlock of each kind must be enough before it is freed.
void expectLockedBlock(Handle h, std::uint32_t size) {
    EXPECT_EQ(globalSize(h), size);
    EXPECT_EQ(globalLockCount(h), 1);
    EXPECT_EQ(globalPageLockCount(h), 1);
}

TEST_F(SequencerStateTest, NewStateHasItsInitialValuesAndOnePattern) {
    SequencerState* s = CreateSequencerState();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(globalBlockCount(), blocksBefore + 4) << "state, ring header, ring data, pattern";
    // The sizes are written as literals, not as sizeof, so a change in the record's layout fails
    // here instead of passing unnoticed.
    expectLockedBlock(s->blockHandle, 8110);
    // The record's far address must come out the same whether it is taken with farOf or converted
    // back from the host pointer.
    EXPECT_EQ(farOf(s), farFromHost(s));

    EXPECT_EQ(s->notifyWindow, 0);
    EXPECT_EQ(s->timerId, 0);
    // One output port, the built-in synth, not yet open.
    EXPECT_EQ(s->outCount, 1);
    EXPECT_EQ(s->outDeviceIds[0], kSynthDeviceId);
    EXPECT_EQ(s->inCount, 0);
    // Unused slots hold device id -1, because 0 is itself a usable device id. For handles, 0
    // stands for not open.
    for (int i = 0; i < kMaxPorts; ++i) {
        EXPECT_EQ(s->outDeviceIds[i], i == 0 ? kSynthDeviceId : -1);
        EXPECT_EQ(s->outHandles[i], 0);
        EXPECT_EQ(s->inDeviceIds[i], -1);
        EXPECT_EQ(s->inHandles[i], 0);
    }
    EXPECT_EQ(s->playPhase, 0);
    EXPECT_EQ(s->currentStep, 0);
    EXPECT_EQ(s->stepMark, 31);
    EXPECT_EQ(s->loopNumber, 1);
    EXPECT_EQ(s->bpm, 120);
    EXPECT_EQ(s->pendingPeriod, 0);
    EXPECT_EQ(s->learnPort, 0);
    EXPECT_EQ(s->playing, 0);
    EXPECT_EQ(s->extStartStop, 0);
    EXPECT_EQ(s->followExtClock, 0);
    EXPECT_EQ(s->defaultVelocity, 110);
    EXPECT_EQ(s->stepCursor, -1);
    EXPECT_EQ(s->controllerPort, 0);
    EXPECT_EQ(s->controllerHandle, 0);
    EXPECT_EQ(s->controllerChannel, 0);
    EXPECT_TRUE(allZero(s->trackMute, sizeof(s->trackMute)));
    EXPECT_EQ(s->currentPattern, 0);
    // The unary plus makes a temporary copy of the value. EXPECT_EQ takes its arguments by
    // reference, which a packed field cannot safely be bound to.
    EXPECT_EQ(+s->songHead, kNullFar);
    EXPECT_EQ(s->soloActive, 0);
    EXPECT_STREQ(s->presets[0].name, "4/4 - No Swing");
    // Not written at creation, and zero until the panel or Start writes them.
    EXPECT_EQ(s->playMode, 0);
    EXPECT_EQ(s->startPattern, 0);
    EXPECT_EQ(+s->songCursor, kNullFar);
    EXPECT_EQ(s->spare, 0);

    ASSERT_EQ(s->patternCount, 1);
    // Slot 0 holds the first pattern, so the check starts one far pointer in and covers all the
    // remaining slots.
    EXPECT_TRUE(allZero(s->patterns + 1, sizeof(s->patterns) - sizeof(FarPtr)));
    const Pattern* p = patternAt(s, 0);
    ASSERT_NE(p, nullptr);
    expectLockedBlock(p->blockHandle, 3412);
    EXPECT_STREQ(p->name, "Pattern 1");
    // "Pattern 1" has 9 characters, so with its terminator it fills bytes 0 to 9, and everything
    // from byte 10 on must be zero.
    EXPECT_TRUE(allZero(p->name + 10, sizeof(p->name) - 10));
    EXPECT_EQ(p->sendMidiStart, 0);
    EXPECT_EQ(p->lastStep, 31);
    EXPECT_EQ(p->timingPreset, 0);
    EXPECT_EQ(p->loopCount, 1);
    EXPECT_EQ(p->chainTo, 0);
    // The drum kit on the first tracks, unnamed kicks after it; all on port 1, channel 1.
    const struct {
        int track;
        const char* name;
        std::uint8_t note;
    } kit[] = {
        {0, "Kick", 36},  {1, "Snare", 38},   {2, "Closed Hat", 42}, {3, "Open Hat", 46},
        {4, "Clap", 39},  {5, "Low Tom", 45}, {6, "Mid Tom", 47},    {7, "High Tom", 50},
        {8, "Crash", 49}, {9, "Ride", 51},    {10, "Rim Shot", 37},  {11, "Cowbell", 56},
        {12, " ", 36},    {47, " ", 36},
    };
    for (const auto& k : kit) {
        const Track& t = p->tracks[k.track];
        // Reads the message as raw memory, which also fixes its byte order: the status 0x90 comes
        // first, then the note, then two zero bytes. The snare, for example, is 90 26 00 00.
        const auto* m = reinterpret_cast<const unsigned char*>(&t) + offsetof(Track, message);
        // Both strings are built from four explicit characters, so the zero bytes are compared
        // too. A string made from a literal would stop at the first of them.
        EXPECT_EQ(std::string(m, m + 4), std::string({'\x90', char(k.note), '\0', '\0'})) << k.name;
        EXPECT_STREQ(t.name, k.name);
        // Counts the terminator as used: "Kick" takes 5 bytes, and the rest of the field must be
        // zero.
        const std::size_t used = std::strlen(k.name) + 1;
        EXPECT_TRUE(allZero(t.name + used, sizeof(t.name) - used)) << k.name;
    }
    // These values hold for all tracks, named or not. An outHandle of 0 is right even though port
    // 1 exists, because the port has not been opened yet.
    for (const Track& t : p->tracks) {
        EXPECT_EQ(t.port, 1);
        EXPECT_EQ(t.outHandle, 0);
        EXPECT_EQ(t.sounding, 0);
        EXPECT_EQ(t.group, 0);
        EXPECT_TRUE(allZero(t.steps, sizeof(t.steps)));
    }

    const EventRing* ring = ringOf(s);
    ASSERT_NE(ring, nullptr);
    expectLockedBlock(ring->headerHandle, 30);
    // 5000 entries of 10 bytes each make 50,000 bytes, which still fits a block addressed by
    // 16-bit offsets.
    expectLockedBlock(ring->dataHandle, 50'000);
    EXPECT_EQ(+ring->reserved, 0);
    EXPECT_EQ(+ring->capacity, 5000u);
    EXPECT_EQ(+ring->waitingCount, 0u);
    EXPECT_EQ(+ring->start, makeFar(ring->dataHandle, 0));
    // The end lies one past the last entry, which itself starts at offset 49,990.
    EXPECT_EQ(+ring->end, makeFar(ring->dataHandle, 50'000));
    // Equal positions would fit a completely full ring as well as an empty one, so they say
    // nothing without the waitingCount of 0 checked above.
    EXPECT_EQ(+ring->writePos, +ring->start);
    EXPECT_EQ(+ring->readPos, +ring->start);

    // Releases memory only and takes no MIDI service. That is enough here because no device was
    // opened; FreeSequencerState is the call that also closes ports.
    FreeSequencerBlocks(s);
    EXPECT_EQ(globalBlockCount(), blocksBefore);
}

// Covers the append path up to the limit: name truncation, the default chain target, a separate
// block for each pattern, and a refusal that leaves count and memory as they were.
TEST_F(SequencerStateTest, PatternsAreAppendedUpToAHundred) {
    SequencerState* s = CreateSequencerState();
    ASSERT_NE(s, nullptr);
    const std::string longName(60, 'x');
    ASSERT_EQ(AddPattern(s, longName.c_str()), 1);
    const Pattern* second = patternAt(s, 1);
    ASSERT_NE(second, nullptr);
    // The 60 characters are cut to 39, which leaves room for the terminator. Reading the name back
    // as a C string shows that the terminator is there.
    EXPECT_EQ(std::string(second->name), std::string(39, 'x')) << "cut to the field";
    EXPECT_EQ(second->chainTo, 1) << "a new pattern chains to itself";
    EXPECT_NE(second->blockHandle, patternAt(s, 0)->blockHandle);

    while (s->patternCount < kMaxPatterns) {
        // This has to be an ASSERT. A refused pattern does not raise patternCount, so with an
        // EXPECT the loop would never end.
        ASSERT_EQ(AddPattern(s, "More"), 1);
    }
    EXPECT_EQ(patternAt(s, 99)->chainTo, 99);
    // Taken with all 100 patterns in place, so that the refused call can be shown to leave no
    // extra block behind.
    const int blocks = globalBlockCount();
    EXPECT_EQ(AddPattern(s, "The 101st"), 0);
    EXPECT_EQ(s->patternCount, 100);
    EXPECT_EQ(globalBlockCount(), blocks);
    EXPECT_EQ(AddPattern(nullptr, "x"), 0);

    FreeSequencerBlocks(s);
    EXPECT_EQ(globalBlockCount(), blocksBefore);
}

// A new track stores both its port number and the handle that port has at that moment. The number
// is 1 in all cases, while the handle depends on whether an output is open.
TEST_F(SequencerStateTest, AddedPatternsPlayTheKitOnPortOneWhereverItIsOpen) {
    SequencerState* s = CreateSequencerState();
    ASSERT_NE(s, nullptr);
    struct Case {
        const char* what;
        int outCount;
        std::uint16_t handle;
        // In the last case slot 0 still holds 33 but outCount is 0, and the expected handle is 0:
        // the count decides whether a slot is valid, not the slot's content.
        std::uint16_t expectedHandle;
    } cases[] = {
        {"port 1 open", 2, 21, 21},
        {"port 1 failed to open", 1, 0, 0},
        // A bank without outputs: the tracks still name port 1, silent until one is chosen.
        {"no output at all", 0, 33, 0},
    };
    for (const Case& c : cases) {
        s->outCount = static_cast<std::uint16_t>(c.outCount);
        s->outHandles[0] = c.handle;
        ASSERT_EQ(AddPattern(s, "New"), 1) << c.what;
        // The cases share one state and each appends a pattern, so the one to check is the newest:
        // index 1, then 2, then 3.
        const Pattern* p = patternAt(s, s->patternCount - 1);
        EXPECT_STREQ(p->tracks[1].name, "Snare") << c.what;
        EXPECT_EQ(messageData1(p->tracks[1].message), 38) << c.what;
        for (const Track& t : p->tracks) {
            EXPECT_EQ(t.port, 1) << c.what;
            EXPECT_EQ(t.outHandle, c.expectedHandle) << c.what;
        }
    }
    // The handles above were made up and belong to no device, so the slot is reset before the
    // state is released.
    s->outHandles[0] = 0;
    FreeSequencerBlocks(s);
}

// The block handle identifies the destination's own memory. If it were overwritten by the
// source's, freeing the two patterns would release one block twice and the other not at all.
TEST_F(SequencerStateTest, CopyPatternDataKeepsTheDestinationsHandleAndName) {
    SequencerState* s = CreateSequencerState();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(AddPattern(s, "Destination"), 1);
    Pattern* src = patternAt(s, 0);
    Pattern* dst = patternAt(s, 1);
    src->chainTo = 1;
    src->lastStep = 15;
    src->timingPreset = 6;
    src->loopCount = 4;
    src->sendMidiStart = 1;
    // The last step of the last track shows that the copy reaches the far end of the track array.
    src->tracks[47].steps[31] = 0xE4;
    std::strcpy(src->tracks[0].name, "Big Kick");
    const std::uint16_t dstHandle = dst->blockHandle;

    CopyPatternData(src, dst);
    EXPECT_EQ(dst->blockHandle, dstHandle);
    EXPECT_STREQ(dst->name, "Destination");
    EXPECT_EQ(dst->chainTo, 1);
    // The first 42 bytes are the 2-byte handle and the 40-byte name, which stay with the
    // destination. The other 3370 bytes must equal the source's.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(dst) + 42,
                          reinterpret_cast<const char*>(src) + 42, 3412 - 42),
              0);
    // Either side may be null, and the call must then return without touching the other.
    CopyPatternData(nullptr, dst);
    CopyPatternData(src, nullptr);
    FreeSequencerBlocks(s);
}

// Port n stands for slot n - 1 of the handle table. With 2 open outputs, port 2 takes
// outHandles[1], which is 12, while port 5 is kept but gets handle 0.
TEST_F(SequencerStateTest, ResolvePortsDerivesEveryHandleFromThePortNumbers) {
    SequencerState* s = CreateSequencerState();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(AddPattern(s, "Second"), 1);
    // The slots are filled once and stay filled while outCount changes, so the rows with 0 outputs
    // show that leftover handles are not used.
    s->outHandles[0] = 11;
    s->outHandles[1] = 12;
    s->inHandles[1] = 70;

    struct Case {
        int outCount;
        int port;
        int portAfter;
        std::uint16_t handle;
    };
    const Case cases[] = {
        {0, 1, 0, 0}, // no open output: every port assignment is dropped
        {0, 5, 0, 0},  {2, 1, 1, 11},
        {2, 2, 2, 12}, {2, 5, 5, 0}, // beyond the open outputs: kept, silent
        {2, 0, 0, 0},  {2, -4, -4, 0},
    };
    for (const Case& c : cases) {
        s->outCount = static_cast<std::uint16_t>(c.outCount);
        for (int pi = 0; pi < 2; ++pi) {
            // The first track of the first pattern and the last track of the second: a walk that
            // stopped short in patterns or in tracks would miss one of them.
            Track& t = patternAt(s, pi)->tracks[pi == 0 ? 0 : 47];
            t.port = static_cast<std::int16_t>(c.port);
            // A stale handle that none of the cases expects, so a track that ResolvePorts skipped
            // would be noticed, also where the right answer is 0.
            t.outHandle = 99;
        }
        ResolvePorts(s);
        for (int pi = 0; pi < 2; ++pi) {
            const Track& t = patternAt(s, pi)->tracks[pi == 0 ? 0 : 47];
            EXPECT_EQ(t.port, c.portAfter) << c.outCount << " outputs, port " << c.port;
            EXPECT_EQ(t.outHandle, c.handle) << c.outCount << " outputs, port " << c.port;
        }
    }

    // The controller is an input, so its port number is looked up in inHandles: port 2 gives slot
    // 1, which holds 70. Port 0 means no controller and must clear the handle again.
    s->controllerPort = 2;
    ResolvePorts(s);
    EXPECT_EQ(s->controllerHandle, 70);
    s->controllerPort = 0;
    ResolvePorts(s);
    EXPECT_EQ(s->controllerHandle, 0);
    s->controllerPort = 300; // from a damaged bank: resolves to nothing, reads nothing outside
    ResolvePorts(s);
    EXPECT_EQ(s->controllerHandle, 0);
    ResolvePorts(nullptr);
    FreeSequencerBlocks(s);
}

// The engine's side of the ring: fill at writePos, wrap at end, then raise the count.
void produce(EventRing* ring, std::uint32_t message) {
    RingEntry* e = farTo<RingEntry>(ring->writePos);
    // Leaves only this helper, not the calling test. The test then fails on the entry it expected
    // to receive.
    ASSERT_NE(e, nullptr);
    e->message = message;
    // The sum is kept in 32 bits so that it cannot wrap before the comparison. From the last
    // entry, 49,990 + 10 gives 50,000, which equals the end, so writing goes back to the start.
    const std::uint32_t next = std::uint32_t{farOffset(ring->writePos)} + kRingEntrySize;
    ring->writePos = next >= farOffset(ring->end)
                         ? ring->start
                         : makeFar(farSelector(ring->writePos), static_cast<std::uint16_t>(next));
    // Raised last, so a reader that goes by the count never meets an entry whose message is not
    // yet written.
    ring->waitingCount = ring->waitingCount + 1;
}

TEST_F(SequencerStateTest, RingHandsOutEntriesInOrderAndWrapsAfterTheLast) {
    EventRing* ring = CreateEventRing(kRingCapacity);
    ASSERT_NE(ring, nullptr);
    // Taking from an empty ring returns null and must move neither the read position nor the
    // count, which would otherwise drop below zero.
    EXPECT_EQ(TakeEvent(ring), nullptr);
    EXPECT_EQ(+ring->readPos, +ring->start);
    EXPECT_EQ(+ring->waitingCount, 0u);

    // Walk the whole ring once and a little more, so that both ends wrap.
    for (std::uint32_t i = 0; i < kRingCapacity + 3; ++i) {
        // Copied before the call, because TakeEvent moves readPos on to the next entry.
        const FarPtr expected = ring->readPos;
        // Shifting i into the second byte and above gives each round its own message, such as
        // 0x400190 for i = 1, so a stale or misplaced entry cannot pass.
        produce(ring, 0x400090 + (i << 8));
        RingEntry* e = TakeEvent(ring);
        ASSERT_NE(e, nullptr) << i;
        // The returned pointer leads into the ring itself and is not a copy, so the entry is only
        // good until the writer comes round to it again.
        EXPECT_EQ(farFromHost(e), expected) << i;
        EXPECT_EQ(+e->message, 0x400090 + (i << 8)) << i;
        if (i == kRingCapacity - 1) {
            EXPECT_EQ(farOffset(expected), 49'990);
            EXPECT_EQ(+ring->readPos, +ring->start) << "the 5000th entry wraps";
        }
    }
    EXPECT_EQ(+ring->waitingCount, 0u);
    EXPECT_EQ(TakeEvent(ring), nullptr);

    // Several waiting entries come out oldest first.
    produce(ring, 0xFA);
    produce(ring, 0xFC);
    EXPECT_EQ(+TakeEvent(ring)->message, 0xFAu);
    EXPECT_EQ(+ring->waitingCount, 1u);
    EXPECT_EQ(+TakeEvent(ring)->message, 0xFCu);
    EXPECT_EQ(TakeEvent(nullptr), nullptr);

    // Both handles are copied first because they are stored in the header, one of the two blocks
    // about to be freed. Each block is unlocked in both ways before it is released.
    const Handle header = ring->headerHandle;
    const Handle data = ring->dataHandle;
    for (Handle h : {data, header}) {
        globalPageUnlock(h);
        globalUnlock(h);
        globalFree(h);
    }
    EXPECT_EQ(globalBlockCount(), blocksBefore);
}

// An entry takes 10 bytes. For 0x80000000 entries the size is 0x500000000, whose low 32 bits are
// 0, so a 32-bit product would look small enough to allocate.
TEST_F(SequencerStateTest, RingSizesOutsideOneBlockAreRefused) {
    EXPECT_EQ(CreateEventRing(0), nullptr);
    EXPECT_EQ(CreateEventRing(7000), nullptr) << "70,000 bytes do not fit one block";
    EXPECT_EQ(CreateEventRing(0x80000000u), nullptr) << "the size must not wrap to a small one";
    EXPECT_EQ(globalBlockCount(), blocksBefore);
}

// A new entry points nowhere in either direction; whoever creates it must set the links.
// FreeSongEntry accepts null, so callers need not test a failed allocation first.
TEST_F(SequencerStateTest, SongEntriesAreUnlinkedBlocks) {
    SongEntry* e = NewSongEntry(7);
    ASSERT_NE(e, nullptr);
    expectLockedBlock(e->blockHandle, 12);
    EXPECT_EQ(e->pattern, 7);
    EXPECT_EQ(+e->prev, kNullFar);
    EXPECT_EQ(+e->next, kNullFar);
    FreeSongEntry(e);
    FreeSongEntry(nullptr);
    EXPECT_EQ(globalBlockCount(), blocksBefore);
}

// Every allocation and every lock an operation makes is failed in turn: the operation returns
// null (or 0) and leaves no block behind.
TEST_F(SequencerStateTest, EveryAllocationOrLockFailureReleasesWhatWasTaken) {
    struct Op {
        const char* name;
        int blocks; // allocations a successful call makes
        // Reports whether the operation succeeded, and on success either frees the result or
        // leaves it in scratch. It is a plain function pointer, so the lambdas cannot capture and
        // receive the state as an argument.
        bool (*run)(SequencerState* scratch);
    };
    const Op ops[] = {
        {"CreateSequencerState", 4,
         [](SequencerState*) {
             SequencerState* s = CreateSequencerState();
             // Also reached with null when creation failed, which the call has to accept.
             FreeSequencerBlocks(s);
             return s != nullptr;
         }},
        {"CreateEventRing", 2,
         [](SequencerState*) {
             EventRing* r = CreateEventRing(kRingCapacity);
             if (r) {
                 // The braced list copies both handles before the loop frees anything, so r is not
                 // read after its header block is gone.
                 for (Handle h : {r->dataHandle, r->headerHandle}) {
                     globalPageUnlock(h);
                     globalUnlock(h);
                     globalFree(h);
                 }
             }
             return r != nullptr;
         }},
        {"NewSongEntry", 1,
         [](SequencerState*) {
             SongEntry* e = NewSongEntry(0);
             FreeSongEntry(e);
             return e != nullptr;
         }},
        {"AddPattern", 1,
         [](SequencerState* s) {
             const std::uint16_t count = s->patternCount;
             const bool added = AddPattern(s, "x") == 1;
             EXPECT_EQ(s->patternCount, count + (added ? 1 : 0));
             // On failure the slot just past the old count must still be empty, because a
             // half-added pattern there would otherwise be found later.
             EXPECT_EQ(patternAt(s, count) != nullptr, added);
             return added;
         }},
    };
    // Created before any failure is planned. Only the AddPattern operation uses it, and the one
    // pattern that succeeds is released together with it at the end.
    SequencerState* scratch = CreateSequencerState();
    ASSERT_NE(scratch, nullptr);
    for (const Op& op : ops) {
        // Each n lets that many calls through and fails the next one. For the state's 4 blocks, n
        // runs from 0 to 3, so each point at which it could fail is hit, first for allocations and
        // then for locks.
        for (int n = 0; n < op.blocks; ++n) {
            for (bool lock : {false, true}) {
                // Counted afresh for each attempt, since scratch keeps its own blocks alive
                // throughout.
                const int before = globalBlockCount();
                setGlobalFailurePlan(lock ? GlobalFailurePlan{.lockSkip = n}
                                          : GlobalFailurePlan{.allocSkip = n});
                EXPECT_FALSE(op.run(scratch)) << op.name << (lock ? " lock " : " allocation ") << n;
                clearGlobalFailurePlan();
                EXPECT_EQ(globalBlockCount(), before)
                    << op.name << (lock ? " lock " : " allocation ") << n;
            }
        }
        // One failure past the last allocation is never reached: the call succeeds.
        setGlobalFailurePlan({.allocSkip = op.blocks, .lockSkip = op.blocks});
        EXPECT_TRUE(op.run(scratch)) << op.name;
        clearGlobalFailurePlan();
    }
    FreeSequencerBlocks(scratch);
    EXPECT_EQ(globalBlockCount(), blocksBefore);
}

// Stands in where an input callback is required but the test does not look at what arrives.
void ignoreInput(std::uint16_t, std::uint32_t, std::uint64_t, void*) {}

// Builds a state that owns everything it can in these tests, namely open ports in both directions,
// two patterns and a linked song, and checks that a single call releases it all.
TEST_F(SequencerStateTest, FreeingTheStateClosesItsDevicesAndReleasesEveryBlock) {
    ManualClock clock;
    VirtualMidiBackend backend{clock, 2, 2};
    MidiService midi{backend, clock};
    SequencerState* s = CreateSequencerState();
    ASSERT_NE(s, nullptr);
    SequencerLock lock;
    // Opens outputs 0 and 1 and inputs 0 and 1. An empty result means that no device was refused.
    ASSERT_TRUE(reselectDevices(midi, lock, s, {{0, 1}, {0, 1}}, {ignoreInput, s}).empty());
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(backend.openOutputs(i), 1);
        ASSERT_EQ(backend.openInputs(i), 1);
    }
    ASSERT_EQ(AddPattern(s, "Second"), 1);
    // A song of three entries, linked both ways.
    SongEntry* entries[3] = {NewSongEntry(0), NewSongEntry(1), NewSongEntry(0)};
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(entries[i], nullptr);
        // Links each entry to its neighbours, with null at both ends. Teardown finds the entries
        // only through songHead and these links.
        entries[i]->prev = i > 0 ? farOf(entries[i - 1]) : kNullFar;
        entries[i]->next = i < 2 ? farOf(entries[i + 1]) : kNullFar;
    }
    s->songHead = farOf(entries[0]);
    // 4 blocks from creation, 1 for the second pattern and 3 for the song entries. Opening the
    // devices adds none.
    EXPECT_EQ(globalBlockCount(), blocksBefore + 8);

    FreeSequencerState(midi, s);
    EXPECT_EQ(globalBlockCount(), blocksBefore);
    EXPECT_EQ(midi.openOutputCount(), 0);
    EXPECT_EQ(midi.openInputCount(), 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(backend.openOutputs(i), 0);
        EXPECT_EQ(backend.openInputs(i), 0);
        EXPECT_FALSE(backend.inject(i, {0x90, 60, 100})) << "nobody listens any more";
    }
    FreeSequencerState(midi, nullptr);
}

} // namespace
} // namespace kw
