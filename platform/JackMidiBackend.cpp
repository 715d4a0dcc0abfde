#include "platform/JackMidiBackend.h"

#include "platform/RtMidiBackend.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

namespace kw {
namespace {

using namespace std::chrono_literals;

enum SlotState : int {
    kFree,
    kActive,
    // The window side wants the port gone; the process thread clears its buffer one last time
    // and answers with kReleased, after which it never touches the port again.
    kClosing,
    kReleased,
    // The server went away under the port: nothing of libjack may be used on it any more.
    kOrphan,
};

// One message on its way to the process thread, with its time on the server's clock.
struct OutRecord {
    std::uint64_t jackMicros;
    std::uint8_t length;
    std::array<std::uint8_t, 3> bytes;
};

// One message on its way from the process thread, with its time on the service's clock.
struct InRecord {
    std::uint64_t serviceMicros;
    std::uint8_t length;
    std::array<std::uint8_t, 3> bytes;
};

// Closing a port waits this long at most for the process thread to write what is queued and to
// let go of the port; a server that stalls longer is as good as gone for this port.
constexpr auto kReleasePatience = 500ms;

void quietJackMessage(const char*) {}
void jackMessageToStderr(const char* text) {
    std::fprintf(stderr, "%s\n", text);
}

std::int64_t signedDifference(std::uint64_t a, std::uint64_t b) {
    return static_cast<std::int64_t>(a) - static_cast<std::int64_t>(b);
}

// The server's clock minus the service's, in microseconds. The two are read with the server's in
// between two readings of ours; a reading interrupted by the scheduler would be off by as long
// as the interruption, so the tightest of a few is kept.
std::int64_t measureJackMinusService(const Clock& clock) {
    std::int64_t best = 0;
    std::uint64_t bestSpan = ~std::uint64_t{0};
    for (int attempt = 0; attempt < 8 && bestSpan > 2; ++attempt) {
        const std::uint64_t before = clock.nowMicros();
        const std::uint64_t jack = jack_get_time();
        const std::uint64_t after = clock.nowMicros();
        if (after - before < bestSpan) {
            bestSpan = after - before;
            best = signedDifference(jack, before + (after - before) / 2);
        }
    }
    return best;
}

// The frame in the current cycle at which a message meant for server time `jackMicros` is
// written: one period after that time, by the server's own estimate of the cycle (frame 0 at
// `cycleMicros`). Negative when its frame has passed, `frames` or more when it is for later.
std::int64_t frameOf(std::uint64_t jackMicros, std::uint64_t cycleMicros, std::uint32_t frames,
                     double framesPerMicro) {
    return std::llrint(static_cast<double>(frames) +
                       static_cast<double>(signedDifference(jackMicros, cycleMicros)) *
                           framesPerMicro);
}

std::uint32_t packedMessage(const OutRecord& record) {
    std::uint32_t message = 0;
    for (std::size_t i = 0; i < record.length && i < record.bytes.size(); ++i) {
        message |= static_cast<std::uint32_t>(record.bytes[i]) << (8 * i);
    }
    return message;
}

std::string audioPortName(int number, char side) {
    return number == 1 ? std::string("synth_") + side
                       : "synth_" + std::to_string(number) + "_" + side;
}

} // namespace

struct JackMidiBackend::Slot {
    std::atomic<int> state{kFree};
    // Written under the back end's lock before `state` turns kActive, read by the process thread
    // after it has seen kActive.
    bool output = false;
    int number = 0; // the port is called out_<number> or in_<number>
    jack_port_t* port = nullptr;
    jack_ringbuffer_t* ring = nullptr;
    // Input: the process thread queues only while a port's delivery runs, and wakes it here.
    std::atomic<bool> delivering{false};
    sem_t wake;
    // Closed by its owner while the process thread still held it; see releaseSlot.
    bool abandoned = false;
    // The other program's port this one is connected to, and whether it has gone away.
    std::string target;
    std::atomic<bool> peerGone{false};
    // A synth output: what renders it, and its right-hand port (`port` is the left one).
    AudioRenderer* renderer = nullptr;
    jack_port_t* right = nullptr;
    // True while the process thread may be inside the renderer. It is set before the process
    // thread reads `state` and cleared after the render, so that whoever moves `state` away from
    // kActive and then sees it clear knows that the renderer is not, and will not be, called.
    std::atomic<bool> rendering{false};
};

class JackOutPort final : public MidiOutPort {
public:
    JackOutPort(JackMidiBackend& backend, int index)
        : m_backend(backend), m_slot((*backend.m_slots)[static_cast<std::size_t>(index)]),
          m_index(index) {}
    ~JackOutPort() override { m_backend.releaseSlot(m_index); }

    bool send(std::span<const std::uint8_t> bytes) override {
        return sendAt(bytes, m_backend.m_clock.nowNanos());
    }

