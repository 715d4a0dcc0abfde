#include "synth/AudioRender.h"

#include "callback/Engine.h"
#include "callback/Transport.h"
#include "platform/MidiBytes.h"
#include "platform/MidiService.h"
#include "platform/Timer.h"
#include "sequencer/DeviceSetup.h"
#include "sequencer/SequencerState.h"
#include "sequencer/Tempo.h"
#include "synth/DrumSynth.h"
#include "synth/WavWriter.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace kw {

namespace {

// Output ports that keep what the engine sends them during the current tick, whatever port it is.
class CaptureBackend final : public MidiBackend {
public:
    std::vector<std::uint32_t> messages;
    bool capturing = true;

    std::string apiName() const override { return "render"; }
    int outputCount() override { return kMaxPorts; }
    std::string outputName(int id) override { return "Render " + std::to_string(id + 1); }
    int inputCount() override { return 0; }
    std::string inputName(int) override { return {}; }
    std::unique_ptr<MidiOutPort> openOutput(int id) override {
        if (id < 0 || id >= kMaxPorts) {
            return nullptr;
        }
        return std::make_unique<Port>(*this);
    }
    std::unique_ptr<MidiInPort> openInput(int) override { return nullptr; }

private:
    class Port final : public MidiOutPort {
    public:
        explicit Port(CaptureBackend& owner) : m_owner(owner) {}
        bool send(std::span<const std::uint8_t> bytes) override {
            if (m_owner.capturing && !bytes.empty()) {
                std::uint32_t m = bytes[0];
                if (bytes.size() > 1) {
                    m |= static_cast<std::uint32_t>(bytes[1]) << 8;
                }
                if (bytes.size() > 2) {
                    m |= static_cast<std::uint32_t>(bytes[2]) << 16;
                }
                m_owner.messages.push_back(m);
            }
            return true;
        }

    private:
        CaptureBackend& m_owner;
    };
};

// The engine posts a notification for every step; a render has no window to tell.
class DiscardingPoster final : public MessagePoster {
public:
    bool post(WindowHandle, std::uint32_t, std::uint32_t, std::int32_t) override { return true; }
};

RenderResult failed(std::string message) {
    RenderResult r;
    r.status = RenderStatus::Failed;
    r.message = std::move(message);
    return r;
}

// How many passes the music takes to play once through (see RenderOptions).
std::uint64_t passesOnceThrough(const SequencerState* state, int startPattern) {
    auto loopsOf = [&](int index) -> std::uint64_t {
        const Pattern* p = patternAt(state, index);
        return p && p->loopCount > 1 ? static_cast<std::uint64_t>(p->loopCount) : 1;
    };
    std::uint64_t passes = 0;
    if (state->playMode == 0) {
        std::size_t entries = 0;
        for (const SongEntry* e = songEntry(state->songHead); e && entries < kMaxSongEntries;
             e = songEntry(e->next), ++entries) {
            passes += loopsOf(e->pattern);
        }
        return std::max<std::uint64_t>(passes, 1);
    }
    std::set<int> played;
    int current = startPattern;
    while (patternAt(state, current) && played.insert(current).second) {
        passes += loopsOf(current);
        current = patternAt(state, current)->chainTo;
    }
    return std::max<std::uint64_t>(passes, 1);
}

// One play of the bank on the manual timer. Construction chooses what plays as the headless
// player does; tick() plays one tick and leaves what it sent in `backend.messages`.
class EngineRun {
public:
    EngineRun(const BankSnapshot& bank, const RenderOptions& options) {
        m_timer.attachClock(&m_clock);
        // Every port sounds through the one synth, whatever device the bank has on it or whether
        // it has one at all: the ports are set before the state is built, because building it
        // with no output port would take every track off its port.
        BankSnapshot rendered = bank;
        rendered.state.outCount = kMaxPorts;
        for (int i = 0; i < kMaxPorts; ++i) {
            rendered.state.outDeviceIds[i] = static_cast<std::int16_t>(i);
        }
        // There is no input, and the render sets the time itself, so an external clock the bank
        // follows on stage is not waited for.
        rendered.state.inCount = 0;
        rendered.state.followExtClock = 0;
        const FileReport built = buildState(rendered, &m_state);
        if (!built.ok()) {
            m_error = built.messages.empty() ? "The bank cannot be read." : built.messages.front();
            return;
        }
        m_context.state = m_state;
        m_state->notifyWindow = 1;
        openStateDevices(m_midi, m_lock, m_state, {});

        // What plays, as `kettlewerk play` chooses it.
        StartRequest start;
        using Start = RenderOptions::Start;
        if (options.start == Start::Song ||
            (m_state->playMode == 0 && options.start != Start::Pattern)) {
            const SongEntry* head = songEntry(m_state->songHead);
            if (!head && options.start == Start::Song) {
                m_error = "You must build (edit) the song before you can play it!";
                return;
            }
            m_state->playMode = head ? 0 : 1;
            if (head) {
                start.pattern = head->pattern;
            }
        } else {
            m_state->playMode = 1;
        }
        if (options.start == Start::Pattern) {
            if (options.pattern < 0 || options.pattern >= m_state->patternCount) {
                m_error = "The bank has no pattern " + std::to_string(options.pattern + 1) +
                          " (it has " + std::to_string(m_state->patternCount) + ").";
                return;
            }
            start.pattern = options.pattern;
        }
        const int stored = m_state->bpm;
        start.bpm = options.bpm != 0 ? options.bpm
                                     : (stored >= kMinBpm && stored <= kMaxBpm ? stored : 120);
        if (start.bpm < kMinBpm || start.bpm > kMaxBpm) {
            m_error = "The tempo must be from 1 to 250 beats per minute.";
            return;
        }
        m_bpm = start.bpm;
        const int startPattern = start.pattern >= 0 ? start.pattern : m_state->currentPattern;
        m_context.passLimit = options.passes;
        if (options.passes == 0 && options.seconds <= 0.0) {
            m_context.passLimit = passesOnceThrough(m_state, startPattern);
        }
        if (startTransport(m_context, start) != TransportStatus::Ok) {
            m_error = "Playback could not be started.";
            return;
        }
    }

