/*
 * Writes sent MIDI messages to a text file without file I/O on the sending thread. The send
 * observer appends each message to an in-memory queue, and a writer thread swaps that queue out
 * about every 100 ms and formats it to the file. The first write failure is kept and decides what
 * close() returns.
 */
#include "callback/MessageLog.h"

#include <cerrno>
#include <chrono>
#include <cstring>

namespace kw {
namespace {

constexpr std::size_t kReserved = 4096;
constexpr auto kFlushInterval = std::chrono::milliseconds(100);

} // namespace

MessageLog::~MessageLog() {
    close();
}

bool MessageLog::open(const std::string& path) {
    close();
    m_errno.store(0, std::memory_order_relaxed);
    m_file = std::fopen(path.c_str(), "w");
    if (!m_file) {
        return false;
    }
    // Both vectors get the capacity because drain() swaps them; until a batch exceeds 4096
    // entries, record() appends without allocating.
    m_queue.reserve(kReserved);
    m_draining.reserve(kReserved);
    m_stopping = false;
    m_writer = std::thread([this] { writerLoop(); });
    return true;
}

bool MessageLog::close() {
    if (m_writer.joinable()) {
        {
            std::lock_guard lock(m_queueMutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_writer.join();
    }
    if (m_file) {
        // Picks up entries queued after the writer's last pass; with the thread joined, nothing
        // else would write them.
        drain();
        if (std::fclose(m_file) != 0) {
            noteFailure(errno);
        }
        m_file = nullptr;
    }
    return !failed();
}

std::string MessageLog::error() const {
    const int code = m_errno.load(std::memory_order_relaxed);
    return code != 0 ? std::strerror(code) : std::string();
}

void MessageLog::noteFailure(int code) {
    int none = 0;
    // Zero means no failure, so the exchange succeeds only for the first one, and an unset errno
    // is stored as EIO.
    m_errno.compare_exchange_strong(none, code != 0 ? code : EIO, std::memory_order_relaxed);
}

void MessageLog::attach(MidiService& midi) {
    // The observer captures this, so it must not be called once the log is destroyed.
    midi.setSendObserver(
        [this](std::uint64_t micros, std::uint16_t handle, std::span<const std::uint8_t> bytes) {
            record(micros, handle, bytes);
        });
}

void MessageLog::mapHandle(std::uint16_t handle, int port) {
    if (handle < m_portOf.size()) {
        m_portOf[handle].store(static_cast<std::uint8_t>(port), std::memory_order_relaxed);
    }
}

void MessageLog::record(std::uint64_t micros, std::uint16_t handle,
                        std::span<const std::uint8_t> bytes) {
    Entry e{micros, handle, 0, {0, 0, 0}};
    // Keeps at most three bytes; the rest of a longer message is cut off.
    for (std::size_t i = 0; i < bytes.size() && i < sizeof e.bytes; ++i) {
        e.bytes[i] = bytes[i];
        e.length = static_cast<std::uint8_t>(i + 1);
    }
    std::lock_guard lock(m_queueMutex);
    m_queue.push_back(e);
}

std::size_t MessageLog::pending() const {
    std::lock_guard lock(m_queueMutex);
    return m_queue.size();
}

std::string MessageLog::formatLine(std::uint64_t micros, int port,
                                   std::span<const std::uint8_t> bytes) {
    char buffer[64];
    // For example, time 1500, port 2 and bytes 0x90 0x3C 0x64 give "1500 2 90 3C 64".
    int n = std::snprintf(buffer, sizeof buffer, "%llu %d", static_cast<unsigned long long>(micros),
                          port);
    std::string line(buffer, static_cast<std::size_t>(n));
    for (std::uint8_t b : bytes) {
        n = std::snprintf(buffer, sizeof buffer, " %02X", b);
        line.append(buffer, static_cast<std::size_t>(n));
    }
    return line;
}

void MessageLog::drain() {
    std::lock_guard fileLock(m_fileMutex);
    {
        std::lock_guard lock(m_queueMutex);
        // The queue lock covers only the swap, so a slow disk never holds up record().
        m_draining.swap(m_queue);
    }
    if (!m_file) {
        m_draining.clear();
        return;
    }
    for (const Entry& e : m_draining) {
        const int port =
            e.handle < m_portOf.size() ? m_portOf[e.handle].load(std::memory_order_relaxed) : 0;
        const std::string line = formatLine(e.micros, port, std::span(e.bytes, e.length));
        if (std::fputs(line.c_str(), m_file) < 0 || std::fputc('\n', m_file) == EOF) {
            noteFailure(errno);
        }
    }
    // Buffered lines meet a full disk only here.
    if (std::fflush(m_file) != 0 || std::ferror(m_file) != 0) {
        noteFailure(errno);
    }
    m_written.fetch_add(m_draining.size(), std::memory_order_relaxed);
    m_draining.clear();
}

void MessageLog::writerLoop() {
    std::unique_lock lock(m_queueMutex);
    while (!m_stopping) {
        m_wake.wait_for(lock, kFlushInterval, [this] { return m_stopping; });
        // drain() locks m_queueMutex itself, so holding it here would deadlock.
        lock.unlock();
        drain();
        lock.lock();
    }
}

} // namespace kw