    // One sending thread at a time: the service sends under its own lock.
    bool sendAt(std::span<const std::uint8_t> bytes, std::uint64_t intendedNanos) override {
        if (bytes.empty() || bytes.size() > 3 || lost()) {
            return false;
        }
        // A time further ahead than any sender means is a mistake, and would hold up every
        // message after it: such a message is meant for now.
        const std::uint64_t now = m_backend.m_clock.nowNanos();
        if (intendedNanos > now + JackMidiBackend::kMaxLeadNanos) {
            intendedNanos = now;
        }
        const std::int64_t toJack = m_backend.jackMinusService();
        const std::int64_t at = static_cast<std::int64_t>(intendedNanos / 1000) + toJack +
                                static_cast<std::int64_t>(m_backend.m_options.sendAllowanceMicros);
        OutRecord record{at > 0 ? static_cast<std::uint64_t>(at) : 0,
                         static_cast<std::uint8_t>(bytes.size()),
                         {}};
        std::memcpy(record.bytes.data(), bytes.data(), bytes.size());
        if (jack_ringbuffer_write_space(m_slot.ring) < sizeof record) {
            return false;
        }
        jack_ringbuffer_write(m_slot.ring, reinterpret_cast<const char*>(&record), sizeof record);
        return true;
    }

    bool lost() const override {
        return m_slot.state.load(std::memory_order_acquire) == kOrphan ||
               m_slot.peerGone.load(std::memory_order_acquire) ||
               m_backend.m_serverGone.load(std::memory_order_acquire);
    }

private:
    JackMidiBackend& m_backend;
    JackMidiBackend::Slot& m_slot;
    int m_index;
};

// The process thread may not take the sequencer lock, so input is handed to a thread of the
// port's own, which calls the service.
class JackInPort final : public MidiInPort {
public:
    JackInPort(JackMidiBackend& backend, int index)
        : m_backend(backend), m_slot((*backend.m_slots)[static_cast<std::size_t>(index)]),
          m_index(index) {}
    ~JackInPort() override {
        stop();
        joinFinished();
        m_backend.releaseSlot(m_index);
    }

    bool start(BackendInputFn fn) override {
        if (!fn || lost()) {
            return false;
        }
        std::unique_lock lock(m_mutex);
        if (m_running) {
            m_fn = std::move(fn);
            return true;
        }
        lock.unlock();
        joinFinished(); // a thread that was stopped from its own delivery
        lock.lock();
        // What arrived while stopped is not delivered late.
        InRecord stale{};
        while (jack_ringbuffer_read(m_slot.ring, reinterpret_cast<char*>(&stale), sizeof stale) ==
               sizeof stale) {
        }
        m_fn = std::move(fn);
        m_stopRequested.store(false, std::memory_order_relaxed);
        m_running = true;
        try {
            m_thread = std::thread(&JackInPort::deliverLoop, this);
        } catch (...) {
            m_running = false;
            return false;
        }
        m_slot.delivering.store(true, std::memory_order_release);
        return true;
    }

    void stop() override {
        std::thread finished;
        {
            std::lock_guard lock(m_mutex);
            if (!m_running) {
                return;
            }
            m_running = false;
            m_slot.delivering.store(false, std::memory_order_release);
            m_stopRequested.store(true, std::memory_order_release);
            sem_post(&m_slot.wake);
            if (std::this_thread::get_id() == m_thread.get_id()) {
                return; // stopped from its own delivery: the thread ends after it; joined later
            }
            finished = std::move(m_thread);
        }
        if (finished.joinable()) {
            finished.join();
        }
    }

    bool lost() const override {
        return m_slot.state.load(std::memory_order_acquire) == kOrphan ||
               m_slot.peerGone.load(std::memory_order_acquire) ||
               m_backend.m_serverGone.load(std::memory_order_acquire);
    }

private:
    void deliverLoop() {
        for (;;) {
            while (sem_wait(&m_slot.wake) != 0 && errno == EINTR) {
            }
            InRecord record{};
            while (!m_stopRequested.load(std::memory_order_acquire) &&
                   jack_ringbuffer_read(m_slot.ring, reinterpret_cast<char*>(&record),
                                        sizeof record) == sizeof record) {
                BackendInputFn fn;
                {
                    std::lock_guard lock(m_mutex);
                    fn = m_fn;
                }
                fn(std::span<const std::uint8_t>(record.bytes.data(), record.length),
                   record.serviceMicros);
            }
            if (m_stopRequested.load(std::memory_order_acquire)) {
                return;
            }
        }
    }

    void joinFinished() {
        std::thread finished;
        {
            std::lock_guard lock(m_mutex);
            if (m_running || !m_thread.joinable()) {
                return;
            }
            finished = std::move(m_thread);
        }
        finished.join();
    }

