/*
 * Feeds MIDI bytes into the engine's input through a virtual back end and checks where each
 * message ends up. A note start or MIDI Start or Stop goes into the event ring with one post to
 * the panel window, a message from the chosen controller becomes a post only, and the rest vanish.
 * Each ring entry also carries a stamp of the playing position, which the later tests read back.
 * Tests inject first, then take entries from the ring and posts from the rig; the case loops share
 * one rig and rely on both reads leaving nothing behind for the next case.
 */
#include "EngineRig.h"
#include "callback/RingStamp.h"

#include <gtest/gtest.h>

namespace kw {
namespace {

// Takes entries oldest first until TakeEvent returns null, so the ring is empty afterwards. Each
// message word is copied out before the next take.
std::vector<std::uint32_t> drain(SequencerState* s) {
    std::vector<std::uint32_t> out;
    while (RingEntry* e = TakeEvent(ringOf(s))) {
        out.push_back(std::uint32_t{e->message});
    }
    return out;
}

TEST(EngineInput, NotesStartAndStopEnterTheRingAndEverythingElseIsDropped) {
    Rig rig;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool queued;
        // The status byte is lowest and the data bytes follow upwards: 0x92, 60 (0x3C), 100 (0x64)
        // becomes 0x643C92.
        std::uint32_t message; // as the ring holds it
    };
    const Case cases[] = {
        {"note-on", {0x92, 60, 100}, true, 0x643C92},
        {"note-on of velocity 0 is a release", {0x92, 60, 0}, false, 0},
        {"note-off", {0x82, 60, 64}, false, 0},
        {"MIDI Start", {0xFA}, true, 0xFA},
        {"MIDI Stop", {0xFC}, true, 0xFC},
        {"Continue", {0xFB}, false, 0},
        {"control change", {0xB0, 7, 100}, false, 0},
        {"program change", {0xC0, 5}, false, 0},
        {"active sensing", {0xFE}, false, 0},
        {"stray data byte", {0x40}, false, 0},
        {"SysEx", {0xF0, 0x7E, 0x01, 0xF7}, false, 0},
    };
    for (const Case& c : cases) {
        rig.backend.inject(0, c.bytes);
        // Drained for dropped cases too, so an entry queued by mistake fails its own case and not
        // the following one.
        const auto got = drain(rig.state);
        const auto posts = rig.posted(wm::MidiEvents);
        if (c.queued) {
            EXPECT_EQ(got, std::vector<std::uint32_t>{c.message}) << c.what;
            ASSERT_EQ(posts.size(), 1u) << c.what;
            EXPECT_EQ(posts[0].window, kPanelWindow) << c.what;
        } else {
            EXPECT_TRUE(got.empty()) << c.what;
            EXPECT_TRUE(posts.empty()) << c.what;
        }
    }
}

TEST(EngineInput, FullRingDropsNewMessagesAndKeepsTheUnreadOnes) {
    Rig rig;
    EventRing* ring = ringOf(rig.state);
    const auto capacity = static_cast<int>(ring->capacity);
    // Makes messages that differ from their neighbours, so a lost or swapped entry shows. The
    // velocity runs from 1 to 127 and never reaches 0, because velocity 0 counts as a release and
    // would not be queued.
    auto note = [](int i) {
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(0x90 | (i % 16)),
                                         static_cast<std::uint8_t>(i % 128),
                                         static_cast<std::uint8_t>(1 + i % 127)};
    };
    // Three more than fit: the ring fills up, and each of the last three is counted as dropped and
    // posts nothing.
    for (int i = 0; i < capacity + 3; ++i) {
        rig.backend.inject(0, note(i));
    }
    EXPECT_EQ(std::uint32_t{ring->waitingCount}, std::uint32_t{ring->capacity});
    EXPECT_EQ(rig.context.playhead.droppedInput, 3u);
    EXPECT_EQ(rig.posted(wm::MidiEvents).size(), static_cast<std::size_t>(capacity));
    // The oldest entry is still the first message.
    const RingEntry* first = TakeEvent(ring);
    ASSERT_NE(first, nullptr);
    // This is note(0): status 0x90, key 0, velocity 1.
    EXPECT_EQ(std::uint32_t{first->message}, 0x010090u);
    // One slot is free again: the next message goes into the first slot, wrapping at the end.
    rig.backend.inject(0, {0x9F, 1, 2});
    // After the wrap the write position stands one entry, 10 bytes, past the start of the ring,
    // which shows that the first slot was refilled.
    EXPECT_EQ(
        FarPtr{ring->writePos},
        makeFar(farSelector(ring->start), static_cast<std::uint16_t>(farOffset(ring->start) + 10)));
    const auto all = drain(rig.state);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(capacity));
    EXPECT_EQ(all.back(), 0x02019Fu);
    // Starts at 1 because note 0 was taken above, so note i now sits at index i - 1. The wrapped
    // message comes after them all, which proves that reading follows arrival order across the end
    // of the ring.
    for (int i = 1; i < capacity; ++i) {
        const auto b = note(i);
        ASSERT_EQ(all[static_cast<std::size_t>(i - 1)], makeShortMessage(b[0], b[1], b[2])) << i;
    }
}

TEST(EngineInput, EntriesCarryThePlayingPosition) {
    Rig rig;
    rig.backend.inject(0, {0x90, 36, 10}); // stopped
    RingEntry* e = TakeEvent(ringOf(rig.state));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(readStamp(e).pattern, kStampStopped);

    // Three patterns make index 2 valid for the start below.
    rig.addPatterns(3);
    rig.start(120, 2);
    rig.timer.fire(15); // ticks 0-14: step 2 (ticks 12-17), tick 14
    rig.clock.advanceNanos(3'000'000);
    rig.backend.inject(0, {0x90, 36, 10});
    e = TakeEvent(ringOf(rig.state));
    ASSERT_NE(e, nullptr);
    // Pattern 2, step 2 (tick 14 at 6 ticks a step), tick 14, and the 3,000,000 ns since that tick
    // as 3000 microseconds.
    EXPECT_EQ(readStamp(e), (RingStamp{2, 2, 14, 3000}));
}

