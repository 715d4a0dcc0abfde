/*
 * Joins the server's transport and frame counter to the program through one libjack client that
 * open() sets up and close() tears down. Each cycle the process callback publishes a snapshot that
 * query() reads, and posts a semaphore for waitForChange() when the transport has changed.
 * Schedule time counts frames from the epoch taken in open(); serviceNanosAt() maps it back
 * through the server's microsecond clock and a measured offset. Once m_gone is set, both
 * directions use a stored pair of times instead of the server. Tempo goes the other way:
 * setTempo() moves an anchor under a mutex, and the timebase callback turns it into bar, beat and
 * tick.
 */
#include "platform/JackTransport.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <jack/jack.h>
#include <jack/transport.h>

namespace kw {
namespace {

constexpr std::uint64_t kRemeasureMicros = 1'000'000;

// The server's clock minus `clock`, from the tightest of a few readings side by side.
std::int64_t measureOffset(const Clock& clock) {
    std::int64_t best = 0;
    std::uint64_t bestSpan = ~std::uint64_t{0};
    for (int attempt = 0; attempt < 8 && bestSpan > 2; ++attempt) {
        const std::uint64_t before = clock.nowMicros();
        const std::uint64_t jack = jack_get_time();
        const std::uint64_t after = clock.nowMicros();
        if (after - before < bestSpan) {
            bestSpan = after - before;
            best =
                static_cast<std::int64_t>(jack) - static_cast<std::int64_t>((before + after) / 2);
        }
    }
    return best;
}

// Zero and negative counts give 0, which keeps a negative value out of the unsigned cast. At 48000
// Hz, 480 frames make 10,000,000 ns.
std::uint64_t framesToNanos(double frames, std::uint32_t rate) {
    return frames > 0 ? static_cast<std::uint64_t>(frames * 1e9 / rate) : 0;
}

} // namespace

// Copied as raw bytes into and out of m_view, so it must stay trivially copyable and fit that
// buffer; watch() asserts the size.
struct JackTransport::CycleView {
    jack_transport_state_t state;
    jack_nframes_t frameTime;
    jack_position_t position;
};

struct JackTransportCallbacks {
    static void timebase(jack_transport_state_t, jack_nframes_t, jack_position_t* position, int,
                         void* self) {
        static_cast<JackTransport*>(self)->fillPosition(position);
    }
    static int process(jack_nframes_t, void* self) {
        static_cast<JackTransport*>(self)->watch();
        return 0;
    }
    // Only flags may be set here: the client is closed by its owner.
    static void shutdown(void* self) {
        auto* t = static_cast<JackTransport*>(self);
        // The flag is set before the post, so a thread woken by it already sees serverGone().
        t->m_gone.store(true, std::memory_order_release);
        sem_post(&t->m_changed);
    }
};

JackTransport::JackTransport(const Clock& serviceClock, std::string clientName)
    : m_serviceClock(serviceClock), m_name(std::move(clientName)) {
    sem_init(&m_changed, 0, 0);
}

JackTransport::~JackTransport() {
    // Closing first ends the callbacks, which post to the semaphore destroyed next.
    close();
    sem_destroy(&m_changed);
}

bool JackTransport::open() {
    if (m_client) {
        return true;
    }
    jack_status_t status{};
    m_client = jack_client_open(m_name.c_str(), JackNoStartServer, &status);
    if (!m_client) {
        return false;
    }
    m_gone.store(false, std::memory_order_release);
    m_goneMarked = false;
    m_rate = jack_get_sample_rate(m_client);
    // The rate is a divisor throughout the class, so it must not stay 0.
    if (m_rate == 0) {
        m_rate = 48000;
    }
    // The callbacks have to be registered before the client is activated.
    jack_set_process_callback(m_client, &JackTransportCallbacks::process, this);
    jack_on_shutdown(m_client, &JackTransportCallbacks::shutdown, this);
    if (jack_activate(m_client) != 0) {
        jack_client_close(m_client);
        m_client = nullptr;
        return false;
    }
    // Schedule time is 0 at this frame. The last reading starts from the same value, so the first
    // difference in frames64() is measured from here.
    m_epochFrame = jack_frame_time(m_client);
    m_lastFrame.store(m_epochFrame, std::memory_order_relaxed);
    m_offset.store(measureOffset(m_serviceClock), std::memory_order_relaxed);
    m_offsetMeasuredAt.store(m_serviceClock.nowMicros() | 1, std::memory_order_relaxed);
    return true;
}

void JackTransport::close() {
    if (!m_client) {
        return;
    }
    // The clock counts on from here for anyone still scheduling on it.
    (void)nowNanos();
    // The call above brought m_lastFrame up to the present while the client could still be asked.
    // With the flag set, the call below pairs that frame with the service time, and the clock runs
    // on from there.
    m_gone.store(true, std::memory_order_release);
    (void)nowNanos();
    if (m_leading) {
        jack_release_timebase(m_client);
        m_leading = false;
    }
    jack_deactivate(m_client);
    jack_client_close(m_client);
    m_client = nullptr;
}

// The frame counter is 32 bits wide (a day at 48 kHz); it is widened by counting on from the last
// reading, which any thread may have taken.
std::uint64_t JackTransport::frames64() const {
    if (!m_client || m_gone.load(std::memory_order_acquire)) {
        return m_lastFrame.load(std::memory_order_relaxed);
    }
    const std::uint32_t now = jack_frame_time(m_client);
    std::uint64_t last = m_lastFrame.load(std::memory_order_relaxed);
    for (;;) {
        // The signed 32-bit difference carries the count over a wrap: from a last reading of
        // 0xFFFFFFF0 to a counter of 0x10 is 32 frames ahead, giving 0x100000010. This needs
        // readings less than 2^31 frames apart.
        const auto ahead = static_cast<std::int32_t>(now - static_cast<std::uint32_t>(last));
        if (ahead <= 0) {
            return last; // another thread read a later frame: the clock never goes back
        }
        const std::uint64_t next = last + static_cast<std::uint64_t>(ahead);
        // A failed exchange reloads `last`, and the distance is worked out again from the other
        // thread's value.
        if (m_lastFrame.compare_exchange_weak(last, next, std::memory_order_relaxed)) {
            return next;
        }
    }
}

std::uint64_t JackTransport::nowNanos() const {
    if (m_gone.load(std::memory_order_acquire)) {
        std::lock_guard lock(m_goneMutex);
        const std::uint64_t service = m_serviceClock.nowNanos();
        // The first caller after the loss fixes the pair of times under the lock; later callers
        // count from that same pair.
        if (!m_goneMarked) {
            m_goneMarked = true;
            m_goneSchedule = framesToNanos(
                static_cast<double>(m_lastFrame.load(std::memory_order_relaxed) - m_epochFrame),
                m_rate);
            m_goneService = service;
        }
        return m_goneSchedule + (service - m_goneService);
    }
    return framesToNanos(static_cast<double>(frames64() - m_epochFrame), m_rate);
}

std::uint64_t JackTransport::nanosOfFrame(std::uint32_t frameTime) const {
    const auto since =
        static_cast<std::int32_t>(frameTime - static_cast<std::uint32_t>(m_epochFrame));
    return framesToNanos(static_cast<double>(since), m_rate);
}

std::int64_t JackTransport::jackMinusServiceMicros() const {
    const std::uint64_t now = m_serviceClock.nowMicros();
    if (now - m_offsetMeasuredAt.load(std::memory_order_relaxed) > kRemeasureMicros) {
        m_offset.store(measureOffset(m_serviceClock), std::memory_order_relaxed);
        m_offsetMeasuredAt.store(now | 1, std::memory_order_relaxed);
    }
    return m_offset.load(std::memory_order_relaxed);
}

std::uint64_t JackTransport::serviceNanosAt(std::uint64_t scheduleNanos) const {
    if (m_gone.load(std::memory_order_acquire) || !m_client) {
        std::lock_guard lock(m_goneMutex);
        if (m_goneMarked) {
            // Inverse of the gone branch in nowNanos(). With the frames stopped at schedule 5 s
            // and service 100 s, schedule 7 s gives 102 s. Unsigned wrap-around cancels out for
            // times before the stop, so 4 s gives 99 s.
            return scheduleNanos - m_goneSchedule + m_goneService;
        }
        return scheduleNanos;
    }
    // The server converts whole frames only, so the fraction is added separately. At 48000 Hz,
    // 1,010,000 ns is 48.48 frames: frame 48 after the epoch, plus 10 microseconds.
    const double frames = static_cast<double>(scheduleNanos) * m_rate / 1e9;
    const double whole = std::floor(frames);
    const auto frame = static_cast<std::uint32_t>(m_epochFrame + static_cast<std::uint64_t>(whole));
    // The server's time of the whole frame, then the fraction at the nominal rate.
    const double jackMicros =
        static_cast<double>(jack_frames_to_time(m_client, frame)) + (frames - whole) * 1e6 / m_rate;
    const double service = jackMicros - static_cast<double>(jackMinusServiceMicros());
    return service > 0 ? static_cast<std::uint64_t>(service * 1000.0) : 0;
}

JackTransportState JackTransport::query() const {
    JackTransportState q;
    if (!m_client || m_gone.load(std::memory_order_acquire)) {
        return q;
    }
    // The cycle the process thread saw last: its position and its first frame belong together,
    // which a time read here would not (the server's clock of a cycle is an estimate).
    CycleView view{};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // A copy counts only if the sequence was even before it and is unchanged after it;
        // otherwise watch() was writing meanwhile and the copy may mix two cycles.
        const std::uint32_t before = m_viewSeq.load(std::memory_order_acquire);
        if ((before & 1) == 0) {
            std::memcpy(&view, m_view, sizeof view);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (m_viewSeq.load(std::memory_order_relaxed) == before) {
                break;
            }
        }
    }
    if (m_viewSeq.load(std::memory_order_acquire) == 0) {
        // No cycle seen yet: ask the server.
        view.state = jack_transport_query(m_client, &view.position);
        view.frameTime = jack_time_to_frames(m_client, view.position.usecs);
    }
    const jack_position_t& pos = view.position;
    q.reached = true;
    q.rolling = view.state == JackTransportRolling;
    q.rate = pos.frame_rate != 0 ? pos.frame_rate : m_rate;
    q.frame = pos.frame;
    q.cycleNanos = nanosOfFrame(view.frameTime);
    // Tempo and ticks per beat must be positive too, as the latter is a divisor below.
    if ((pos.valid & JackPositionBBT) != 0 && pos.beats_per_minute > 0 && pos.ticks_per_beat > 0) {
        q.hasBbt = true;
        q.bpm = pos.beats_per_minute;
        q.beatsPerBar = pos.beats_per_bar > 0 ? pos.beats_per_bar : kBeatsPerBar;
        // Beats count from 1 in the record: beat 3, tick 960 of 1920 gives 2.5.
        q.beatsIntoBar = (pos.beat - 1) + pos.tick / pos.ticks_per_beat;
        q.bar = pos.bar;
    }
    return q;
}

