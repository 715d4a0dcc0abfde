// The one lock that guards the shared sequencer records.
//
// The engine's timer and MIDI-input callbacks hold it for the whole of one call. Window-side code
// holds it while it reads or writes the records, in short sections, and never across a modal
// dialog, a message box, file I/O, or a call that waits for an input callback to finish (stopping
// or closing a MIDI input): take a snapshot, release, then do the slow work.
#pragma once

#include <atomic>
#include <cassert>
#include <mutex>
#include <thread>

namespace kw {

class SequencerLock {
public:
    void lock() {
        m_mutex.lock();
        m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    bool try_lock() {
        if (!m_mutex.try_lock()) {
            return false;
        }
        m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return true;
    }
    void unlock() {
        m_owner.store(std::thread::id{}, std::memory_order_relaxed);
        m_mutex.unlock();
    }
    // For debug asserts: "this function runs with the sequencer lock held".
    bool heldByThisThread() const {
        return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

private:
    std::mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
};

using SequencerGuard = std::lock_guard<SequencerLock>;

} // namespace kw
