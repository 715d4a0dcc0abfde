/*
 * Runs a jackd of its own with the dummy driver as a child process, and a JACK client that records
 * what reaches it. The server has to be started before the recorder opens, because starting sets
 * the server name that later clients in this process connect to. The process callback fills arrays
 * sized beforehand and publishes each entry by storing a count with release order; the test thread
 * loads the count with acquire order and copies what lies below it. Those copies then serve to
 * find gaps and the frame where a message meant for a given time should land.
 */
#include "JackTestServer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kw::test {
namespace {

using namespace std::chrono_literals;

void quiet(const char*) {}

// JackNoStartServer matters here: without it the probe could launch a server itself and so answer
// its own question.
bool serverAnswers() {
    jack_status_t status{};
    jack_client_t* client = jack_client_open("KwServerProbe", JackNoStartServer, &status);
    if (!client) {
        return false;
    }
    jack_client_close(client);
    return true;
}

} // namespace

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // Empty PATH entries are skipped, and an unset PATH gives false.
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

JackTestServer::JackTestServer() {
    static std::atomic<int> counter{0};
    // The process id separates test programs running side by side, the counter separates servers
    // within one program.
    m_name = "kw-jack-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

bool JackTestServer::start(unsigned periodFrames) {
    stop();
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    // Set before the fork and before the first probe, so both the probes and the recorder look for
    // this server by name.
    setenv("JACK_DEFAULT_SERVER", m_name.c_str(), 1);
    const std::string period = std::to_string(periodFrames);
    m_pid = fork();
    if (m_pid == 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        execlp("jackd", "jackd", "-n", m_name.c_str(), "--no-realtime", "-d", "dummy", "-r",
               "48000", "-p", period.c_str(), static_cast<char*>(nullptr));
        // Reached when exec fails. _exit skips the exit handlers and stream buffers copied from
        // the parent test program.
        _exit(127);
    }
    if (m_pid < 0) {
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        if (serverAnswers()) {
            return true;
        }
        int status = 0;
        // Notices a server that died while starting, and reaps it. Clearing the pid keeps stop
        // from signalling a process that is already gone. On a plain timeout the pid stays, so
        // stop can still end the child.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

void JackTestServer::stop() {
    if (m_pid <= 0) {
        return;
    }
    kill(m_pid, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + 5s;
    int status = 0;
    // Zero means the child still runs. After 5 s SIGKILL follows, which cannot be ignored, so the
    // blocking wait after it ends.
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    m_pid = -1;
}

// Both arrays get their full size here, so the process callback need not allocate. Once one is
// full, further entries are dropped.
JackRecorder::JackRecorder() : m_cycles(kMaxCycles), m_arrivals(kMaxArrivals) {}

JackRecorder::~JackRecorder() {
    close();
}

// The counts are not reset, so a recorder opened again appends to its earlier record. Callbacks
// are set before jack_activate, since cycles may begin at once.
bool JackRecorder::open(const std::string& clientName) {
    jack_status_t status{};
    m_client = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
    if (!m_client) {
        return false;
    }
    m_in = jack_port_register(m_client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    m_out = jack_port_register(m_client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(m_client, &JackRecorder::process, this);
    jack_set_xrun_callback(m_client, &JackRecorder::xrun, this);
    if (!m_in || !m_out || jack_activate(m_client) != 0) {
        close();
        return false;
    }
    return true;
}

void JackRecorder::close() {
    if (m_client) {
        // Deactivating first ends the process calls before the client they use is closed.
        jack_deactivate(m_client);
        jack_client_close(m_client);
        m_client = nullptr;
    }
}

std::string JackRecorder::clientName() const {
    return m_client ? jack_get_client_name(m_client) : "";
}

std::vector<JackCycle> JackRecorder::cycles() const {
    const std::size_t n = m_cycleCount.load(std::memory_order_acquire);
    // The callback writes only at or beyond the published count, so the entries copied here no
    // longer change.
    return {m_cycles.begin(), m_cycles.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::vector<JackArrival> JackRecorder::arrivals() const {
    const std::size_t n = m_arrivalCount.load(std::memory_order_acquire);
    return {m_arrivals.begin(), m_arrivals.begin() + static_cast<std::ptrdiff_t>(n)};
}

void JackRecorder::sendOnce(std::array<std::uint8_t, 3> bytes, std::uint32_t offset) {
    m_sendBytes = bytes;
    m_sendOffset = offset;
    // Stored last with release order, so the callback that sees 1 also sees the bytes and offset.
    // The offset counts frames from the start of the cycle that picks the message up.
    m_sendState.store(1, std::memory_order_release);
}

bool JackRecorder::recordAudio(std::size_t frames) {
    if (!m_client || m_audioArmed.load(std::memory_order_acquire)) {
        return false;
    }
    const char* names[2] = {"audio_L", "audio_R"};
    for (int side = 0; side < 2; ++side) {
        m_audio[side].assign(frames, 0.0f);
        m_audioIn[side] =
            jack_port_register(m_client, names[side], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (!m_audioIn[side]) {
            return false;
        }
    }
    // Arms the callback only once both buffers and both ports exist. A second call after this
    // returns false.
    m_audioArmed.store(true, std::memory_order_release);
    return true;
}

std::array<std::string, 2> JackRecorder::audioPortNames() const {
    return {clientName() + ":audio_L", clientName() + ":audio_R"};
}

std::vector<float> JackRecorder::audio(int side) const {
    const std::size_t n = m_audioFrames.load(std::memory_order_acquire);
    const auto& samples = m_audio[static_cast<std::size_t>(side)];
    return {samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n)};
}

// The buffer size belongs to the server, so the change reaches its other clients too.
bool JackRecorder::setPeriod(unsigned frames) {
    return m_client && jack_set_buffer_size(m_client, frames) == 0;
}

// Counts gaps, not periods lost: after a cycle at frame 1024 of length 256, a next one at 1792
// adds one, though two periods are missing.
std::size_t JackRecorder::missedCycles(const std::vector<JackCycle>& cycles) {
    std::size_t missed = 0;
    for (std::size_t i = 1; i < cycles.size(); ++i) {
        const JackCycle& a = cycles[i - 1];
        if (cycles[i].frames != a.frames + a.length) {
            missed += 1;
        }
    }
    return missed;
}

int JackRecorder::process(std::uint32_t frames, void* self) {
    auto& r = *static_cast<JackRecorder*>(self);
    JackCycle cycle;
    float period = 0;
    jack_get_cycle_times(r.m_client, &cycle.frames, &cycle.micros, &cycle.nextMicros, &period);
    cycle.length = frames;
    const std::size_t c = r.m_cycleCount.load(std::memory_order_relaxed);
    if (c < kMaxCycles) {
        r.m_cycles[c] = cycle;
        r.m_cycleCount.store(c + 1, std::memory_order_release);
    }
    void* in = jack_port_get_buffer(r.m_in, frames);
    const std::uint32_t count = jack_midi_get_event_count(in);
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        // Longer events are left out, so the copy below writes at most three bytes.
        if (jack_midi_event_get(&event, in, i) != 0 || event.size > 3) {
            continue;
        }
        const std::size_t a = r.m_arrivalCount.load(std::memory_order_relaxed);
        if (a >= kMaxArrivals) {
            break;
        }
        JackArrival& arrival = r.m_arrivals[a];
        arrival.frame = cycle.frames + event.time;
        arrival.length = static_cast<std::uint8_t>(event.size);
        for (std::size_t b = 0; b < event.size; ++b) {
            arrival.bytes[b] = event.buffer[b];
        }
        r.m_arrivalCount.store(a + 1, std::memory_order_release);
    }
    if (r.m_audioArmed.load(std::memory_order_acquire)) {
        if (!r.m_audioStarted) {
            r.m_audioStart = cycle.frames;
            r.m_audioStarted = true;
        }
        // The place comes from frame time, not from a running total, so a skipped cycle leaves
        // zeros and later samples keep their position. With a start at 10000, a cycle at 10512 is
        // written from index 512. A block that would pass the end is left out whole.
        const std::size_t offset = cycle.frames - r.m_audioStart;
        if (offset + frames <= r.m_audio[0].size()) {
            for (std::size_t side = 0; side < 2; ++side) {
                const auto* samples =
                    static_cast<const float*>(jack_port_get_buffer(r.m_audioIn[side], frames));
                std::copy(samples, samples + frames,
                          r.m_audio[side].begin() + static_cast<std::ptrdiff_t>(offset));
            }
            r.m_audioFrames.store(offset + frames, std::memory_order_release);
        }
    }
    void* out = jack_port_get_buffer(r.m_out, frames);
    // JACK wants a MIDI output buffer cleared in each cycle before events are written.
    jack_midi_clear_buffer(out);
    if (r.m_sendState.load(std::memory_order_acquire) == 1) {
        jack_midi_event_write(out, r.m_sendOffset, r.m_sendBytes.data(), 3);
        r.m_sentCycle = cycle;
        r.m_sendState.store(2, std::memory_order_release);
    }
    return 0;
}

int JackRecorder::xrun(void* self) {
    auto& r = *static_cast<JackRecorder*>(self);
    const std::uint64_t n = r.m_xruns.load(std::memory_order_relaxed);
    if (n < kMaxXruns) {
        // The count is the index the next recorded cycle will get, so the xrun is charged to that
        // cycle. Beyond kMaxXruns the total still grows but no index is kept.
        r.m_xrunCycles[n] = r.m_cycleCount.load(std::memory_order_relaxed);
    }
    r.m_xruns.store(n + 1, std::memory_order_release);
    return 0;
}

std::vector<bool> JackRecorder::disturbedCycles(const std::vector<JackCycle>& cycles) const {
    std::vector<bool> disturbed(cycles.size(), false);
    for (std::size_t i = 1; i < cycles.size(); ++i) {
        const JackCycle& a = cycles[i - 1];
        const JackCycle& b = cycles[i];
        const double frameMicros = 1e6 / 48000.0;
        const double jump = static_cast<double>(b.micros) - static_cast<double>(a.nextMicros);
        // A cycle is disturbed when its frames do not follow on, or when it starts more than one
        // frame's time, about 20.8 microseconds, off the time predicted by the cycle before.
        if (b.frames != a.frames + a.length || jump > frameMicros || jump < -frameMicros) {
            disturbed[i] = true;
        }
    }
    const std::size_t xruns =
        std::min<std::size_t>(m_xruns.load(std::memory_order_acquire), kMaxXruns);
    for (std::size_t x = 0; x < xruns; ++x) {
        if (m_xrunCycles[x] < disturbed.size()) {
            disturbed[m_xrunCycles[x]] = true;
        }
    }
    return disturbed;
}

// Takes the first cycle that starts after the given time and places the message one period after
// that time. For a cycle at frame 4800, length 256, from 100000 to 105333 microseconds, a time of
// 99000 gives 4800 + 256 - 48, about frame 5008. The result is empty when the record ends too
// early.
std::optional<IdealFrame> idealFrameOf(const std::vector<JackCycle>& cycles, double micros) {
    for (std::size_t i = 0; i < cycles.size(); ++i) {
        const JackCycle& c = cycles[i];
        if (static_cast<double>(c.micros) <= micros) {
            continue;
        }
        const double length = static_cast<double>(c.nextMicros - c.micros);
        const double ideal =
            c.frames + c.length + (micros - static_cast<double>(c.micros)) * c.length / length;
        // Before the cycle's first frame by more than rounding: the cycle it belonged to is
        // missing from the record.
        if (ideal < c.frames - 1.0 || i == 0) {
            return std::nullopt;
        }
        return IdealFrame{ideal, i};
    }
    return std::nullopt;
}

double jackMinusClock(const Clock& clock) {
    double best = 0;
    std::uint64_t bestSpan = ~std::uint64_t{0};
    for (int attempt = 0; attempt < 20; ++attempt) {
        const std::uint64_t before = clock.nowMicros();
        const std::uint64_t jack = jack_get_time();
        const std::uint64_t after = clock.nowMicros();
        // The narrowest bracket wins, as the midpoint is off by at most about half its span.
        // Readings of 1000, 51005 and 1004 give 50003, to be added to a clock time to get JACK
        // time.
        if (after - before < bestSpan) {
            bestSpan = after - before;
            best = static_cast<double>(jack) - static_cast<double>(before + after) / 2.0;
        }
    }
    return best;
}

} // namespace kw::test
