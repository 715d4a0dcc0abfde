/*
 * Plays a DrumSynth live behind the MidiOutPort interface, either inside JACK's process cycle or
 * through one of FluidSynth's own audio drivers. The factory at the end picks the route on each
 * call; both routes build the synth first, hand it to a port and then open that port, which must
 * succeed before anything is sent. On the JACK route, messages go to the host's port and come back
 * with frame positions in the render call. On the driver route, they are packed, stamped with a
 * time and posted to a SynthStream that the driver's thread renders. Closing either port silences
 * the synth before the audio side is taken down.
 */
#include "synth/LiveSynth.h"

#include "platform/MidiBytes.h"
#include "synth/DrumSynth.h"
#include "synth/FluidLog.h"
#include "synth/SynthStream.h"

#include <algorithm>
#include <alsa/error.h>
#include <chrono>
#include <fluidsynth.h>
#include <mutex>
#include <thread>

namespace kw {

namespace {

using namespace std::chrono_literals;

// A port closing waits at most this long for its last messages (the silencing ones) to be played.
constexpr auto kDrainPatience = 100ms;

void setError(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
}

// The first byte lands in the lowest bits, the layout SynthEvent describes: 0x99, 0x26, 0x64
// becomes 0x642699. Missing bytes stay zero and bytes past the third are ignored, so callers check
// the length themselves.
std::uint32_t packedMessage(std::span<const std::uint8_t> bytes) {
    std::uint32_t message = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 3; ++i) {
        message |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    }
    return message;
}

// All Notes Off, then All Sound Off, on every channel: what a closing port sends, so that nothing
// it started is left sounding.
template <typename Send> void silenceEveryChannel(Send send) {
    // Sends 32 messages in all, two for each of the 16 channels, so the queue behind `send` has to
    // take that many in one burst.
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        for (std::uint8_t controller : {midi::kAllNotesOff, midi::kAllSoundOff}) {
            const std::array<std::uint8_t, 3> bytes = {
                static_cast<std::uint8_t>(midi::kControlChange | channel), controller, 0};
            send(std::span<const std::uint8_t>(bytes));
        }
    }
}

// The synth inside the JACK client's process cycle.
class JackSynthPort final : public MidiOutPort, private AudioRenderer {
public:
    // The event buffer gets its full size here so that renderAudio never has to allocate.
    explicit JackSynthPort(std::unique_ptr<DrumSynth> synth)
        : m_synth(std::move(synth)), m_events(kMaxAudioMessagesPerBlock) {}
    ~JackSynthPort() override {
        // The port is null when open failed; nothing was started then, so there is nothing to
        // silence.
        if (m_port) {
            silenceEveryChannel([this](std::span<const std::uint8_t> b) { m_port->send(b); });
            m_port.reset(); // lets the queued messages out, then lets go of the renderer
        }
    }

    bool open(AudioHost& host, std::string* error) {
        m_port = host.openAudioOutput(*this, error);
        return m_port != nullptr;
    }

    // Valid only after open has succeeded, since the port pointer is used unchecked.
    bool send(std::span<const std::uint8_t> bytes) override { return m_port->send(bytes); }
    bool sendAt(std::span<const std::uint8_t> bytes, std::uint64_t intendedNanos) override {
        return m_port->sendAt(bytes, intendedNanos);
    }
    bool lost() const override { return m_port->lost(); }

private:
    void renderAudio(std::span<const AudioMessage> messages, float* left, float* right,
                     std::size_t frames) override {
        // Messages beyond the preallocated buffer are dropped, because growing it would allocate
        // in the audio callback.
        const std::size_t count = std::min(messages.size(), m_events.size());
        for (std::size_t i = 0; i < count; ++i) {
            m_events[i] = {messages[i].frame, messages[i].message};
        }
        m_synth->renderBlock(std::span<const SynthEvent>(m_events.data(), count), left, right,
                             frames);
    }

    std::unique_ptr<DrumSynth> m_synth;
    std::vector<SynthEvent> m_events;
    std::unique_ptr<MidiOutPort> m_port;
};

const char* displayName(const std::string& driver) {
    if (driver == "pipewire") {
        return "PipeWire";
    }
    if (driver == "pulseaudio") {
        return "PulseAudio";
    }
    if (driver == "alsa") {
        return "ALSA";
    }
    return driver.c_str();
}

