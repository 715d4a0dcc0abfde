// The JACK server's transport and frame clock, for a program that follows the transport or leads
// it as timebase master.
//
// One JACK client of its own (by default "Kettlewerk transport"), with no ports: it reads the
// transport (rolling or stopped, the frame it is at, and bar, beat and tempo when a timebase
// master gives them), starts, stops and moves it, and as timebase master writes bar, beat and
// tick from the tempo it is given. Its process callback watches the transport every cycle and
// wakes waitForChange() when it starts, stops or changes tempo, so that a follower can start
// within the cycle the transport started in rather than at its next look.
//
// It is also a schedule clock: its time is the server's frame counter in nanoseconds at the
// nominal sample rate, so that an engine scheduling on it stays locked to the other clients of
// the server however the server's frames drift from the system clock (a dummy driver that loses
// frames at an xrun, a sound card's crystal). When the server goes away the clock counts on by
// the service clock from where the frames stopped, so that it never stands still.
//
// Any thread. The process and timebase callbacks run on the server's thread and take no lock
// that another thread holds for long: a tempo being written is read at the next cycle.
#pragma once

#include "platform/Clock.h"
#include "platform/ScheduleClock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <semaphore.h>
#include <string>

struct _jack_client;

namespace kw {

struct JackTransportState {
    bool reached = false; // false: no server (everything else is empty)
    bool rolling = false;
    std::uint32_t rate = 0;
    // The transport's position at the start of the current cycle, and the schedule time of that
    // moment.
    std::uint32_t frame = 0;
    std::uint64_t cycleNanos = 0;
    // From the timebase master, when there is one.
    bool hasBbt = false;
    double bpm = 0;
    double beatsPerBar = 4;
    // Beats since the bar line, fractions included (0 on the bar line).
    double beatsIntoBar = 0;
    std::int32_t bar = 0; // 1-based, as the master counts
};

class JackTransport final : public ScheduleClock {
public:
    static constexpr double kTicksPerBeat = 1920;
    static constexpr double kBeatsPerBar = 4;

    explicit JackTransport(const Clock& serviceClock,
                           std::string clientName = "Kettlewerk transport");
    ~JackTransport() override;
    JackTransport(const JackTransport&) = delete;
    JackTransport& operator=(const JackTransport&) = delete;

    // Connects to the server (never starts one). False when none runs.
    bool open();
    void close();
    bool isOpen() const { return m_client != nullptr; }
    // The server went away since open(); the client is closed by close().
    bool serverGone() const { return m_gone.load(std::memory_order_acquire); }

    std::uint64_t nowNanos() const override;
    std::uint64_t serviceNanosAt(std::uint64_t scheduleNanos) const override;
    // The schedule time of a frame counter value near now.
    std::uint64_t nanosOfFrame(std::uint32_t frameTime) const;

    JackTransportState query() const;
    void start();
    void stop();
    void locate(std::uint32_t frame);

    // Waits until the process callback saw the transport start, stop or change tempo, or for at
    // most `patience`; true when it did. wake() ends a wait at once.
    bool waitForChange(std::chrono::milliseconds patience);
    void wake();

    // Becomes timebase master (conditional: false when another master is there), or lets go.
    bool lead(bool on);
    bool leading() const { return m_leading; }
    // The tempo the bars are counted with while leading. From transport frame `atFrame` on, the
    // beats count on at `bpm` from the beat reached there at the old tempo.
    void setTempo(double bpm, std::uint32_t atFrame);
    // The tempo and the bar count start again: beat 0 at frame 0.
    void resetTempo(double bpm);

private:
    friend struct JackTransportCallbacks;
    // Process thread: writes bar, beat and tick into the server's position record.
    void fillPosition(void* position);
    // Process thread: looks at the transport once per cycle.
    void watch();
    struct Tempo {
        double bpm = 120;
        // The transport frame and the beats counted at it, from which the bars count on, and the
        // tempo before it, for the frames just before a change (a cycle that holds it, or a change
        // that waits for the next tick).
        double anchorFrame = 0;
        double anchorBeats = 0;
        double bpmBefore = 120;
    };
    double beatsAt(const Tempo& tempo, double frame) const;
    std::uint64_t frames64() const;
    std::int64_t jackMinusServiceMicros() const;

    const Clock& m_serviceClock;
    std::string m_name;
    _jack_client* m_client = nullptr;
    std::uint32_t m_rate = 48000;
    std::uint64_t m_epochFrame = 0;
    mutable std::atomic<std::uint64_t> m_lastFrame{0};
    mutable std::atomic<std::int64_t> m_offset{0};
    mutable std::atomic<std::uint64_t> m_offsetMeasuredAt{0};
    // After the server went away: the schedule and service times at which the frames stopped.
    std::atomic<bool> m_gone{false};
    mutable std::mutex m_goneMutex;
    mutable bool m_goneMarked = false;
    mutable std::uint64_t m_goneSchedule = 0;
    mutable std::uint64_t m_goneService = 0;
    bool m_leading = false;
    std::mutex m_tempoMutex; // the window thread writes m_tempo; the process thread try-locks
    Tempo m_tempo;
    Tempo m_processTempo; // the process thread's own copy
    // The process thread's last view of the transport, and the wake-up it gives.
    bool m_seenRolling = false;
    double m_seenBpm = 0;
    sem_t m_changed{};
    // The transport as the process thread saw it at the start of the latest cycle, with that
    // cycle's first frame: written under a sequence count (odd while writing), read by retrying.
    struct CycleView;
    std::atomic<std::uint32_t> m_viewSeq{0};
    alignas(64) unsigned char m_view[256]{};
};

} // namespace kw
