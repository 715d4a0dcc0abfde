// The --log file: one line per MIDI message the program sends.
//
//   <microseconds since the program started> <output port number> <message bytes in hex>
//   1234567 1 90 24 64
//
// The port number is the 1-based position in the output table (0 for a handle not mapped).
// Messages are observed on whatever thread sends them, often the timer thread while it holds the
// sequencer lock, so recording only copies the message into a queue under a short mutex of its own;
// a writer thread drains the queue to disk every 100 ms and at close. Disk speed never delays a
// tick.
#pragma once

#include "platform/MidiService.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace kw {

class MessageLog {
public:
    MessageLog() = default;
    ~MessageLog();
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    // Creates (truncates) the file and starts the writer. False when the file cannot be opened.
    bool open(const std::string& path);
    // Writes everything recorded so far, stops the writer and closes the file. Detach the log from
    // the MIDI service (setSendObserver({})) before closing it. False when any line could not be
    // written (a full disk, /dev/full): the log is then incomplete, and error() says why.
    bool close();
    bool isOpen() const { return m_file != nullptr; }
    // Any thread: true once a write to the file has failed; the lines from then on are lost.
    bool failed() const { return m_errno.load(std::memory_order_relaxed) != 0; }
    // The system's reason for the first failure ("No space left on device"), or empty.
    std::string error() const;

    // Observes every send of `midi` from now on.
    void attach(MidiService& midi);
    // Which port number lines for `handle` carry; 0 clears the mapping.
    void mapHandle(std::uint16_t handle, int port);

    // Any thread: queues one message. Takes a short mutex; allocates only when the queue outgrows
    // what it has reserved.
    void record(std::uint64_t micros, std::uint16_t handle, std::span<const std::uint8_t> bytes);

    // Messages queued but not written yet; messages written in all.
    std::size_t pending() const;
    std::uint64_t written() const { return m_written.load(std::memory_order_relaxed); }

    // The line for one message, without the newline.
    static std::string formatLine(std::uint64_t micros, int port,
                                  std::span<const std::uint8_t> bytes);

private:
    struct Entry {
        std::uint64_t micros;
        std::uint16_t handle;
        std::uint8_t length;
        std::uint8_t bytes[3];
    };
    void writerLoop();
    void drain();
    void noteFailure(int code);

    std::FILE* m_file = nullptr;
    std::thread m_writer;
    mutable std::mutex m_queueMutex;
    std::condition_variable m_wake;
    std::vector<Entry> m_queue;
    bool m_stopping = false;
    std::mutex m_fileMutex; // one drain at a time
    std::vector<Entry> m_draining;
    std::array<std::atomic<std::uint8_t>, 256> m_portOf{};
    std::atomic<std::uint64_t> m_written{0};
    std::atomic<int> m_errno{0};
};

} // namespace kw