// The audio drivers this build of FluidSynth has.
std::vector<std::string> availableDrivers() {
    // A throwaway settings object is enough to list the options. If it can't be created the list
    // stays empty, and open then skips every driver.
    std::vector<std::string> names;
    if (fluid_settings_t* settings = new_fluid_settings()) {
        fluid_settings_foreach_option(
            settings, "audio.driver", &names, [](void* data, const char*, const char* option) {
                static_cast<std::vector<std::string>*>(data)->emplace_back(option);
            });
        delete_fluid_settings(settings);
    }
    return names;
}

extern "C" void quietAlsaError(const char*, int, const char*, int, const char*, ...) {}

// ALSA's library prints its own lines ("cannot find card '0'") to the terminal while a driver
// that finds no sound card gives up; what matters reaches the user in our message.
class QuietAlsa {
public:
    QuietAlsa() {
        // ALSA's error handler is process-wide. Holding the lock for the object's lifetime keeps
        // one thread from restoring the default while another is still opening a driver.
        s_mutex.lock();
        snd_lib_error_set_handler(quietAlsaError);
    }
    ~QuietAlsa() {
        // Null restores ALSA's default handler; this comes before the unlock so that it can't undo
        // the next holder's setting.
        snd_lib_error_set_handler(nullptr);
        s_mutex.unlock();
    }
    QuietAlsa(const QuietAlsa&) = delete;
    QuietAlsa& operator=(const QuietAlsa&) = delete;

private:
    static inline std::mutex s_mutex;
};

// The synth on one of FluidSynth's audio drivers, which calls render for every block.
class DriverSynthPort final : public MidiOutPort {
public:
    DriverSynthPort(const Clock& clock, std::unique_ptr<DrumSynth> synth,
                    const SynthDriverOptions& options)
        : m_clock(clock), m_synth(std::move(synth)),
          m_stream(*m_synth, clock,
                   SynthStream::Options{static_cast<std::uint32_t>(options.periodFrames),
                                        SynthStream::kDefaultSendAllowanceMicros}) {}

    ~DriverSynthPort() override {
        // Without a driver no thread renders the stream, so waiting for it to drain would only use
        // up the whole timeout.
        if (m_driver) {
            silenceEveryChannel([this](std::span<const std::uint8_t> b) { send(b); });
            // The deadline keeps closing from hanging when the driver has stopped calling back.
            const auto until = std::chrono::steady_clock::now() + kDrainPatience;
            while (!m_stream.drained() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(1ms);
            }
            delete_fluid_audio_driver(m_driver); // its thread has ended when this returns
        }
        // Settings go after the driver that was created from them.
        if (m_settings) {
            delete_fluid_settings(m_settings);
        }
    }

    // Tries the drivers in order; false with `*error` set when none opens.
    bool open(const SynthDriverOptions& options, std::string* error) {
        const std::vector<std::string> available = availableDrivers();
        std::string tried;
        for (const std::string& driver : options.drivers) {
            // A skipped driver leaves no entry in `tried`; if that holds for the whole list, the
            // message below says this FluidSynth has none of them.
            if (std::find(available.begin(), available.end(), driver) == available.end()) {
                continue;
            }
            m_settings = new_fluid_settings();
            if (m_settings == nullptr) {
                break;
            }
            fluid_settings_setstr(m_settings, "audio.driver", driver.c_str());
            fluid_settings_setnum(m_settings, "synth.sample-rate", m_synth->sampleRate());
            fluid_settings_setint(m_settings, "audio.period-size", options.periodFrames);
            fluid_settings_setint(m_settings, "audio.periods", options.periods);
            // One audio channel means one stereo pair, the two buffers that callback fills.
            fluid_settings_setint(m_settings, "synth.audio-channels", 1);
            // A fresh capture for each attempt, so the error quoted below belongs to this driver
            // and not to an earlier one.
            FluidLogCapture log;
            {
                QuietAlsa quiet;
                // The driver's thread may call back before this assignment completes; callback
                // therefore uses m_stream, built in the constructor, and not m_driver.
                m_driver = new_fluid_audio_driver2(m_settings, &DriverSynthPort::callback, this);
            }
            if (m_driver != nullptr) {
                return true;
            }
            delete_fluid_settings(m_settings);
            // Cleared so that the destructor doesn't delete the same settings again.
            m_settings = nullptr;
            tried += tried.empty() ? "" : "; ";
            tried += displayName(driver);
            tried += ": ";
            tried += log.firstError().empty() ? "it did not open" : log.firstError();
        }
        std::string names;
        for (std::size_t i = 0; i < options.drivers.size(); ++i) {
            // Three drivers read "PipeWire, PulseAudio or ALSA": a comma before the second, "or"
            // before the last.
            names += i == 0 ? "" : (i + 1 == options.drivers.size() ? " or " : ", ");
            names += displayName(options.drivers[i]);
        }
        std::string text = "The Kettlewerk Synth has no sound output: ";
        text += tried.empty() ? "this FluidSynth plays through none of " + names + "."
                              : "no sound output could be opened (" + tried + ").";
        text += " Connect a sound card or start a sound server (" + names +
                "), or choose JACK as the MIDI system (--midi=jack). Rendering to an audio file "
                "works without a sound output.";
        setError(error, text);
        return false;
    }