    ~EngineRun() {
        if (m_state != nullptr) {
            stopTransport(m_context);
            backend.capturing = false;
            FreeSequencerState(m_midi, m_state);
        }
    }

    const std::string& error() const { return m_error; }
    int bpm() const { return m_bpm; }

    // False once the passes are played (the tick before was the last).
    bool tick() {
        backend.messages.clear();
        if (finished()) {
            return false;
        }
        m_timer.fire();
        return true;
    }
    bool finished() {
        SequencerGuard guard(m_lock);
        return m_context.playhead.finished;
    }
    // Stops as Stop does; what it sends is left in `backend.messages`.
    void stop() {
        backend.messages.clear();
        stopTransport(m_context);
        backend.capturing = false;
    }

    CaptureBackend backend;

private:
    ManualClock m_clock;
    MidiService m_midi{backend, m_clock};
    ManualTimer m_timer;
    DiscardingPoster m_poster;
    SequencerLock m_lock;
    SequencerState* m_state = nullptr;
    EngineContext m_context{nullptr, m_midi, m_timer, m_poster, m_lock, m_clock};
    std::string m_error;
    int m_bpm = 120;
};

// Counts the ticks the render plays, by a silent run of the same engine.
std::uint64_t countTicks(const BankSnapshot& bank, const RenderOptions& options,
                         std::uint64_t frameLimit, std::uint64_t tickLimit) {
    EngineRun run(bank, options);
    std::uint64_t ticks = 0;
    while (ticks <= tickLimit && tickFrame(ticks, run.bpm(), options.sampleRate) < frameLimit &&
           run.tick()) {
        if (run.finished()) {
            return ticks + 1;
        }
        ++ticks;
    }
    return ticks;
}

bool isFolder(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

// Renders into the writer in pieces, interleaving the synth's two channels.
class Output {
public:
    Output(DrumSynth& synth, WavWriter& writer) : m_synth(synth), m_writer(writer) {}

    // Renders up to frame `end`. Returns the peak of what it rendered.
    bool renderTo(std::uint64_t end, float* peak = nullptr) {
        while (m_synth.position() < end) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, end - m_synth.position()));
            m_synth.render(m_left.data(), m_right.data(), n);
            for (std::size_t i = 0; i < n; ++i) {
                m_interleaved[2 * i] = m_left[i];
                m_interleaved[2 * i + 1] = m_right[i];
                if (peak != nullptr) {
                    *peak = std::max({*peak, std::fabs(m_left[i]), std::fabs(m_right[i])});
                }
            }
            if (!m_writer.write(m_interleaved.data(), n)) {
                return false;
            }
        }
        return true;
    }

    static constexpr std::size_t kPiece = 4096;

