// The built-in synth played by an audio stream that calls us for each block (FluidSynth's own
// audio drivers: PulseAudio, PipeWire, ALSA), with every message at its sample.
//
// Such a stream tells us nothing about time but how many frames it has asked for. So the stream
// keeps a mapping from the service's clock to its frame counter: frame `anchorFrame` is asked
// for at clock time `anchorNanos`, and the frames after it follow at the sample rate. Each
// callback checks the mapping against the clock. A callback is woken late now and then, but never
// early: so a callback earlier than the mapping says moves it at once, while lateness moves it
// only by the least lateness of a window of callbacks, so that runs of late wake-ups move no note
// as long as one callback of the window came on time. That also follows a sound card whose clock
// runs slower than ours, to within the drift of two windows (70 us at 100 ppm). A callback far off
// the mapping (the stream stalled, an underrun, a suspended machine) starts it afresh.
//
// A message meant for time t is applied at the frame the mapping gives for t + latency, the
// latency being one block plus a send allowance: by the time the block that holds that frame is
// asked for, a message sent up to the allowance late has arrived. The latency is constant, so the
// notes keep their spacing to the sample. A message that comes too late for its frame is applied
// at the first frame it still can; messages are always applied in the order sent. A message meant
// for more than kMaxLeadNanos ahead is meant for now.
//
// Threads: post() on one sending thread at a time (the service sends under its own lock),
// render() on the stream's thread; they meet only in a lock-free ring. render() allocates nothing
// and takes no lock.
#pragma once

#include "platform/Clock.h"
#include "synth/DrumSynth.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kw {

class SynthStream {
public:
    static constexpr std::uint64_t kDefaultSendAllowanceMicros = 1000;
    static constexpr std::uint64_t kMaxLeadNanos = 2'000'000'000;
    // A callback this far after the mapping's time for it means the stream stopped for a while.
    static constexpr std::uint64_t kResyncNanos = 50'000'000;
    // Callbacks whose least lateness moves the mapping (see above): a third of a second at 256
    // frames and 48 kHz.
    static constexpr int kFollowWindow = 64;
    static constexpr std::size_t kRingMessages = 4096;
    static constexpr std::size_t kMaxMessagesPerBlock = 512;

    struct Options {
        // The frames the stream asks for at a time; a longer request raises the latency to it.
        std::uint32_t blockFrames = 256;
        std::uint64_t sendAllowanceMicros = kDefaultSendAllowanceMicros;
    };

    SynthStream(DrumSynth& synth, const Clock& clock, Options options);
    SynthStream(const SynthStream&) = delete;
    SynthStream& operator=(const SynthStream&) = delete;

    // Sending thread. False when the ring is full.
    bool post(std::uint32_t message, std::uint64_t intendedNanos);
    // Stream thread: the next `frames` frames of the stream.
    void render(float* left, float* right, std::size_t frames);

    // The constant time from a message's intended time to the time its block is asked for.
    std::uint64_t latencyNanos() const { return m_latencyNanos.load(std::memory_order_relaxed); }
    // Messages applied after their frame, because they came too late for it.
    std::uint64_t lateMessages() const { return m_late.load(std::memory_order_relaxed); }
    // How often the mapping was started afresh (the first callback included).
    std::uint64_t resyncs() const { return m_resyncs.load(std::memory_order_relaxed); }
    // True when every message posted has been applied.
    bool drained() const {
        return m_tail.load(std::memory_order_acquire) == m_head.load(std::memory_order_acquire);
    }
    // Frames rendered so far.
    std::uint64_t position() const { return m_position.load(std::memory_order_relaxed); }

private:
    struct Record {
        std::uint64_t intendedNanos;
        std::uint32_t message;
    };
    void followClock(std::uint64_t now, std::size_t frames);

    DrumSynth& m_synth;
    const Clock& m_clock;
    const double m_rate;
    const std::uint64_t m_allowanceNanos;

    std::unique_ptr<std::array<Record, kRingMessages>> m_ring;
    std::atomic<std::size_t> m_head{0}; // written by the sender
    std::atomic<std::size_t> m_tail{0}; // written by the stream

    // The stream thread's own.
    bool m_anchored = false;
    std::uint64_t m_anchorFrame = 0;
    double m_anchorNanos = 0.0;
    double m_leastLateness = 0.0;
    int m_windowCount = 0;
    std::uint32_t m_blockFrames;
    std::vector<SynthEvent> m_events;

    std::atomic<std::uint64_t> m_latencyNanos;
    std::atomic<std::uint64_t> m_position{0};
    std::atomic<std::uint64_t> m_late{0};
    std::atomic<std::uint64_t> m_resyncs{0};
};

} // namespace kw
