#include "callback/JackTransportSync.h"

#include "sequencer/SequencerState.h"
#include "sequencer/Tempo.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kw {
namespace {

constexpr double kNanosPerMinute = 60e9;
// The thread looks at the transport at least this often, also when nothing wakes it (a server
// that went away without a word).
constexpr std::chrono::milliseconds kLookInterval{100};

// The beats since the first bar line, from the master's bar, beat and tick.
double barBeats(const JackTransportState& q) {
    return (q.bar - 1) * q.beatsPerBar + q.beatsIntoBar;
}

bool enginePlaying(EngineContext& c) {
    SequencerGuard guard(c.lock);
    return c.state && c.state->playing != 0;
}

} // namespace

JackTransportSync::JackTransportSync(EngineContext& c, JackTransport& t, JackTransportRole role,
                                     const StartRequest& start)
    : m_context(c), m_transport(t), m_role(role), m_start(start) {
    if (enginePlaying(c)) {
        stopTransport(c);
    }
    setScheduleClock(c, &t);
    {
        SequencerGuard guard(c.lock);
        c.externalTempo = role == JackTransportRole::Follow;
    }
    if (role == JackTransportRole::Lead) {
        m_transport.resetTempo(std::clamp(start.bpm, kMinBpm, kMaxBpm));
        m_transport.lead(true);
    }
    m_thread = std::thread([this] { run(); });
}

JackTransportSync::~JackTransportSync() {
    m_quit.store(true, std::memory_order_release);
    m_transport.wake();
    m_thread.join();
    if (enginePlaying(m_context)) {
        stopTransport(m_context);
    }
    m_transport.lead(false);
    {
        SequencerGuard guard(m_context.lock);
        m_context.externalTempo = false;
    }
    setScheduleClock(m_context, nullptr);
}

void JackTransportSync::run() {
    while (!m_quit.load(std::memory_order_acquire)) {
        m_transport.waitForChange(kLookInterval);
        if (m_quit.load(std::memory_order_acquire)) {
            return;
        }
        const Change change = poll();
        if (change != Change::None) {
            WindowHandle window = 0;
            {
                SequencerGuard guard(m_context.lock);
                window = m_context.state ? m_context.state->notifyWindow : 0;
            }
            m_context.poster.post(window, wm::TransportSync, static_cast<std::uint32_t>(change), 0);
        }
    }
}

void JackTransportSync::setStart(const StartRequest& request) {
    std::lock_guard lock(m_mutex);
    m_start = request;
}