private:
    DrumSynth& m_synth;
    WavWriter& m_writer;
    std::vector<float> m_left = std::vector<float>(kPiece);
    std::vector<float> m_right = std::vector<float>(kPiece);
    std::vector<float> m_interleaved = std::vector<float>(2 * kPiece);
};

bool isNoteOn(std::uint32_t m) {
    return midi::kindOf(static_cast<std::uint8_t>(m)) == midi::kNoteOn && ((m >> 16) & 0x7F) != 0;
}

// Refuses a target that is not a new or old audio file, and a length past the cap.
std::optional<RenderResult> refuseTarget(const std::string& wavPath, const RenderOptions& options) {
    if (isBankFile(wavPath)) {
        return failed("\"" + wavPath +
                      "\" is a pattern bank; choose another name for the audio file.");
    }
    if (isFolder(wavPath)) {
        return failed("\"" + wavPath + "\" is a folder; choose a name for the audio file.");
    }
    if (options.seconds < 0.0 || options.seconds > kMaxRenderSeconds) {
        return failed("A render lasts at most an hour.");
    }
    return std::nullopt;
}

// How long the music of a render is: its ticks and the frame where the last one ends.
struct RenderLength {
    std::uint64_t ticks = 0;
    std::uint64_t musicFrames = 0;
};

std::optional<RenderLength> measure(const BankSnapshot& bank, const RenderOptions& options,
                                    int bpm) {
    const int rate = options.sampleRate;
    const auto maxFrames = static_cast<std::uint64_t>(kMaxRenderSeconds * rate);
    const std::uint64_t frameLimit =
        options.seconds > 0.0 ? static_cast<std::uint64_t>(std::ceil(options.seconds * rate))
                              : maxFrames + 1;
    // Enough ticks for an hour at the fastest tempo; the frame limit usually ends it sooner.
    const std::uint64_t tickLimit =
        static_cast<std::uint64_t>(kMaxRenderSeconds * kMaxBpm / 2.5) + 1;
    const std::uint64_t ticks = countTicks(bank, options, frameLimit, tickLimit);
    // A render limited by its seconds ends at the first tick boundary after them.
    if (options.seconds <= 0.0 && tickFrame(ticks, bpm, rate) > maxFrames) {
        return std::nullopt;
    }
    return RenderLength{ticks, tickFrame(ticks, bpm, rate)};
}

// One render into an open audio file: the synth, the writer, the progress reports and the notes
// counted. Each step returns the result to end with when the render cannot go on.
class Rendering {
public:
    Rendering(DrumSynth& synth, WavWriter& writer, const std::string& wavPath, int rate,
              RenderLength length, const RenderProgress& progress)
        : m_synth(synth), m_writer(writer), m_output(synth, writer), m_path(wavPath), m_rate(rate),
          m_length(length), m_progress(progress),
          m_expectedFrames(static_cast<double>(length.musicFrames) +
                           kMaxTailSeconds * static_cast<double>(rate) / 2.0) {}

    // Every tick of the music, each sounding at its own frame.
    std::optional<RenderResult> playTicks(EngineRun& run, int bpm) {
        for (std::uint64_t n = 0; n < m_length.ticks; ++n) {
            if (!m_output.renderTo(tickFrame(n, bpm, m_rate))) {
                return writeFailed();
            }
            run.tick();
            apply(run.backend.messages);
            if (!report()) {
                return cancelled();
            }
        }
        m_result.ticks = m_length.ticks;
        // The stop sounds where the next tick would have.
        if (!m_output.renderTo(m_length.musicFrames)) {
            return writeFailed();
        }
        run.stop();
        apply(run.backend.messages);
        return std::nullopt;
    }

