/*
 * Checks the log that writes one text line for each MIDI message sent: time in microseconds, port
 * number and the bytes in hex. Messages reach it through the send observer of a MidiService or by
 * direct calls to record(), and the file is read back only after close(), which finishes the
 * writing. The tests cover the line format, the path through the service, a long run of messages,
 * and files that cannot be opened or written.
 */
#include "callback/MessageLog.h"

#include "platform/VirtualMidi.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace kw {
namespace {

// Returns the file with its newlines, or an empty string if it cannot be opened.
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The process id keeps test runs going on at the same time out of each other's files.
std::string tempPath(const char* name) {
    return ::testing::TempDir() + name + std::to_string(::getpid());
}

TEST(MessageLog, LineHoldsTimePortAndHexBytes) {
    struct Case {
        std::uint64_t micros;
        int port;
        std::vector<std::uint8_t> bytes;
        const char* line;
    };
    // The longest time is the largest 64-bit value, which must print in full. Bytes are always two
    // upper-case digits, so 0x0A is 0A.
    const Case cases[] = {
        {1234567, 1, {0x90, 0x24, 0x64}, "1234567 1 90 24 64"},
        {0, 2, {0xFC}, "0 2 FC"},
        {18446744073709551615ull, 16, {0xB0, 0x7B, 0x00}, "18446744073709551615 16 B0 7B 00"},
        {5, 0, {0xC3, 0x0A}, "5 0 C3 0A"}, // a handle with no port number
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MessageLog::formatLine(c.micros, c.port, c.bytes), c.line);
    }
}

TEST(MessageLog, WritesEverySendOfTheServiceWithItsPortNumber) {
    ManualClock clock;
    VirtualMidiBackend backend(clock, 2, 0);
    MidiService midi(backend, clock);
    std::uint16_t first = 0;
    std::uint16_t second = 0;
    ASSERT_EQ(midi.openOutput(0, &first), MidiResult::Ok);
    ASSERT_EQ(midi.openOutput(1, &second), MidiResult::Ok);
    const std::string path = tempPath("log");
    MessageLog log;
    ASSERT_TRUE(log.open(path));
    // The handles are mapped before attaching, so the first send already finds its port number.
    log.mapHandle(first, 1);
    log.mapHandle(second, 2);
    log.attach(midi);
    // 1,234,567,000 ns is logged as 1234567 microseconds.
    clock.setNanos(1'234'567'000);
    midi.sendShort(first, 0x642490);
    clock.setNanos(1'300'000'000);
    midi.sendShort(second, 0xFC);
    midi.sendShort(0, 0x642490); // no device: not sent, not logged
    // The observer is removed before the log closes, so the service no longer calls a log that is
    // shut, and later destroyed ahead of it.
    midi.setSendObserver({});
    log.close();
    EXPECT_EQ(readAll(path), "1234567 1 90 24 64\n1300000 2 FC\n");
    EXPECT_EQ(log.written(), 2u);
    std::remove(path.c_str());
}

TEST(MessageLog, WriterDrainsWhileRecordingGoesOn) {
    const std::string path = tempPath("drain");
    MessageLog log;
    ASSERT_TRUE(log.open(path));
    const std::uint8_t bytes[3] = {0x99, 0x26, 0x7F};
    for (int i = 0; i < 20000; ++i) {
        // Handle 3 was never mapped, so these lines show port 0.
        log.record(static_cast<std::uint64_t>(i), 3, bytes);
    }
    log.close();
    EXPECT_EQ(log.written(), 20000u);
    EXPECT_EQ(log.pending(), 0u);
    std::ifstream in(path);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        // The time equals the line's index, so a lost, doubled or swapped record shows at the
        // first line it affects.
        ASSERT_EQ(line, std::to_string(n) + " 0 99 26 7F");
        ++n;
    }
    EXPECT_EQ(n, 20000);
    std::remove(path.c_str());
}

TEST(MessageLog, OpenFailsForAFolderThatDoesNotExist) {
    MessageLog log;
    EXPECT_FALSE(log.open("/nonexistent-folder/kw.log"));
    EXPECT_FALSE(log.isOpen());
}

TEST(MessageLog, AFullDiskIsReportedNotSwallowed) {
    ManualClock clock;
    VirtualMidiBackend backend(clock, 1, 0);
    MidiService midi(backend, clock);
    std::uint16_t out = 0;
    ASSERT_EQ(midi.openOutput(0, &out), MidiResult::Ok);
    MessageLog log;
    ASSERT_TRUE(log.open("/dev/full")); // opens fine; every write meets a full disk
    log.attach(midi);
    EXPECT_FALSE(log.failed());
    // One message is enough to meet the full disk. The failure is checked only after close(), when
    // the write has surely been tried.
    midi.sendShort(out, 0x642490);
    midi.setSendObserver({});
    EXPECT_FALSE(log.close());
    EXPECT_TRUE(log.failed());
    EXPECT_EQ(log.error(), "No space left on device");

    // A log that could be written says so too, and a new open forgets the old failure.
    const std::string path = tempPath("ok-log");
    // Reuses the log that just failed, to show that open() clears both the flag and the error
    // text.
    ASSERT_TRUE(log.open(path));
    EXPECT_FALSE(log.failed());
    EXPECT_TRUE(log.close());
    EXPECT_EQ(log.error(), "");
    std::remove(path.c_str());
}

} // namespace
} // namespace kw