void JackTransportSync::requestStart() {
    if (m_role == JackTransportRole::Lead) {
        // The song starts where its first bar does, as the engine plays it from the beginning.
        // The move takes a cycle; the transport must not roll from where it was before.
        m_transport.locate(0);
        {
            std::lock_guard lock(m_mutex);
            m_transport.resetTempo(std::clamp(m_start.bpm, kMinBpm, kMaxBpm));
        }
        for (int wait = 0; wait < 100 && m_transport.query().frame != 0; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    m_transport.start();
}

void JackTransportSync::requestStop() {
    m_transport.stop();
}

TempoStatus JackTransportSync::changeTempo(int bpm) {
    std::uint64_t takesEffectAt = 0;
    const TempoStatus status = kw::changeTempo(m_context, bpm, &takesEffectAt);
    if (status == TempoStatus::Ignored) {
        return status;
    }
    const int b = std::clamp(bpm, kMinBpm, kMaxBpm);
    std::lock_guard lock(m_mutex);
    m_start.bpm = b;
    if (m_role != JackTransportRole::Lead) {
        return status;
    }
    if (status == TempoStatus::Applied && takesEffectAt >= m_anchorNanos) {
        // The transport frame of the tick the engine changes tempo at: both count the same frames.
        const double frames =
            static_cast<double>(takesEffectAt - m_anchorNanos) * m_transport.query().rate / 1e9;
        m_transport.setTempo(b, m_anchorFrame + static_cast<std::uint32_t>(std::llround(frames)));
    } else if (!m_transport.query().rolling) {
        m_transport.resetTempo(b);
    } else {
        m_transport.setTempo(b, m_transport.query().frame);
    }
    return status;
}

// Where the first tick falls: on the bar line the transport is at, or the next one. Without a
// master's bars they are counted at our tempo from the transport's frame 0. A bar line that has
// passed by more than a tick when we look gives way to the next one: the patterns keep to the
// master's bars rather than start late.
StartRequest JackTransportSync::startAt(const JackTransportState& q, std::uint64_t now) const {
    StartRequest request;
    {
        std::lock_guard lock(m_mutex);
        request = m_start;
    }
    const bool masters = m_role == JackTransportRole::Follow && q.hasBbt;
    const double bpm =
        masters ? q.bpm : static_cast<double>(std::clamp(request.bpm, kMinBpm, kMaxBpm));
    const double nanosPerBeat = kNanosPerMinute / bpm;
    const double periodNanos = nanosPerBeat / kTicksPerQuarter;
    double beatsPerBar = JackTransport::kBeatsPerBar;
    double intoBar = 0;
    if (q.hasBbt) {
        beatsPerBar = q.beatsPerBar;
        intoBar = q.beatsIntoBar;
    } else if (q.rate != 0) {
        const double beats = static_cast<double>(q.frame) / q.rate * bpm / 60.0;
        intoBar = std::fmod(beats, beatsPerBar);
    }
    // Within a tick of the bar line counts as on it: the transport has just started there.
    const double onLine = 1.0 / kTicksPerQuarter;
    const double toLine = intoBar < onLine ? -intoBar : beatsPerBar - intoBar;
    double first = static_cast<double>(q.cycleNanos) + toLine * nanosPerBeat;
    while (first + periodNanos < static_cast<double>(now)) {
        first += beatsPerBar * nanosPerBeat;
    }
    request.firstTickNanos = first > 1.0 ? static_cast<std::uint64_t>(first) : 1;
    if (masters) {
        request.bpm = std::clamp(static_cast<int>(std::lround(bpm)), kMinBpm, kMaxBpm);
        request.periodNanos = static_cast<std::uint64_t>(periodNanos);
    }
    return request;
}

JackTransportSync::Change JackTransportSync::poll() {
    std::lock_guard pollLock(m_pollMutex);
    const JackTransportState q = m_transport.query();
    if (!q.reached || !q.rolling) {
        if (!m_rolling) {
            return Change::None;
        }
        // Stopped, or the server has gone: playback stops with it.
        m_rolling = false;
        if (!enginePlaying(m_context)) {
            return Change::None; // the Stop button stopped it already
        }
        stopTransport(m_context);
        return Change::Stopped;
    }
    if (!m_rolling) {
        m_rolling = true;
        m_masterBpm = q.hasBbt ? q.bpm : 0;
        if (enginePlaying(m_context)) {
            return Change::None;
        }
        const StartRequest request = startAt(q, m_transport.nowNanos());
        // The beat count of the bar line the first tick falls on.
        const double nanosPerBeat =
            kNanosPerMinute / (q.hasBbt ? q.bpm : std::clamp(request.bpm, kMinBpm, kMaxBpm));
        m_startBeats = barBeats(q) + (static_cast<double>(request.firstTickNanos) -
                                      static_cast<double>(q.cycleNanos)) /
                                         nanosPerBeat;
        m_startBeats = std::round(m_startBeats * kTicksPerQuarter) / kTicksPerQuarter;
        if (m_role == JackTransportRole::Lead) {
            std::lock_guard lock(m_mutex);
            m_anchorNanos = request.firstTickNanos;
            const double frames =
                (static_cast<double>(request.firstTickNanos) - static_cast<double>(q.cycleNanos)) *
                q.rate / 1e9;
            m_anchorFrame = q.frame + static_cast<std::uint32_t>(std::max(0.0, std::round(frames)));
        }
        return startTransport(m_context, request) == TransportStatus::Ok ? Change::Started
                                                                         : Change::StartFailed;
    }
    if (m_role == JackTransportRole::Follow && q.hasBbt && q.bpm != m_masterBpm) {
        m_masterBpm = q.bpm;
        // The master's ticks since the bar line we started on, at the cycle's start: the
        // engine's ticks keep to them by number.
        const double nanosPerTick = kNanosPerMinute / q.bpm / kTicksPerQuarter;
        const double ticks = (barBeats(q) - m_startBeats) * kTicksPerQuarter;
        const auto origin =
            static_cast<std::int64_t>(static_cast<double>(q.cycleNanos) - ticks * nanosPerTick);
        setSchedulePeriod(m_context, static_cast<std::uint64_t>(nanosPerTick), &origin);
    }
    return Change::None;
}

} // namespace kw