    bool send(std::span<const std::uint8_t> bytes) override {
        return sendAt(bytes, m_clock.nowNanos());
    }
    bool sendAt(std::span<const std::uint8_t> bytes, std::uint64_t intendedNanos) override {
        // Only short messages fit the packed form, so longer ones such as system exclusive are
        // refused, not cut.
        if (bytes.empty() || bytes.size() > 3) {
            return false;
        }
        return m_stream.post(packedMessage(bytes), intendedNanos);
    }

private:
    // The driver's thread.
    static int callback(void* data, int len, int /*nfx*/, float* /*fx*/[], int nout, float* out[]) {
        auto* self = static_cast<DriverSynthPort*>(data);
        if (len <= 0 || nout < 2) {
            return FLUID_OK; // the buffers are zeroed already
        }
        self->m_stream.render(out[0], out[1], static_cast<std::size_t>(len));
        return FLUID_OK;
    }

    const Clock& m_clock;
    // Declared before m_stream, which refers to the synth: members are built in this order and
    // destroyed in reverse.
    std::unique_ptr<DrumSynth> m_synth;
    SynthStream m_stream;
    fluid_settings_t* m_settings = nullptr;
    fluid_audio_driver_t* m_driver = nullptr;
};

} // namespace

std::unique_ptr<MidiOutPort> openJackSynth(AudioHost& host, const SynthSettings& settings,
                                           std::string* error) {
    const std::uint32_t rate = host.audioSampleRate();
    if (rate == 0) {
        setError(error, "No JACK server is running, so the Kettlewerk Synth has no sound output.");
        return nullptr;
    }
    // The synth is built at the server's own rate, so its frames match JACK's one to one.
    std::unique_ptr<DrumSynth> synth = DrumSynth::create(settings, rate, error);
    if (!synth) {
        return nullptr;
    }
    auto port = std::make_unique<JackSynthPort>(std::move(synth));
    if (!port->open(host, error)) {
        return nullptr;
    }
    return port;
}

std::unique_ptr<MidiOutPort> openDriverSynth(const Clock& clock, const SynthSettings& settings,
                                             const SynthDriverOptions& options,
                                             std::string* error) {
    std::unique_ptr<DrumSynth> synth = DrumSynth::create(settings, options.sampleRate, error);
    if (!synth) {
        return nullptr;
    }
    auto port = std::make_unique<DriverSynthPort>(clock, std::move(synth), options);
    // On failure the port is destroyed here, and its destructor frees only what open left behind.
    if (!port->open(options, error)) {
        return nullptr;
    }
    return port;
}

// The backend and the clock are captured by reference and must outlive the factory; the clock must
// also outlive every driver port it makes.
SynthPortFactory makeLiveSynthFactory(MidiBackend& backend, const Clock& clock,
                                      std::function<SynthSettings()> settings) {
    return [&backend, &clock,
            settings = std::move(settings)](std::string* error) -> std::unique_ptr<MidiOutPort> {
        // Read on each call, so changed settings take effect the next time a port is opened. An
        // empty function gives the defaults.
        const SynthSettings chosen = settings ? settings() : SynthSettings{};
        // Once a running server is found, a failure on the JACK route is returned as it is, with
        // no second try through a driver.
        if (AudioHost* host = backend.audioHost(); host && host->audioSampleRate() != 0) {
            return openJackSynth(*host, chosen, error);
        }
        // Without JACK, or with JACK chosen and no server running: the system's own sound.
        return openDriverSynth(clock, chosen, SynthDriverOptions{}, error);
    };
}

} // namespace kw
