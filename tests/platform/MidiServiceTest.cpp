/*
 * Runs MidiService on a virtual back end and compares what crosses it with the bytes a MIDI wire
 * would carry. For output, a test opens a device to get a handle, sends packed messages and reads
 * back the back end's record. For input, it injects raw bytes at the back end and looks at what
 * the service passed to the callback. Back end and service share one manual clock, so recorded
 * times can be compared exactly.
 */
#include "platform/MidiService.h"

#include "platform/VirtualMidi.h"

#include <gtest/gtest.h>
#include <vector>

namespace kw {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The member order matters: the back end is built on the clock and the service on both, and
// destruction runs the other way round, so the service goes first.
struct MidiServiceTest : ::testing::Test {
    ManualClock clock;
    VirtualMidiBackend backend{clock, 2, 2};
    MidiService midi{backend, clock};

    std::vector<Bytes> sentBytes(int id) {
        std::vector<Bytes> out;
        for (const auto& m : backend.sent(id)) {
            out.push_back(m.bytes);
        }
        return out;
    }
};

TEST_F(MidiServiceTest, ListsVirtualDevicesByName) {
    EXPECT_EQ(midi.outDeviceCount(), 2);
    EXPECT_EQ(midi.inDeviceCount(), 2);
    EXPECT_EQ(midi.outDeviceName(1), "Virtual Out 2");
    EXPECT_EQ(midi.inDeviceName(0), "Virtual In 1");
    // An id without a device gives an empty name. Ids count from 0 while the names count from 1.
    EXPECT_EQ(midi.outDeviceName(7), "");
}

TEST_F(MidiServiceTest, ShortMessagesGoOutWithTheirWireLengthAndTime) {
    std::uint16_t h = 0;
    ASSERT_EQ(midi.openOutput(1, &h), MidiResult::Ok);
    ASSERT_NE(h, 0);
    clock.setNanos(5'000'000);
    EXPECT_EQ(midi.sendShort(h, 0x642490), MidiResult::Ok);
    EXPECT_EQ(midi.sendShort(h, 0x05C0), MidiResult::Ok); // program change: two bytes
    EXPECT_EQ(midi.sendShort(h, 0xFC), MidiResult::Ok);   // MIDI Stop: one byte
    const auto sent = backend.sent(1);
    ASSERT_EQ(sent.size(), 3u);
    // The clock's 5 000 000 ns are recorded as 5000 µs.
    EXPECT_EQ(sent[0], (RecordedMessage{5000, {0x90, 0x24, 0x64}}));
    EXPECT_EQ(sent[1].bytes, (Bytes{0xC0, 0x05}));
    EXPECT_EQ(sent[2].bytes, (Bytes{0xFC}));
    EXPECT_TRUE(backend.sent(0).empty());
}

// `--midi=virtual` may play for hours: the devices keep only the newest messages, so a long run
// holds as many as a short one once the record is full.
TEST_F(MidiServiceTest, VirtualDevicesKeepABoundedRecordOfALongRun) {
    std::uint16_t h = 0;
    ASSERT_EQ(midi.openOutput(0, &h), MidiResult::Ok);
    const std::size_t limit = kVirtualRecordLimit;
    std::vector<std::size_t> retained;
    for (std::uint32_t n = 0; n < 4 * limit; ++n) {
        // Spreads n over the two data bytes, seven bits each, so that neighbouring messages
        // differ: n = 300 gives key 44 and velocity 2.
        ASSERT_EQ(midi.sendShort(h, 0x90 | ((n % 128) << 8) | (((n / 128) % 128) << 16)),
                  MidiResult::Ok);
        // One sample each time another `limit` messages have gone out, four in all; a record that
        // grew would show in the later ones.
        if ((n + 1) % limit == 0) {
            retained.push_back(backend.sent(0).size());
        }
    }
    EXPECT_EQ(retained, (std::vector<std::size_t>(4, limit)));
    // What is kept is the newest, oldest first.
    const auto sent = backend.sent(0);
    // Of 4 * limit messages the newest `limit` remain, so the oldest one kept has number 3 *
    // limit.
    const std::uint32_t first = 3 * static_cast<std::uint32_t>(limit);
    EXPECT_EQ(sent.front().bytes, (Bytes{0x90, static_cast<std::uint8_t>(first % 128),
                                         static_cast<std::uint8_t>((first / 128) % 128)}));
    const std::uint32_t last = 4 * static_cast<std::uint32_t>(limit) - 1;
    EXPECT_EQ(sent.back().bytes, (Bytes{0x90, static_cast<std::uint8_t>(last % 128),
                                        static_cast<std::uint8_t>((last / 128) % 128)}));
    // The count includes the messages the record has dropped.
    EXPECT_EQ(backend.sentCount(0), 4 * limit);
}

TEST_F(MidiServiceTest, SendsOnHandleZeroOrClosedHandlesAreSilent) {
    EXPECT_EQ(midi.sendShort(0, 0x642490), MidiResult::BadHandle);
    std::uint16_t h = 0;
    ASSERT_EQ(midi.openOutput(0, &h), MidiResult::Ok);
    midi.closeOutput(h);
    EXPECT_EQ(midi.sendShort(h, 0x642490), MidiResult::BadHandle);
    EXPECT_TRUE(backend.sent(0).empty());
    EXPECT_EQ(backend.openOutputs(0), 0);
}

TEST_F(MidiServiceTest, RefusedOpensAndFailingSendsAreReportedAndCounted) {
    // Starts at a value other than 0, so the check below shows that a refused open clears the
    // handle.
    std::uint16_t h = 77;
    EXPECT_EQ(midi.openOutput(5, &h), MidiResult::BadDevice);
    EXPECT_EQ(h, 0);
    // A device that exists but will not open gives the same result as an unknown id.
    backend.setOutputRefusesOpen(0, true);
    EXPECT_EQ(midi.openOutput(0, &h), MidiResult::BadDevice);
    backend.setOutputRefusesOpen(0, false);
    ASSERT_EQ(midi.openOutput(0, &h), MidiResult::Ok);
    backend.setOutputFailsSends(0, true);
    EXPECT_EQ(midi.sendShort(h, 0x642490), MidiResult::SendFailed);
    EXPECT_EQ(midi.failedSends(), 1u);
}

TEST_F(MidiServiceTest, ResetEndsEverySoundingNoteThenAllNotesOff) {
    std::uint16_t h = 0;
    ASSERT_EQ(midi.openOutput(0, &h), MidiResult::Ok);
    midi.sendShort(h, 0x642490); // note 36 on, channel 1
    midi.sendShort(h, 0x502A99); // note 42 on, channel 10
    midi.sendShort(h, 0x002490); // note 36 ended by velocity 0
    // Leaves only what the reset sends: one note-off, for the note still sounding, and sixteen All
    // Notes Off, 17 messages.
    backend.clearSent();
    EXPECT_EQ(midi.resetOutput(h), MidiResult::Ok);
    const auto sent = sentBytes(0);
    ASSERT_EQ(sent.size(), 17u);
    EXPECT_EQ(sent[0], (Bytes{0x89, 0x2A, 0x00}));
    for (int ch = 0; ch < 16; ++ch) {
        EXPECT_EQ(sent[static_cast<std::size_t>(ch) + 1],
                  (Bytes{static_cast<std::uint8_t>(0xB0 + ch), 123, 0}));
    }
}

struct Received {
    std::vector<std::uint32_t> messages;
    std::vector<std::uint64_t> times;
};

// `user` is the pointer given to openInput, so the Received must live as long as the input can
// call back.
void recordInput(std::uint16_t, std::uint32_t message, std::uint64_t micros, void* user) {
    auto* r = static_cast<Received*>(user);
    r->messages.push_back(message);
    r->times.push_back(micros);
}

TEST_F(MidiServiceTest, InputArrivesOnlyBetweenStartAndStopAndOnlyAsShortMessages) {
    Received got;
    std::uint16_t h = 0;
    ASSERT_EQ(midi.openInput(1, recordInput, &got, &h), MidiResult::Ok);
    EXPECT_FALSE(backend.inject(1, {0x90, 60, 100})) << "not started yet";
    ASSERT_EQ(midi.startInput(h), MidiResult::Ok);
    EXPECT_TRUE(backend.injectAt(1, {0x90, 60, 100}, 1234));
    backend.inject(1, {0xF8});
    backend.inject(1, {0xF0, 1, 2, 3, 0xF7}); // SysEx never reaches the sequencer
    backend.inject(1, {0x45});                // a stray data byte
    backend.inject(1, {0x90, 60});            // truncated
    backend.inject(1, {});
    ASSERT_EQ(midi.stopInput(h), MidiResult::Ok);
    backend.inject(1, {0x90, 61, 100});
    midi.closeInput(h);
    // Bytes 90 3C 64 arrive packed as 0x643C90, and the single-byte clock message as 0xF8.
    // Everything else injected is dropped, as is the complete note sent after the stop.
    EXPECT_EQ(got.messages, (std::vector<std::uint32_t>{0x643C90, 0xF8}));
    // The time given at injection reaches the callback unchanged.
    EXPECT_EQ(got.times.front(), 1234u);
    EXPECT_EQ(backend.openInputs(1), 0);
}

} // namespace
} // namespace kw
