#include "platform/RtMidiBackend.h"

#include <RtMidi.h>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <jack/jack.h>
#include <thread>
#include <unistd.h>

namespace kw {
namespace {

constexpr const char* kAlsaSequencerDevice = "/dev/snd/seq";

RtMidi::Api rtApi(RtMidiSystem system) {
    return system == RtMidiSystem::Alsa ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK;
}

// With an error callback installed RtMidi neither throws nor writes to stderr on a failed open or
// send; it tells us here instead, and the caller looks at the flag.
void recordError(RtMidiError::Type type, const std::string& /*text*/, void* userData) {
    if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) {
        return;
    }
    static_cast<std::atomic<bool>*>(userData)->store(true, std::memory_order_relaxed);
}

void quietJackMessage(const char*) {}
void jackMessageToStderr(const char* text) {
    std::fprintf(stderr, "%s\n", text);
}

std::mutex& jackProbeMutex() {
    static std::mutex m;
    return m;
}

int findPort(RtMidi& midi, const std::string& name) {
    const unsigned count = midi.getPortCount();
    for (unsigned i = 0; i < count; ++i) {
        if (midi.getPortName(i) == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

class RtOutPort final : public MidiOutPort {
public:
    explicit RtOutPort(std::unique_ptr<RtMidiOut> out) : m_out(std::move(out)) {
        m_out->setErrorCallback(recordError, &m_failed);
    }
    ~RtOutPort() override {
        try {
            m_out->closePort();
        } catch (...) {
        }
    }

    // The service calls this under its own lock, so one port never sends from two threads at once.
    bool send(std::span<const std::uint8_t> bytes) override {
        if (bytes.empty()) {
            return false;
        }
        m_failed.store(false, std::memory_order_relaxed);
        try {
            m_out->sendMessage(bytes.data(), bytes.size());
        } catch (...) {
            return false;
        }
        return !m_failed.load(std::memory_order_relaxed);
    }

private:
    std::atomic<bool> m_failed{false};
    std::unique_ptr<RtMidiOut> m_out;
};

// RtMidi calls back on a thread that is not ours (under JACK the server's real-time process
// thread), where the sequencer lock must not be taken. So its callback only stamps the message
// with the service clock and queues it; the port's own thread delivers.
class RtInPort final : public MidiInPort {
public:
    explicit RtInPort(const Clock& clock) : m_clock(clock) {}
    ~RtInPort() override {
        // Close RtMidi first so that nothing is queued any more, then end our thread.
        if (m_in) {
            try {
                m_in->cancelCallback();
                m_in->closePort();
            } catch (...) {
            }
            m_in.reset();
        }
        stop();
        joinFinished();
    }

    bool open(std::unique_ptr<RtMidiIn> in, unsigned portNumber) {
        m_in = std::move(in);
        m_in->setErrorCallback(recordError, &m_failed);
        // SysEx and active sensing are dropped at the source; timing clock must come through, the
        // sequencer can follow an external clock.
        m_in->ignoreTypes(true, false, true);
        m_in->setCallback(&RtInPort::arrived, this);
        m_in->openPort(portNumber, "in");
        return m_in->isPortOpen() && !m_failed.load(std::memory_order_relaxed);
    }

    bool start(BackendInputFn fn) override {
        if (!fn) {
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
        m_fn = std::move(fn);
        m_count = 0; // what arrived while stopped is not delivered late
        m_running = true;
        m_stopRequested = false;
        try {
            m_thread = std::thread(&RtInPort::deliverLoop, this);
        } catch (...) {
            m_running = false;
            return false;
        }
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
            m_stopRequested = true;
            m_wake.notify_all();
            if (std::this_thread::get_id() == m_thread.get_id()) {
                return; // stopped from its own delivery: the thread ends after it; joined later
            }
            finished = std::move(m_thread);
        }
        if (finished.joinable()) {
            finished.join();
        }
    }

private:
    struct Message {
        std::uint64_t micros;
        std::uint8_t length;
        std::array<std::uint8_t, 3> bytes;
    };

    static void arrived(double /*delta*/, std::vector<unsigned char>* message, void* self) {
        static_cast<RtInPort*>(self)->queue(*message);
    }

    void queue(const std::vector<unsigned char>& bytes) {
        if (bytes.empty() || bytes.size() > 3) {
            return;
        }
        Message m{m_clock.nowMicros(), static_cast<std::uint8_t>(bytes.size()), {}};
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            m.bytes[i] = bytes[i];
        }
        std::lock_guard lock(m_mutex);
        if (!m_running || m_count == RtMidiBackend::kInputQueueSize) {
            return;
        }
        m_queue[(m_head + m_count) % RtMidiBackend::kInputQueueSize] = m;
        ++m_count;
        m_wake.notify_one();
    }

    void deliverLoop() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopRequested || m_count > 0; });
            if (m_stopRequested) {
                return;
            }
            const Message m = m_queue[m_head];
            m_head = (m_head + 1) % RtMidiBackend::kInputQueueSize;
            --m_count;
            BackendInputFn fn = m_fn;
            lock.unlock();
            fn(std::span<const std::uint8_t>(m.bytes.data(), m.length), m.micros);
            lock.lock();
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

    const Clock& m_clock;
    std::atomic<bool> m_failed{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::array<Message, RtMidiBackend::kInputQueueSize> m_queue{};
    int m_head = 0;
    int m_count = 0;
    bool m_running = false;
    bool m_stopRequested = false;
    BackendInputFn m_fn;
    std::thread m_thread;
    std::unique_ptr<RtMidiIn> m_in;
};

} // namespace

bool jackServerRunning() {
    // libjack reports a missing server on stderr at length; a probe that finds none is not an
    // error, so its messages are silenced for the probe and sent to stderr again afterwards.
    std::lock_guard lock(jackProbeMutex());
    jack_set_error_function(quietJackMessage);
    jack_set_info_function(quietJackMessage);
    jack_status_t status{};
    jack_client_t* client = jack_client_open("Kettlewerk-probe", JackNoStartServer, &status);
    if (client) {
        jack_client_close(client);
    }
    jack_set_error_function(jackMessageToStderr);
    jack_set_info_function(jackMessageToStderr);
    return client != nullptr;
}

RtMidiBackend::RtMidiBackend(RtMidiSystem system, const Clock& clock, std::string clientName)
    : m_system(system), m_clock(clock), m_clientName(std::move(clientName)) {}

RtMidiBackend::~RtMidiBackend() = default;

std::string RtMidiBackend::apiName() const {
    return m_system == RtMidiSystem::Alsa ? "alsa" : "jack";
}

bool RtMidiBackend::isOwnPort(const std::string& portName, const std::string& clientName) {
    if (clientName.empty() || portName.compare(0, clientName.size(), clientName) != 0) {
        return false;
    }
    std::size_t at = clientName.size();
    if (at < portName.size() && portName[at] == '-') {
        const std::size_t digits = ++at;
        while (at < portName.size() && portName[at] >= '0' && portName[at] <= '9') {
            ++at;
        }
        if (at == digits) {
            return false;
        }
    }
    return at < portName.size() && portName[at] == ':';
}

bool RtMidiBackend::systemReachable() {
    if (m_system == RtMidiSystem::Alsa) {
        // Without the device every attempt fails with a message from the ALSA library; one that
        // fails with the device present (no permission) is not retried either.
        return !m_alsaFailed && access(kAlsaSequencerDevice, F_OK) == 0;
    }
    if (!jackServerRunning()) {
        // A server that went away leaves the listing clients dead; new ones are made when it is
        // back.
        m_outLister.reset();
        m_inLister.reset();
        return false;
    }
    return true;
}

std::vector<std::string> RtMidiBackend::listPorts(bool outputs) {
    std::vector<std::string> names;
    if (!systemReachable()) {
        return names;
    }
    try {
        RtMidi* lister = nullptr;
        if (outputs) {
            if (!m_outLister) {
                m_outLister = std::make_unique<RtMidiOut>(rtApi(m_system), m_clientName);
            }
            lister = m_outLister.get();
        } else {
            if (!m_inLister) {
                m_inLister = std::make_unique<RtMidiIn>(rtApi(m_system), m_clientName);
            }
            lister = m_inLister.get();
        }
        std::atomic<bool> failed{false};
        lister->setErrorCallback(recordError, &failed);
        const unsigned count = lister->getPortCount();
        for (unsigned i = 0; i < count; ++i) {
            std::string name = lister->getPortName(i);
            if (!name.empty() && !isOwnPort(name, m_clientName)) {
                names.push_back(std::move(name));
            }
        }
        lister->setErrorCallback(nullptr, nullptr);
    } catch (...) {
        if (m_system == RtMidiSystem::Alsa) {
            m_alsaFailed = true;
        }
        m_outLister.reset();
        m_inLister.reset();
        names.clear();
    }
    return names;
}

int RtMidiBackend::outputCount() {
    std::lock_guard lock(m_mutex);
    m_outNames = listPorts(true);
    return static_cast<int>(m_outNames.size());
}

std::string RtMidiBackend::outputName(int id) {
    std::lock_guard lock(m_mutex);
    return nameInListing(m_outNames, id);
}

int RtMidiBackend::inputCount() {
    std::lock_guard lock(m_mutex);
    m_inNames = listPorts(false);
    return static_cast<int>(m_inNames.size());
}

std::string RtMidiBackend::inputName(int id) {
    std::lock_guard lock(m_mutex);
    return nameInListing(m_inNames, id);
}

std::unique_ptr<MidiOutPort> RtMidiBackend::openOutput(int id) {
    std::lock_guard lock(m_mutex);
    if (id < 0 || id >= static_cast<int>(m_outNames.size()) || !systemReachable()) {
        return nullptr;
    }
    try {
        auto out = std::make_unique<RtMidiOut>(rtApi(m_system), m_clientName);
        std::atomic<bool> failed{false};
        out->setErrorCallback(recordError, &failed);
        const int port = findPort(*out, m_outNames[static_cast<std::size_t>(id)]);
        if (port < 0) {
            return nullptr;
        }
        out->openPort(static_cast<unsigned>(port), "out");
        if (!out->isPortOpen() || failed.load(std::memory_order_relaxed)) {
            return nullptr;
        }
        return std::make_unique<RtOutPort>(std::move(out));
    } catch (...) {
        return nullptr;
    }
}

std::unique_ptr<MidiInPort> RtMidiBackend::openInput(int id) {
    std::lock_guard lock(m_mutex);
    if (id < 0 || id >= static_cast<int>(m_inNames.size()) || !systemReachable()) {
        return nullptr;
    }
    try {
        auto in = std::make_unique<RtMidiIn>(rtApi(m_system), m_clientName);
        std::atomic<bool> failed{false};
        in->setErrorCallback(recordError, &failed);
        const int port = findPort(*in, m_inNames[static_cast<std::size_t>(id)]);
        if (port < 0 || failed.load(std::memory_order_relaxed)) {
            return nullptr;
        }
        auto result = std::make_unique<RtInPort>(m_clock);
        if (!result->open(std::move(in), static_cast<unsigned>(port))) {
            return nullptr;
        }
        return result;
    } catch (...) {
        return nullptr;
    }
}

} // namespace kw