    JackMidiBackend& m_backend;
    JackMidiBackend::Slot& m_slot;
    int m_index;
    std::mutex m_mutex;
    bool m_running = false;
    std::atomic<bool> m_stopRequested{false};
    BackendInputFn m_fn;
    std::thread m_thread;
};

// libjack's callbacks, each handed the back end as its argument.
struct JackCallbacks {
    static int process(jack_nframes_t frames, void* self) {
        static_cast<JackMidiBackend*>(self)->processCycle(frames);
        return 0;
    }
    static int bufferSizeChanged(jack_nframes_t frames, void* self) {
        static_cast<JackMidiBackend*>(self)->m_periodFrames.store(frames,
                                                                  std::memory_order_relaxed);
        return 0;
    }
    static int sampleRateChanged(jack_nframes_t rate, void* self) {
        static_cast<JackMidiBackend*>(self)->m_sampleRate.store(rate, std::memory_order_relaxed);
        return 0;
    }
    static int xrun(void* self) {
        static_cast<JackMidiBackend*>(self)->m_xruns.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    // Only what is safe here: set a flag and post a semaphore. Everything else, libjack included,
    // happens on the watcher thread.
    static void shutdown(jack_status_t, const char*, void* self) {
        auto* backend = static_cast<JackMidiBackend*>(self);
        backend->m_serverGone.store(true, std::memory_order_release);
        sem_post(&backend->m_shutdownSignal);
    }
    // A port came or went somewhere on the server: the watcher looks at what it means for ours.
    static void portRegistered(jack_port_id_t, int, void* self) {
        auto* backend = static_cast<JackMidiBackend*>(self);
        backend->m_portsChanged.store(true, std::memory_order_release);
        sem_post(&backend->m_shutdownSignal);
    }
};

JackMidiBackend::JackMidiBackend(const Clock& clock, Options options)
    : m_clock(clock), m_options(std::move(options)),
      m_slots(std::make_unique<std::array<Slot, kMaxPorts>>()),
      m_cycleMessages(kMaxAudioMessagesPerBlock) {
    for (Slot& slot : *m_slots) {
        sem_init(&slot.wake, 0, 0);
    }
    sem_init(&m_shutdownSignal, 0, 0);
    m_watcher = std::thread(&JackMidiBackend::watchForShutdown, this);
}

JackMidiBackend::~JackMidiBackend() {
    m_quit.store(true, std::memory_order_release);
    sem_post(&m_shutdownSignal);
    m_watcher.join();
    {
        std::lock_guard lock(m_mutex);
        if (m_client) {
            jack_deactivate(m_client);
            jack_client_close(m_client);
            m_client = nullptr;
        }
        // Ports are expected to be closed before their back end; any left are freed here.
        for (Slot& slot : *m_slots) {
            slot.renderer = nullptr;
            if (slot.ring) {
                jack_ringbuffer_free(slot.ring);
                slot.ring = nullptr;
            }
        }
    }
    for (Slot& slot : *m_slots) {
        sem_destroy(&slot.wake);
    }
    sem_destroy(&m_shutdownSignal);
}

bool JackMidiBackend::ensureClient() {
    if (m_client) {
        return !m_serverGone.load(std::memory_order_acquire);
    }
    // A missing server is a normal condition: libjack's long complaint about it is silenced for
    // the attempt.
    jack_set_error_function(quietJackMessage);
    jack_set_info_function(quietJackMessage);
    jack_status_t status{};
    jack_client_t* client =
        jack_client_open(m_options.clientName.c_str(), JackNoStartServer, &status);
    jack_set_error_function(jackMessageToStderr);
    jack_set_info_function(jackMessageToStderr);
    if (!client) {
        return false;
    }
    jack_set_process_callback(client, &JackCallbacks::process, this);
    jack_set_buffer_size_callback(client, &JackCallbacks::bufferSizeChanged, this);
    jack_set_sample_rate_callback(client, &JackCallbacks::sampleRateChanged, this);
    jack_set_xrun_callback(client, &JackCallbacks::xrun, this);
    jack_on_info_shutdown(client, &JackCallbacks::shutdown, this);
    jack_set_port_registration_callback(client, &JackCallbacks::portRegistered, this);
    m_periodFrames.store(jack_get_buffer_size(client), std::memory_order_relaxed);
    m_sampleRate.store(jack_get_sample_rate(client), std::memory_order_relaxed);
    m_client = client;
    m_clockOffset.store(measureJackMinusService(m_clock), std::memory_order_relaxed);
    if (jack_activate(client) != 0) {
        jack_client_close(client);
        m_client = nullptr;
        return false;
    }
    return true;
}

std::vector<std::string> JackMidiBackend::listPorts(unsigned long flags) {
    std::vector<std::string> names;
    if (!ensureClient()) {
        return names;
    }
    const std::string ourName = jack_get_client_name(m_client);
    const char** ports = jack_get_ports(m_client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
    if (!ports) {
        return names;
    }
    for (const char** p = ports; *p; ++p) {
        const std::string name = *p;
        if (!RtMidiBackend::isOwnPort(name, m_options.clientName) &&
            !RtMidiBackend::isOwnPort(name, ourName)) {
            names.push_back(name);
        }
    }
    jack_free(ports);
    return names;
}

int JackMidiBackend::outputCount() {
    std::lock_guard lock(m_mutex);
    m_outNames = listPorts(JackPortIsInput); // we write to other programs' input ports
    return static_cast<int>(m_outNames.size());
}

std::string JackMidiBackend::outputName(int id) {
    std::lock_guard lock(m_mutex);
    return nameInListing(m_outNames, id);
}

int JackMidiBackend::inputCount() {
    std::lock_guard lock(m_mutex);
    m_inNames = listPorts(JackPortIsOutput);
    return static_cast<int>(m_inNames.size());
}

std::string JackMidiBackend::inputName(int id) {
    std::lock_guard lock(m_mutex);
    return nameInListing(m_inNames, id);
}

// Takes back abandoned slots that the process thread has let go of since, then returns the first
// free slot (or -1) and the lowest number that no open port of the kind uses, so that a port closed
// and opened again (every OK of the set-up dialog does that) keeps the name that other programs'
// connections may remember.
int JackMidiBackend::takeSlot(bool output, bool audio, int* number) {
    int index = -1;
    std::vector<bool> numberUsed(kMaxPorts + 2, false);
    for (int i = 0; i < kMaxPorts; ++i) {
        Slot& slot = (*m_slots)[static_cast<std::size_t>(i)];
        if (slot.abandoned && slot.state.load(std::memory_order_acquire) == kReleased) {
            unregisterPorts(slot);
            freeSlot(slot);
        }
        const int state = slot.state.load(std::memory_order_acquire);
        if (state == kFree) {
            if (index < 0) {
                index = i;
            }
        } else if (slot.output == output && (slot.renderer != nullptr) == audio) {
            numberUsed[static_cast<std::size_t>(slot.number)] = true;
        }
    }
    *number = 1;
    while (numberUsed[static_cast<std::size_t>(*number)]) {
        ++*number;
    }
    return index;
}

int JackMidiBackend::openSlot(bool output, const std::string& target) {
    if (!ensureClient()) {
        return -1;
    }
    int number = 0;
    const int index = takeSlot(output, false, &number);
    if (index < 0) {
        return -1;
    }
    Slot& slot = (*m_slots)[static_cast<std::size_t>(index)];
    const std::size_t recordSize = output ? sizeof(OutRecord) : sizeof(InRecord);
    jack_ringbuffer_t* ring = jack_ringbuffer_create(recordSize * kRingMessages + 1);
    if (!ring) {
        return -1;
    }
    const std::string portName = (output ? "out_" : "in_") + std::to_string(number);
    jack_port_t* port = jack_port_register(m_client, portName.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                           output ? JackPortIsOutput : JackPortIsInput, 0);
    if (!port) {
        jack_ringbuffer_free(ring);
        return -1;
    }
    const char* ours = jack_port_name(port);
    const int connected = output ? jack_connect(m_client, ours, target.c_str())
                                 : jack_connect(m_client, target.c_str(), ours);
    if (connected != 0 && connected != EEXIST) {
        jack_port_unregister(m_client, port);
        jack_ringbuffer_free(ring);
        return -1;
    }
    slot.output = output;
    slot.number = number;
    slot.port = port;
    slot.ring = ring;
    slot.target = target;
    slot.peerGone.store(false, std::memory_order_relaxed);
    slot.delivering.store(false, std::memory_order_relaxed);
    while (sem_trywait(&slot.wake) == 0) {
    }
    slot.state.store(kActive, std::memory_order_release);
    return index;
}

int JackMidiBackend::openAudioSlot(AudioRenderer& renderer, std::string* error) {
    auto fail = [error](const char* text) {
        if (error != nullptr) {
            *error = text;
        }
        return -1;
    };
    int number = 0;
    const int index = takeSlot(true, true, &number);
    if (index < 0) {
        return fail("Too many devices are open on the JACK server.");
    }
    Slot& slot = (*m_slots)[static_cast<std::size_t>(index)];
    jack_ringbuffer_t* ring = jack_ringbuffer_create(sizeof(OutRecord) * kRingMessages + 1);
    if (!ring) {
        return fail("The synth could not be started (out of memory).");
    }
    const std::string leftName = audioPortName(number, 'L');
    const std::string rightName = audioPortName(number, 'R');
    jack_port_t* left = jack_port_register(m_client, leftName.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsOutput | JackPortIsTerminal, 0);
    jack_port_t* right =
        left ? jack_port_register(m_client, rightName.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                  JackPortIsOutput | JackPortIsTerminal, 0)
             : nullptr;
    if (!left || !right) {
        if (left) {
            jack_port_unregister(m_client, left);
        }
        jack_ringbuffer_free(ring);
        return fail("The JACK server refused the synth's audio ports.");
    }
    slot.output = true;
    slot.number = number;
    slot.port = left;
    slot.right = right;
    slot.renderer = &renderer;
    slot.ring = ring;
    slot.target.clear(); // the playback ports may come and go; the synth plays on regardless
    slot.peerGone.store(false, std::memory_order_relaxed);
    slot.rendering.store(false, std::memory_order_relaxed);
    slot.state.store(kActive, std::memory_order_release);
    // Connected only once the process thread fills the ports, so that nothing stale is heard.
    connectAudio(number, left, right);
    return index;
}

void JackMidiBackend::connectAudio(int number, jack_port_t* left, jack_port_t* right) {
    const std::array<jack_port_t*, 2> ours = {left, right};
    bool restored = false;
    if (auto it = m_audioConnections.find(number); it != m_audioConnections.end()) {
        for (std::size_t side = 0; side < ours.size(); ++side) {
            for (const std::string& other : it->second[side]) {
                const int result =
                    jack_connect(m_client, jack_port_name(ours[side]), other.c_str());
                restored = restored || result == 0 || result == EEXIST;
            }
        }
    }
    if (restored) {
        return;
    }
    // A new output, or one whose connections have all gone: the system's first two playback
    // channels, or its only one for both sides.
    const char** playback = jack_get_ports(m_client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsPhysical | JackPortIsInput);
    if (!playback) {
        return;
    }
    if (playback[0]) {
        jack_connect(m_client, jack_port_name(left), playback[0]);
        jack_connect(m_client, jack_port_name(right), playback[1] ? playback[1] : playback[0]);
    }
    jack_free(playback);
}

void JackMidiBackend::unregisterPorts(Slot& slot) {
    if (slot.renderer) {
        // Kept for the next open of this output; see connectAudio.
        auto& remembered = m_audioConnections[slot.number];
        const std::array<jack_port_t*, 2> ours = {slot.port, slot.right};
        for (std::size_t side = 0; side < ours.size(); ++side) {
            remembered[side].clear();
            if (const char** names = jack_port_get_connections(ours[side])) {
                for (const char** n = names; *n; ++n) {
                    remembered[side].emplace_back(*n);
                }
                jack_free(names);
            }
        }
        jack_port_unregister(m_client, slot.right);
    }
    jack_port_unregister(m_client, slot.port);
}

void JackMidiBackend::stopRendering(Slot& slot) {
    if (slot.state.load(std::memory_order_seq_cst) == kActive) {
        slot.state.store(kOrphan, std::memory_order_seq_cst);
    }
    // A render is a short stretch of arithmetic that never blocks, so this wait is brief.
    while (slot.rendering.load(std::memory_order_seq_cst)) {
        std::this_thread::sleep_for(50us);
    }
}

void JackMidiBackend::releaseSlot(int index) {
    std::lock_guard lock(m_mutex);
    Slot& slot = (*m_slots)[static_cast<std::size_t>(index)];
    const bool alive = m_client && !m_serverGone.load(std::memory_order_acquire) &&
                       slot.state.load(std::memory_order_acquire) == kActive;
    if (alive) {
        const auto until = std::chrono::steady_clock::now() + kReleasePatience;
        // What was sent last (the releases and the Stop of a closing program) still goes out:
        // the port closes once the process thread has written everything that was queued.
        while (slot.output && jack_ringbuffer_read_space(slot.ring) > 0 &&
               !m_serverGone.load(std::memory_order_acquire) &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(200us);
        }
        slot.state.store(kClosing, std::memory_order_seq_cst);
        stopRendering(slot);
        while (slot.state.load(std::memory_order_acquire) != kReleased &&
               !m_serverGone.load(std::memory_order_acquire) &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(200us);
        }
        if (slot.state.load(std::memory_order_acquire) == kClosing &&
            !m_serverGone.load(std::memory_order_acquire)) {
            // The process thread has not let go of the port: the server stalls. Freeing the ring
            // under a cycle that may still run would be worse than keeping it; the slot is taken
            // back once the process thread has answered (openSlot) or the server has gone.
            slot.abandoned = true;
            return;
        }
        if (!m_serverGone.load(std::memory_order_acquire)) {
            unregisterPorts(slot);
        }
    }
    stopRendering(slot);
    freeSlot(slot);
}

void JackMidiBackend::freeSlot(Slot& slot) {
    slot.port = nullptr;
    slot.right = nullptr;
    slot.renderer = nullptr;
    if (slot.ring) {
        jack_ringbuffer_free(slot.ring);
        slot.ring = nullptr;
    }
    slot.abandoned = false;
    slot.state.store(kFree, std::memory_order_release);
}

std::unique_ptr<MidiOutPort> JackMidiBackend::openOutput(int id) {
    std::lock_guard lock(m_mutex);
    if (id < 0 || id >= static_cast<int>(m_outNames.size())) {
        return nullptr;
    }
    const int index = openSlot(true, m_outNames[static_cast<std::size_t>(id)]);
    if (index < 0) {
        return nullptr;
    }
    return std::make_unique<JackOutPort>(*this, index);
}

std::unique_ptr<MidiInPort> JackMidiBackend::openInput(int id) {
    std::lock_guard lock(m_mutex);
    if (id < 0 || id >= static_cast<int>(m_inNames.size())) {
        return nullptr;
    }
    const int index = openSlot(false, m_inNames[static_cast<std::size_t>(id)]);
    if (index < 0) {
        return nullptr;
    }
    return std::make_unique<JackInPort>(*this, index);
}

std::uint32_t JackMidiBackend::audioSampleRate() {
    std::lock_guard lock(m_mutex);
    return ensureClient() ? m_sampleRate.load(std::memory_order_relaxed) : 0;
}

std::unique_ptr<MidiOutPort> JackMidiBackend::openAudioOutput(AudioRenderer& renderer,
                                                              std::string* error) {
    std::lock_guard lock(m_mutex);
    if (!ensureClient()) {
        if (error != nullptr) {
            *error = "No JACK server is running, so the synth has no sound output.";
        }
        return nullptr;
    }
    const int index = openAudioSlot(renderer, error);
    if (index < 0) {
        return nullptr;
    }
    // Its messages travel and are timed as an output port's are; only the process thread treats
    // the slot differently.
    return std::make_unique<JackOutPort>(*this, index);
}

std::int64_t JackMidiBackend::jackMinusService() {
    // Both clocks count the same seconds, but they are measured again now and then, so that a
    // service clock on another base, or a server clock that was set, is followed.
    const std::uint64_t now = m_clock.nowMicros();
    if (now - m_clockMeasuredAt.load(std::memory_order_relaxed) > kClockRemeasureMicros ||
        m_clockMeasuredAt.load(std::memory_order_relaxed) == 0) {
        m_clockOffset.store(measureJackMinusService(m_clock), std::memory_order_relaxed);
        m_clockMeasuredAt.store(now == 0 ? 1 : now, std::memory_order_relaxed);
    }
    return m_clockOffset.load(std::memory_order_relaxed);
}

void JackMidiBackend::setPortsLostHandler(std::function<void()> handler) {
    std::lock_guard lock(m_handlerMutex);
    m_lostHandler = std::move(handler);
}

void JackMidiBackend::setPortsAppearedHandler(std::function<void()> handler) {
    std::lock_guard lock(m_handlerMutex);
    m_appearedHandler = std::move(handler);
}

void JackMidiBackend::callHandler(const std::function<void()>& handler) {
    std::lock_guard lock(m_handlerMutex);
    if (handler) {
        handler();
    }
}

// Waits for the next signal, or at most `patience` when one is given; false on time-out.
bool JackMidiBackend::waitForSignal(std::optional<std::chrono::milliseconds> patience) {
    if (!patience) {
        while (sem_wait(&m_shutdownSignal) != 0 && errno == EINTR) {
        }
        return true;
    }
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    const long long nanos = until.tv_nsec + static_cast<long long>(patience->count()) * 1'000'000;
    until.tv_sec += static_cast<time_t>(nanos / 1'000'000'000);
    until.tv_nsec = static_cast<long>(nanos % 1'000'000'000);
    for (;;) {
        if (sem_timedwait(&m_shutdownSignal, &until) == 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

bool JackMidiBackend::markVanishedPeers() {
    std::lock_guard lock(m_mutex);
    if (!m_client || m_serverGone.load(std::memory_order_acquire)) {
        return false;
    }
    bool vanished = false;
    for (Slot& slot : *m_slots) {
        if (slot.state.load(std::memory_order_acquire) == kActive && !slot.target.empty() &&
            !slot.peerGone.load(std::memory_order_relaxed) &&
            !jack_port_by_name(m_client, slot.target.c_str())) {
            slot.peerGone.store(true, std::memory_order_release);
            vanished = true;
        }
    }
    return vanished;
}

std::string JackMidiBackend::clientName() {
    std::lock_guard lock(m_mutex);
    return ensureClient() ? std::string(jack_get_client_name(m_client)) : std::string();
}

bool JackMidiBackend::connected() {
    std::lock_guard lock(m_mutex);
    return ensureClient();
}

void JackMidiBackend::watchForShutdown() {
    // After a server went away, a new one is looked for now and then; the ports it brings are
    // the appeared handler's to open.
    bool lookingForServer = false;
    for (;;) {
        waitForSignal(lookingForServer ? std::optional(kServerPollInterval) : std::nullopt);
        if (m_quit.load(std::memory_order_acquire)) {
            return;
        }
        if (m_serverGone.load(std::memory_order_acquire)) {
            closeDeadClient();
            lookingForServer = true;
            continue;
        }
        bool appeared = false;
        if (lookingForServer) {
            std::lock_guard lock(m_mutex);
            appeared = ensureClient();
            lookingForServer = !appeared;
        }
        if (m_portsChanged.load(std::memory_order_acquire) || appeared) {
            // Programs register their ports one after another: once they have settled (or after
            // a few seconds of changes at most), the lost devices are opened again in one go,
            // and so reported once.
            for (int wait = 0; wait < 20 && waitForSignal(kPortsSettle) &&
                               !m_quit.load(std::memory_order_acquire) &&
                               !m_serverGone.load(std::memory_order_acquire);
                 ++wait) {
            }
            if (m_quit.load(std::memory_order_acquire)) {
                return;
            }
            if (m_serverGone.load(std::memory_order_acquire)) {
                sem_post(&m_shutdownSignal); // dealt with at the top
                continue;
            }
            m_portsChanged.store(false, std::memory_order_release);
            if (markVanishedPeers()) {
                callHandler(m_lostHandler);
            }
            callHandler(m_appearedHandler);
        }
    }
}

void JackMidiBackend::closeDeadClient() {
    // The owner closes what it holds; the handler's closes see the server gone and leave
    // libjack alone.
    callHandler(m_lostHandler);
    std::lock_guard lock(m_mutex);
    for (Slot& slot : *m_slots) {
        if (slot.abandoned) {
            freeSlot(slot); // its owner has gone, and now the process thread too
        } else if (slot.state.load(std::memory_order_acquire) != kFree) {
            // Orphaned before its ports are forgotten, so that no cycle still running uses
            // them, nor a renderer whose owner may now close it.
            slot.state.store(kOrphan, std::memory_order_seq_cst);
            stopRendering(slot);
            slot.port = nullptr;
            slot.right = nullptr;
        }
    }
    if (m_client) {
        // The dead client's farewell complains that the server is gone, which we know.
        jack_set_error_function(quietJackMessage);
        jack_set_info_function(quietJackMessage);
        jack_client_close(m_client);
        jack_set_error_function(jackMessageToStderr);
        jack_set_info_function(jackMessageToStderr);
        m_client = nullptr;
    }
    m_outNames.clear();
    m_inNames.clear();
    m_periodFrames.store(0, std::memory_order_relaxed);
    m_sampleRate.store(0, std::memory_order_relaxed);
    m_portsChanged.store(false, std::memory_order_release);
    m_serverGone.store(false, std::memory_order_release);
}

// Process thread: allocates nothing, takes no lock.
// The server's estimate of a cycle: frame `frames` of it at `nextMicros`, its first at
// `cycleMicros`.
struct JackMidiBackend::CycleTimes {
    std::uint64_t cycleMicros = 0;
    double framesPerMicro = 0.0;
    double cycleLength = 0.0;
    std::int64_t toService = 0; // added to a JACK time gives the service's clock
};

JackMidiBackend::CycleTimes JackMidiBackend::cycleTimes(std::uint32_t frames) const {
    jack_nframes_t cycleFrames = 0;
    jack_time_t cycleMicros = 0;
    jack_time_t nextMicros = 0;
    float periodMicros = 0;
    if (jack_get_cycle_times(m_client, &cycleFrames, &cycleMicros, &nextMicros, &periodMicros) !=
            0 ||
        nextMicros <= cycleMicros) {
        cycleFrames = jack_last_frame_time(m_client);
        cycleMicros = jack_frames_to_time(m_client, cycleFrames);
        const std::uint32_t rate = m_sampleRate.load(std::memory_order_relaxed);
        nextMicros = cycleMicros + (rate ? std::uint64_t{frames} * 1000000u / rate : 1);
    }
    // The server's estimate of this cycle: frame cycleFrames at cycleMicros, frame
    // cycleFrames + frames at nextMicros. A message meant for time t sounds one period later, so
    // it belongs to the cycle that starts one period after t.
    CycleTimes cycle;
    cycle.cycleMicros = cycleMicros;
    cycle.framesPerMicro =
        static_cast<double>(frames) / static_cast<double>(nextMicros - cycleMicros);
    cycle.cycleLength = static_cast<double>(nextMicros - cycleMicros);
    cycle.toService = -m_clockOffset.load(std::memory_order_relaxed);
    return cycle;
}

void JackMidiBackend::processCycle(std::uint32_t frames) {
    const CycleTimes cycle = cycleTimes(frames);
    for (Slot& slot : *m_slots) {
        const int state = slot.state.load(std::memory_order_acquire);
        if (state != kActive && state != kClosing) {
            continue;
        }
        if (slot.renderer) {
            if (state == kClosing) {
                // Silence while the ports wait to be unregistered.
                std::memset(jack_port_get_buffer(slot.port, frames), 0, sizeof(float) * frames);
                std::memset(jack_port_get_buffer(slot.right, frames), 0, sizeof(float) * frames);
                slot.state.store(kReleased, std::memory_order_release);
                continue;
            }
            slot.rendering.store(true, std::memory_order_seq_cst);
            if (slot.state.load(std::memory_order_seq_cst) == kActive) {
                processAudio(slot, frames, cycle.cycleMicros, cycle.framesPerMicro);
            }
            slot.rendering.store(false, std::memory_order_seq_cst);
            continue;
        }
        void* buffer = jack_port_get_buffer(slot.port, frames);
        if (slot.output) {
            jack_midi_clear_buffer(buffer);
        }
        if (state == kClosing) {
            slot.state.store(kReleased, std::memory_order_release);
        } else if (slot.output) {
            processOutput(slot, buffer, frames, cycle);
        } else if (slot.delivering.load(std::memory_order_acquire)) {
            processInput(slot, buffer, cycle);
        }
    }
    m_cycles.fetch_add(1, std::memory_order_relaxed);
}

// Writes the queued messages that fall in this cycle at their frames, in the order sent.
void JackMidiBackend::processOutput(Slot& slot, void* buffer, std::uint32_t frames,
                                    const CycleTimes& cycle) {
    std::int64_t last = 0;
    OutRecord record{};
    while (jack_ringbuffer_peek(slot.ring, reinterpret_cast<char*>(&record), sizeof record) ==
           sizeof record) {
        std::int64_t frame =
            frameOf(record.jackMicros, cycle.cycleMicros, frames, cycle.framesPerMicro);
        if (frame >= static_cast<std::int64_t>(frames)) {
            break; // for a later cycle; what follows it waits too, so order is kept
        }
        if (frame < last) {
            if (frame < 0) {
                m_late.fetch_add(1, std::memory_order_relaxed);
            }
            frame = last;
        }
        if (jack_midi_event_write(buffer, static_cast<jack_nframes_t>(frame), record.bytes.data(),
                                  record.length) != 0) {
            break; // the buffer is full: the rest goes out next cycle
        }
        last = frame;
        jack_ringbuffer_read_advance(slot.ring, sizeof record);
    }
}

// Hands this cycle's short messages to the input's delivery thread, each with its time.
void JackMidiBackend::processInput(Slot& slot, void* buffer, const CycleTimes& cycle) {
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    bool queued = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0 || event.size > 3) {
            continue; // SysEx is never read by the sequencer
        }
        // The message was captured one period before the frame it is delivered at.
        const double jackMicros = static_cast<double>(cycle.cycleMicros) +
                                  static_cast<double>(event.time) / cycle.framesPerMicro -
                                  cycle.cycleLength;
        const std::int64_t serviceMicros = std::llrint(jackMicros) + cycle.toService;
        InRecord record{serviceMicros > 0 ? static_cast<std::uint64_t>(serviceMicros) : 0,
                        static_cast<std::uint8_t>(event.size),
                        {}};
        std::memcpy(record.bytes.data(), event.buffer, event.size);
        if (jack_ringbuffer_write_space(slot.ring) < sizeof record) {
            break; // a flood: the newest are dropped
        }
        jack_ringbuffer_write(slot.ring, reinterpret_cast<const char*>(&record), sizeof record);
        queued = true;
    }
    if (queued) {
        sem_post(&slot.wake);
    }
}

// Process thread: the synth output's messages of this cycle, placed exactly as an output port
// places its messages, then one render with each at its frame.
void JackMidiBackend::processAudio(Slot& slot, std::uint32_t frames, std::uint64_t cycleMicros,
                                   double framesPerMicro) {
    auto* left = static_cast<float*>(jack_port_get_buffer(slot.port, frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(slot.right, frames));
    std::size_t count = 0;
    std::int64_t last = 0;
    OutRecord record{};
    while (count < m_cycleMessages.size() &&
           jack_ringbuffer_peek(slot.ring, reinterpret_cast<char*>(&record), sizeof record) ==
               sizeof record) {
        std::int64_t frame = frameOf(record.jackMicros, cycleMicros, frames, framesPerMicro);
        if (frame >= static_cast<std::int64_t>(frames)) {
            break;
        }
        if (frame < last) {
            if (frame < 0) {
                m_late.fetch_add(1, std::memory_order_relaxed);
            }
            frame = last;
        }
        m_cycleMessages[count++] = {static_cast<std::uint32_t>(frame), packedMessage(record)};
        last = frame;
        jack_ringbuffer_read_advance(slot.ring, sizeof record);
    }
    slot.renderer->renderAudio(std::span<const AudioMessage>(m_cycleMessages.data(), count), left,
                               right, frames);
}

} // namespace kw