void JackTransport::start() {
    if (m_client && !serverGone()) {
        jack_transport_start(m_client);
    }
}

void JackTransport::stop() {
    if (m_client && !serverGone()) {
        jack_transport_stop(m_client);
    }
}

void JackTransport::locate(std::uint32_t frame) {
    if (m_client && !serverGone()) {
        jack_transport_locate(m_client, frame);
    }
}

// Posts are counted, so a change made before the call still ends the wait. wake() and a server
// shutdown post the same semaphore and also return true, so the caller has to look at the state
// itself.
bool JackTransport::waitForChange(std::chrono::milliseconds patience) {
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    // sem_timedwait takes an absolute time with nanoseconds below one second: 900 ms plus a
    // patience of 150 ms carries one second and leaves 50 ms. Being absolute, the deadline does
    // not move when a signal interrupts the wait and it is repeated.
    const long long nanos = until.tv_nsec + static_cast<long long>(patience.count()) * 1'000'000;
    until.tv_sec += static_cast<time_t>(nanos / 1'000'000'000);
    until.tv_nsec = static_cast<long>(nanos % 1'000'000'000);
    int r = 0;
    while ((r = sem_timedwait(&m_changed, &until)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        return false;
    }
    // Several changes since the last look are one look.
    while (sem_trywait(&m_changed) == 0) {
    }
    return true;
}

void JackTransport::wake() {
    sem_post(&m_changed);
}

bool JackTransport::lead(bool on) {
    if (!m_client || on == m_leading) {
        return on == m_leading;
    }
    if (on) {
        m_leading =
            jack_set_timebase_callback(m_client, 0, &JackTransportCallbacks::timebase, this) == 0;
        return m_leading;
    }
    jack_release_timebase(m_client);
    m_leading = false;
    return true;
}

// Counts from the anchor in both directions, with bpmBefore ahead of it and bpm after it. At 48000
// Hz, with 2 beats at frame 48000, 120 before and 60 after, frame 24000 is beat 1 and frame 96000
// is beat 3. The count stops at 0 going back.
double JackTransport::beatsAt(const Tempo& t, double frame) const {
    if (frame < t.anchorFrame) {
        const double beats =
            t.anchorBeats - (t.anchorFrame - frame) * t.bpmBefore / (60.0 * m_rate);
        return beats > 0 ? beats : 0;
    }
    return t.anchorBeats + (frame - t.anchorFrame) * t.bpm / (60.0 * m_rate);
}

void JackTransport::setTempo(double bpm, std::uint32_t atFrame) {
    // Written this way round, the test refuses NaN as well as zero and negative tempos.
    if (!(bpm > 0)) {
        return;
    }
    std::lock_guard lock(m_tempoMutex);
    const double frame = atFrame;
    // The beat is taken from the old tempo before any field changes, so the count has no jump at
    // the new anchor. From 120 at frame 0, a change to 60 at frame 48000 (48000 Hz) anchors beat 2
    // there.
    const double beats = beatsAt(m_tempo, frame);
    // A change placed before the old anchor falls where bpmBefore was in force, so that one is
    // kept. This has to read the old anchor and tempo before they are overwritten.
    m_tempo.bpmBefore = frame < m_tempo.anchorFrame ? m_tempo.bpmBefore : m_tempo.bpm;
    m_tempo.anchorBeats = beats;
    m_tempo.anchorFrame = frame;
    m_tempo.bpm = bpm;
}

void JackTransport::resetTempo(double bpm) {
    if (!(bpm > 0)) {
        return;
    }
    std::lock_guard lock(m_tempoMutex);
    m_tempo = Tempo{bpm, 0, 0, bpm};
}

void JackTransport::fillPosition(void* position) {
    auto& pos = *static_cast<jack_position_t*>(position);
    // The server's thread must not wait for the lock; if it is taken, this cycle uses the copy
    // from an earlier one.
    if (m_tempoMutex.try_lock()) {
        m_processTempo = m_tempo;
        m_tempoMutex.unlock();
    }
    const Tempo& tempo = m_processTempo;
    const double beats = beatsAt(tempo, pos.frame);
    // Beat 9.5 is two whole bars and 1.5 beats: bar 3, beat 2, tick 960, with the bar starting at
    // tick 15360.
    const double bars = std::floor(beats / kBeatsPerBar);
    const double inBar = beats - bars * kBeatsPerBar;
    const double beat = std::floor(inBar);
    const double tick = (inBar - beat) * kTicksPerBeat;
    pos.valid = static_cast<jack_position_bits_t>(pos.valid | JackPositionBBT);
    pos.bar = static_cast<std::int32_t>(bars) + 1;
    pos.beat = static_cast<std::int32_t>(beat) + 1;
    pos.tick = static_cast<std::int32_t>(tick);
    pos.bar_start_tick = bars * kBeatsPerBar * kTicksPerBeat;
    pos.beats_per_bar = static_cast<float>(kBeatsPerBar);
    pos.beat_type = 4;
    pos.ticks_per_beat = kTicksPerBeat;
    pos.beats_per_minute = pos.frame < tempo.anchorFrame ? tempo.bpmBefore : tempo.bpm;
}

void JackTransport::watch() {
    static_assert(sizeof(CycleView) <= sizeof m_view);
    CycleView view{};
    view.state = jack_transport_query(m_client, &view.position);
    view.frameTime = jack_last_frame_time(m_client);
    const std::uint32_t seq = m_viewSeq.load(std::memory_order_relaxed);
    // Only the process thread writes the count. Odd marks the copy as in progress, and the fence
    // keeps the bytes from becoming visible ahead of that mark; the release store of the even
    // value publishes them.
    m_viewSeq.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    std::memcpy(m_view, &view, sizeof view);
    m_viewSeq.store(seq + 2, std::memory_order_release);

    const bool rolling = view.state == JackTransportRolling;
    // Without a bar and beat record the tempo counts as 0, so a timebase master coming or going
    // wakes the waiter too.
    const double bpm =
        (view.position.valid & JackPositionBBT) != 0 ? view.position.beats_per_minute : 0;
    if (rolling != m_seenRolling || bpm != m_seenBpm) {
        m_seenRolling = rolling;
        m_seenBpm = bpm;
        sem_post(&m_changed);
    }
}

} // namespace kw
