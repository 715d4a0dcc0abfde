// A JACK server of a test's own on the dummy driver, and a small client that records what reaches
// its input port with the frame it arrived at. The server runs under a name unique to the process
// and the start, so that it never meets a server of the machine or of another test program.
#pragma once

#include "platform/Clock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct _jack_client;
struct _jack_port;

namespace kw::test {

bool onPath(const std::string& program);

class JackTestServer {
public:
    JackTestServer();
    ~JackTestServer() { stop(); }
    JackTestServer(const JackTestServer&) = delete;
    JackTestServer& operator=(const JackTestServer&) = delete;

    // Starts jackd with the dummy driver at 48 kHz and `periodFrames`, points libjack of this
    // process at it, and waits until it answers. False when it does not come up.
    bool start(unsigned periodFrames);
    // SIGTERM, and SIGKILL when the server does not end within a few seconds.
    void stop();
    bool running() const { return m_pid > 0; }

private:
    std::string m_name;
    pid_t m_pid = -1;
};

// One cycle as the server described it to the recorder.
struct JackCycle {
    std::uint32_t frames = 0;     // frame time of the cycle's first frame
    std::uint64_t micros = 0;     // the server's time of that frame ...
    std::uint64_t nextMicros = 0; // ... and of the first frame of the next cycle
    std::uint32_t length = 0;     // frames in the cycle
};

struct JackArrival {
    std::uint32_t frame = 0; // absolute frame time
    std::uint8_t length = 0;
    std::array<std::uint8_t, 3> bytes{};
};

// A client "KwRecorder" with a MIDI input "in" that records every message and every cycle, and a
// MIDI output "out" that sends one message when asked. Everything is recorded into storage made
// up front, so the process callback allocates nothing.
class JackRecorder {
public:
    static constexpr std::size_t kMaxCycles = 1 << 16;
    static constexpr std::size_t kMaxArrivals = 1 << 14;

    JackRecorder();
    ~JackRecorder();
    JackRecorder(const JackRecorder&) = delete;
    JackRecorder& operator=(const JackRecorder&) = delete;

    bool open(const std::string& clientName = "KwRecorder");
    void close();
    std::string clientName() const;

    // Copies of what was recorded so far.
    std::vector<JackCycle> cycles() const;
    std::vector<JackArrival> arrivals() const;
    std::size_t arrivalCount() const { return m_arrivalCount.load(std::memory_order_acquire); }
    std::uint64_t xruns() const { return m_xruns.load(std::memory_order_relaxed); }

    // Has the next cycle write `bytes` at `offset` on "out"; the cycle it went out in is returned
    // by sentCycle() once it has.
    void sendOnce(std::array<std::uint8_t, 3> bytes, std::uint32_t offset);
    bool sent() const { return m_sendState.load(std::memory_order_acquire) == 2; }
    JackCycle sentCycle() const { return m_sentCycle; }
    std::uint32_t sentOffset() const { return m_sendOffset; }

    // From the next cycle on, records what reaches two audio inputs, "audio_L" and "audio_R", for
    // at most `frames` frames, into storage made now. False when the ports cannot be made.
    bool recordAudio(std::size_t frames);
    // The full names of the two audio inputs, for connecting to them.
    std::array<std::string, 2> audioPortNames() const;
    // The samples of one side (0 left, 1 right) so far, the first at frame time audioStartFrame();
    // a cycle the server skipped leaves silence in its place.
    std::vector<float> audio(int side) const;
    std::uint32_t audioStartFrame() const { return m_audioStart; }

    // Asks the server for another period size; true when it took it.
    bool setPeriod(unsigned frames);

    // Cycles the server skipped: where a cycle does not begin where the last one ended.
    static std::size_t missedCycles(const std::vector<JackCycle>& cycles);
    // For each recorded cycle, whether it was disturbed: a cycle skipped before it, an xrun
    // reported during it, or a server clock that jumped (the server starts its estimate again
    // after an xrun). Messages around such a cycle may go out a cycle off.
    std::vector<bool> disturbedCycles(const std::vector<JackCycle>& cycles) const;

private:
    static int process(std::uint32_t frames, void* self);
    static int xrun(void* self);

    _jack_client* m_client = nullptr;
    _jack_port* m_in = nullptr;
    _jack_port* m_out = nullptr;
    std::vector<JackCycle> m_cycles;
    std::vector<JackArrival> m_arrivals;
    std::atomic<std::size_t> m_cycleCount{0};
    std::atomic<std::size_t> m_arrivalCount{0};
    std::atomic<std::uint64_t> m_xruns{0};
    static constexpr std::size_t kMaxXruns = 1024;
    std::array<std::size_t, kMaxXruns> m_xrunCycles{}; // cycle count when each xrun was told
    std::atomic<int> m_sendState{0};                   // 0 idle, 1 asked, 2 sent
    std::array<std::uint8_t, 3> m_sendBytes{};
    std::uint32_t m_sendOffset = 0;
    JackCycle m_sentCycle;
    std::array<_jack_port*, 2> m_audioIn{};
    std::array<std::vector<float>, 2> m_audio;
    std::atomic<bool> m_audioArmed{false};
    bool m_audioStarted = false; // the process thread's
    std::uint32_t m_audioStart = 0;
    std::atomic<std::size_t> m_audioFrames{0};
};

// The frame at which a message meant for server time `micros` should sound: one period later, on
// the server's own clock of the cycle that holds that moment. That cycle is the first one that
// begins after `micros`; nothing when the server skipped it or it is not in the record.
struct IdealFrame {
    double frame;
    std::size_t cycle; // index of the cycle it falls in
};
std::optional<IdealFrame> idealFrameOf(const std::vector<JackCycle>& cycles, double micros);

// The server's clock minus `clock`, in microseconds, from the tightest of a few readings side by
// side, so that a reading the scheduler interrupted does not count.
double jackMinusClock(const Clock& clock);

} // namespace kw::test
