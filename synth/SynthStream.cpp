#include "synth/SynthStream.h"

#include <algorithm>
#include <cmath>

namespace kw {

namespace {

std::uint64_t framesToNanos(std::uint64_t frames, double rate) {
    return static_cast<std::uint64_t>(std::llround(static_cast<double>(frames) * 1e9 / rate));
}

} // namespace

SynthStream::SynthStream(DrumSynth& synth, const Clock& clock, Options options)
    : m_synth(synth), m_clock(clock), m_rate(synth.sampleRate()),
      m_allowanceNanos(options.sendAllowanceMicros * 1000),
      m_ring(std::make_unique<std::array<Record, kRingMessages>>()),
      m_blockFrames(options.blockFrames > 0 ? options.blockFrames : 1),
      m_events(kMaxMessagesPerBlock),
      m_latencyNanos(framesToNanos(m_blockFrames, m_rate) + m_allowanceNanos) {}

bool SynthStream::post(std::uint32_t message, std::uint64_t intendedNanos) {
    const std::uint64_t now = m_clock.nowNanos();
    if (intendedNanos > now + kMaxLeadNanos) {
        intendedNanos = now; // a mistake, which would hold up every message after it
    }
    const std::size_t head = m_head.load(std::memory_order_relaxed);
    const std::size_t next = (head + 1) % kRingMessages;
    if (next == m_tail.load(std::memory_order_acquire)) {
        return false;
    }
    (*m_ring)[head] = {intendedNanos, message};
    m_head.store(next, std::memory_order_release);
    return true;
}

void SynthStream::followClock(std::uint64_t now, std::size_t frames) {
    if (frames > m_blockFrames) {
        // A stream that asks for more at a time than it said: its messages would come too late
        // for their block, so the latency grows to the block once, rather than notes going late
        // for ever.
        m_blockFrames = static_cast<std::uint32_t>(frames);
        m_latencyNanos.store(framesToNanos(m_blockFrames, m_rate) + m_allowanceNanos,
                             std::memory_order_relaxed);
    }
    const std::uint64_t position = m_position.load(std::memory_order_relaxed);
    const double expected =
        m_anchorNanos + static_cast<double>(position - m_anchorFrame) * 1e9 / m_rate;
    const double lateness = static_cast<double>(now) - expected;
    if (!m_anchored || lateness > static_cast<double>(kResyncNanos)) {
        m_anchored = true;
        m_anchorFrame = position;
        m_anchorNanos = static_cast<double>(now);
        m_windowCount = 0;
        m_resyncs.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (lateness < 0.0) {
        // Early: the stream's clock is ahead of what we thought, for a callback is never early
        // by itself.
        m_anchorNanos += lateness;
        m_windowCount = 0;
    } else {
        // Late: mostly the wake-up's own delay, which is not the stream's; only what every
        // callback of the window shares is.
        m_leastLateness = m_windowCount == 0 ? lateness : std::min(m_leastLateness, lateness);
        if (++m_windowCount == kFollowWindow) {
            m_anchorNanos += m_leastLateness;
            m_windowCount = 0;
        }
    }
    if (position - m_anchorFrame > (std::uint64_t{1} << 32)) {
        // Rebased now and then, so that the double keeps its resolution over a long session.
        m_anchorNanos += static_cast<double>(position - m_anchorFrame) * 1e9 / m_rate;
        m_anchorFrame = position;
    }
}

void SynthStream::render(float* left, float* right, std::size_t frames) {
    followClock(m_clock.nowNanos(), frames);
    const std::uint64_t position = m_position.load(std::memory_order_relaxed);
    const double latency = static_cast<double>(m_latencyNanos.load(std::memory_order_relaxed));
    const double framesPerNano = m_rate / 1e9;
    std::size_t count = 0;
    std::int64_t last = 0;
    std::size_t tail = m_tail.load(std::memory_order_relaxed);
    const std::size_t head = m_head.load(std::memory_order_acquire);
    while (tail != head && count < m_events.size()) {
        const Record& record = (*m_ring)[tail];
        // The frame of the stream that the mapping gives for the message's time plus the latency,
        // counted from the start of this block.
        const double ideal =
            (static_cast<double>(record.intendedNanos) + latency - m_anchorNanos) * framesPerNano -
            static_cast<double>(position - m_anchorFrame);
        std::int64_t frame = std::llround(ideal);
        if (frame >= static_cast<std::int64_t>(frames)) {
            break; // for a later block; what follows it waits too, so order is kept
        }
        if (frame < last) {
            if (frame < 0) {
                m_late.fetch_add(1, std::memory_order_relaxed);
            }
            frame = last;
        }
        m_events[count++] = {static_cast<std::uint32_t>(frame), record.message};
        last = frame;
        tail = (tail + 1) % kRingMessages;
    }
    m_tail.store(tail, std::memory_order_release);
    m_synth.renderBlock(std::span<const SynthEvent>(m_events.data(), count), left, right, frames);
    m_position.store(position + frames, std::memory_order_relaxed);
}

} // namespace kw