    // The release tail: until the synth falls silent, or what is left is below hearing, or the
    // cap. -90 dB below full scale is under the noise floor of any playback chain.
    std::optional<RenderResult> playTail() {
        constexpr float kSilence = 3.2e-5f;
        const auto tailEnd =
            m_length.musicFrames + static_cast<std::uint64_t>(kMaxTailSeconds * m_rate);
        const auto tailPiece = static_cast<std::uint64_t>(m_rate) / 50; // 20 ms
        while (m_synth.sounding() && m_synth.position() < tailEnd) {
            float peak = 0.0f;
            if (!m_output.renderTo(std::min(tailEnd, m_synth.position() + tailPiece), &peak)) {
                return writeFailed();
            }
            if (peak < kSilence) {
                break;
            }
            if (!report()) {
                return cancelled();
            }
        }
        return std::nullopt;
    }

    RenderResult finish() {
        if (m_progress && !m_progress(1.0)) {
            return cancelled();
        }
        if (!m_writer.commit()) {
            return cannotWrite();
        }
        m_result.status = RenderStatus::Ok;
        m_result.frames = m_synth.position();
        return m_result;
    }

private:
    void apply(const std::vector<std::uint32_t>& messages) {
        for (std::uint32_t m : messages) {
            m_synth.applyMessage(m);
            m_result.notes += isNoteOn(m) ? 1 : 0;
        }
    }
    // Tells how far the render has come, ten times a second of audio. False when cancelled.
    bool report() {
        if (!m_progress || m_synth.position() < m_nextReport) {
            return true;
        }
        m_nextReport = m_synth.position() + static_cast<std::uint64_t>(m_rate) / 10;
        const double done = static_cast<double>(m_synth.position()) / m_expectedFrames;
        return m_progress(std::min(done, 1.0));
    }
    RenderResult cannotWrite() const {
        return failed("The audio file \"" + m_path + "\" cannot be written: " + m_writer.error());
    }
    RenderResult writeFailed() {
        m_writer.abandon();
        return cannotWrite();
    }
    RenderResult cancelled() {
        m_writer.abandon();
        RenderResult r;
        r.status = RenderStatus::Cancelled;
        return r;
    }

    DrumSynth& m_synth;
    WavWriter& m_writer;
    Output m_output;
    const std::string& m_path;
    const int m_rate;
    const RenderLength m_length;
    const RenderProgress& m_progress;
    const double m_expectedFrames;
    RenderResult m_result;
    std::uint64_t m_nextReport = 0;
};

} // namespace

std::uint64_t tickFrame(std::uint64_t tick, int bpm, int sampleRate) {
    // tick x 2.5 s / bpm x rate = tick x 5 x rate / (2 x bpm), in whole numbers so that no
    // rounding builds up over a long render.
    const std::uint64_t numerator = tick * 5u * static_cast<std::uint64_t>(sampleRate);
    const std::uint64_t denominator = 2u * static_cast<std::uint64_t>(bpm);
    return (numerator + denominator / 2) / denominator;
}

RenderResult renderBank(const BankSnapshot& bank, const std::string& wavPath,
                        const RenderOptions& options, const RenderProgress& progress) {
    if (std::optional<RenderResult> refused = refuseTarget(wavPath, options)) {
        return *refused;
    }
    std::string error;
    std::unique_ptr<DrumSynth> synth =
        DrumSynth::create(options.synth, static_cast<double>(options.sampleRate), &error);
    if (!synth) {
        return failed(error);
    }
    EngineRun run(bank, options);
    if (!run.error().empty()) {
        return failed(run.error());
    }
    const std::optional<RenderLength> length = measure(bank, options, run.bpm());
    if (!length) {
        return failed("The render would last longer than an hour; ask for fewer passes.");
    }
    WavWriter writer;
    if (!writer.open(wavPath, options.sampleRate)) {
        return failed("The audio file \"" + wavPath + "\" cannot be written: " + writer.error());
    }
    Rendering rendering(*synth, writer, wavPath, options.sampleRate, *length, progress);
    if (std::optional<RenderResult> stopped = rendering.playTicks(run, run.bpm())) {
        return *stopped;
    }
    if (std::optional<RenderResult> stopped = rendering.playTail()) {
        return *stopped;
    }
    return rendering.finish();
}

} // namespace kw