// By the time the second note arrives the engine has already moved on to pattern 1, yet the stamp
// must name the last tick played, which belongs to pattern 0.
TEST(EngineInput, EntryAfterAPassEndsCarriesTheTickThatEndedIt) {
    Rig rig;
    rig.addPatterns(2);
    rig.pattern(0)->lastStep = 1; // 12 ticks, then pattern 1
    rig.pattern(0)->chainTo = 1;
    rig.state->playMode = 1;
    rig.start(120, 0);
    rig.backend.inject(0, {0x90, 36, 10}); // before the first tick
    rig.timer.fire(12);
    ASSERT_EQ(rig.state->currentPattern, 1);
    rig.backend.inject(0, {0x90, 36, 10});
    RingEntry* early = TakeEvent(ringOf(rig.state));
    ASSERT_NE(early, nullptr);
    // With no tick played yet, the stamp is the very start of the pattern.
    EXPECT_EQ(readStamp(early), (RingStamp{0, 0, 0, 0}));
    RingEntry* late = TakeEvent(ringOf(rig.state));
    ASSERT_NE(late, nullptr);
    // The pass has 2 steps of 6 ticks, numbered 0 to 11, so its last tick is 11 in step 1 of
    // pattern 0.
    EXPECT_EQ(readStamp(late), (RingStamp{0, 1, 11, 0}));
}

TEST(EngineInput, StampFieldsRoundTrip) {
    RingEntry e{};
    const RingStamp s{99, 31, 0xABCD, 0x1234};
    writeStamp(&e, s);
    // The tick is stored low byte first, whatever the host's byte order: 0xABCD gives 0xCD, then
    // 0xAB.
    EXPECT_EQ(e.engine[2], 0xCD);
    EXPECT_EQ(e.engine[3], 0xAB);
    EXPECT_EQ(readStamp(&e), s);
    // Values above 65535 stick at the top instead of wrapping; 70000 would otherwise become 4464.
    EXPECT_EQ(saturate16(70000), 0xFFFF);
}

TEST(EngineInput, LearnPortIsThePortOfTheInputTheNoteCameFrom) {
    struct Case {
        const char* what;
        int outputs;
        int input;
        std::int16_t learnPort;
    };
    const Case cases[] = {
        {"first input", 2, 0, 1},
        {"second input", 2, 1, 2},
        {"no output of that number: first output", 1, 1, 1},
    };
    for (const Case& c : cases) {
        // A new rig for each case, so a port learned earlier cannot make a later case pass.
        Rig rig(c.outputs);
        rig.backend.inject(c.input, {0x90, 40, 90});
        EXPECT_EQ(rig.state->learnPort, c.learnPort) << c.what;
    }
}

TEST(EngineInput, ControllerMessagesArePostedWithTheirDataBytes) {
    Rig rig;
    // Ports count from 1, so port 2 is inHandles[1]. The channel is compared with the status
    // byte's low four bits, so 3 matches 0x93. ResolvePorts has to run after the port is set,
    // since it turns the number into the handle.
    rig.state->controllerPort = 2;
    rig.state->controllerChannel = 3;
    ResolvePorts(rig.state);
    ASSERT_EQ(rig.state->controllerHandle, rig.state->inHandles[1]);
    struct Case {
        const char* what;
        int input;
        std::vector<std::uint8_t> bytes;
        std::uint32_t posted; // 0 = none
        // First data byte in the low eight bits, second above it: 60 and 100 give 0x643C. Not
        // compared for MidiEvents posts.
        std::uint32_t wParam;
        bool queued;
    };
    const Case cases[] = {
        {"note toggles a step", 1, {0x93, 60, 100}, wm::ControllerNote, 60 | (100 << 8), false},
        {"control change", 1, {0xB3, 21, 50}, wm::ControllerChange, 21 | (50 << 8), false},
        {"track select", 1, {0xB3, 53, 47}, wm::ControllerChange, 53 | (47 << 8), false},
        {"controller note release", 1, {0x93, 60, 0}, 0, 0, false},
        {"controller note-off", 1, {0x83, 60, 0}, 0, 0, false},
        {"other channel is ordinary input", 1, {0x94, 60, 100}, wm::MidiEvents, 0, true},
        {"other input is ordinary input", 0, {0x93, 60, 100}, wm::MidiEvents, 0, true},
        {"other channel's controller is ignored", 1, {0xB4, 21, 50}, 0, 0, false},
    };
    for (const Case& c : cases) {
        rig.backend.inject(c.input, c.bytes);
        // Takes posts of every kind, so an unexpected one fails the case as well.
        const auto posts = rig.poster.take();
        const auto queued = drain(rig.state);
        EXPECT_EQ(queued.size(), c.queued ? 1u : 0u) << c.what;
        if (c.posted == 0) {
            EXPECT_TRUE(posts.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(posts.size(), 1u) << c.what;
        EXPECT_EQ(posts[0].message, c.posted) << c.what;
        EXPECT_EQ(posts[0].window, kPanelWindow) << c.what;
        if (c.posted != wm::MidiEvents) {
            EXPECT_EQ(posts[0].wParam, c.wParam) << c.what;
        }
    }
}

} // namespace
} // namespace kw
