// `kettlewerk play BANK.kwk`: the headless player, for live rigs without a screen and for
// end-to-end tests. It plays exactly as the desktop program does after Start, and stops the same
// way: every sounding note is released and MIDI Stop is sent.
#include "app/CommandRegistry.h"
#include "app/Profile.h"
#include "app/SynthOutput.h"
#include "callback/ClockOut.h"
#include "callback/Engine.h"
#include "callback/JackTransportSync.h"
#include "callback/MessageLog.h"
#include "callback/SharedTempoSync.h"
#include "callback/Transport.h"
#include "files/BankFile.h"
#include "platform/LinkSession.h"
#include "platform/MidiService.h"
#include "platform/PeriodicTimer.h"
#include "resources/Strings.h"
#include "sequencer/DeviceSetup.h"
#include "sequencer/SequencerState.h"
#include "sequencer/Tempo.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kw {
namespace {

volatile std::sig_atomic_t g_stopRequested = 0;

extern "C" void onStopSignal(int) {
    g_stopRequested = 1;
}

constexpr const char* kHelp =
    "Usage: kettlewerk [--midi=SYSTEM] [--log FILE] play [OPTION]... BANK.kwk\n"
    "\n"
    "Plays a pattern bank without a window, as the program does after pressing Start: the\n"
    "bank's play mode, its current pattern and its tempo, on the output devices it names.\n"
    "Stops on Ctrl-C (or a kill, a closed terminal, a closed pipe), after --seconds or after\n"
    "--passes; stopping releases every sounding note and sends MIDI Stop to the first output.\n"
    "\n"
    "Options:\n"
    "  --out ID[,ID...]   output devices for ports 1, 2, ...: a device number as --list shows\n"
    "                     it, or a part of the device's name\n"
    "  --clock-out ID[,ID...]\n"
    "                     send MIDI clock, Start, Stop and song position to these devices (an\n"
    "                     output port, or a device of its own; the log numbers such a device\n"
    "                     after the ports)\n"
    "  --jack-transport follow|lead\n"
    "                     with --midi=jack: follow the JACK transport (play while it rolls, at\n"
    "                     its master's tempo, from its next bar line), or lead it (start it at\n"
    "                     the song's start and give every program our bars and tempo)\n"
    "  --link             play in the Ableton Link session of the local network: at its tempo\n"
    "                     (--bpm sends one to it), starting on its next bar line; Start and\n"
    "                     Stop are shared with it when the program's settings say so\n"
    "  --list             list the output devices and exit\n"
    "  --pattern N        start with pattern N (1 is the first pattern), in Pattern mode\n"
    "  --bpm B            tempo in beats per minute, 1 to 250\n"
    "  --song             play the song\n"
    "  --seconds S        stop after S seconds\n"
    "  --passes N         stop after N pattern passes in all\n"
    "  -h, --help         show this help and exit\n";

struct PlayOptions {
    std::string bankPath;
    std::vector<std::string> outs;
    std::vector<std::string> clockOuts;
    std::optional<JackTransportRole> jackTransport;
    bool list = false;
    bool link = false;
    std::optional<int> pattern;
    std::optional<int> bpm;
    bool song = false;
    std::optional<double> seconds;
    std::optional<long long> passes;
};

bool parseInt(const std::string& text, long long low, long long high, long long* value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || v < low || v > high) {
        return false;
    }
    *value = v;
    return true;
}

std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::string::size_type from = 0;
    while (true) {
        const auto comma = text.find(',', from);
        parts.push_back(text.substr(from, comma - from));
        if (comma == std::string::npos) {
            return parts;
        }
        from = comma + 1;
    }
}

// The arguments one by one; an option's value comes after "=" or as the next argument.
class ArgReader {
public:
    explicit ArgReader(const std::vector<std::string>& args) : m_args(args) {}
    bool next() {
        if (m_at >= m_args.size()) {
            return false;
        }
        m_arg = m_args[m_at++];
        m_value.clear();
        m_hasValue = false;
        if (m_arg.rfind("--", 0) == 0) {
            if (const auto eq = m_arg.find('='); eq != std::string::npos) {
                m_value = m_arg.substr(eq + 1);
                m_arg = m_arg.substr(0, eq);
                m_hasValue = true;
            }
        }
        return true;
    }
    const std::string& arg() const { return m_arg; }
    // The option's value; false (and said) when there is none.
    bool value(std::string* out) {
        if (!m_hasValue) {
            if (m_at >= m_args.size()) {
                std::fprintf(stderr, "kettlewerk play: %s needs a value\n", m_arg.c_str());
                return false;
            }
            m_value = m_args[m_at++];
            m_hasValue = true;
        }
        *out = m_value;
        return true;
    }

private:
    const std::vector<std::string>& m_args;
    std::size_t m_at = 0;
    std::string m_arg;
    std::string m_value;
    bool m_hasValue = false;
};

int parseOuts(const std::string& option, const std::string& value, std::vector<std::string>* outs) {
    for (const std::string& id : splitCommas(value)) {
        if (id.empty()) {
            std::fprintf(stderr, "kettlewerk play: empty device in %s '%s'\n", option.c_str(),
                         value.c_str());
            return 2;
        }
        outs->push_back(id);
    }
    if (outs->size() > static_cast<std::size_t>(kMaxPorts)) {
        std::fprintf(stderr, "kettlewerk play: at most %d output devices\n", kMaxPorts);
        return 2;
    }
    return 0;
}

// An option that takes a value. Returns 0, or the exit status; -1 when `arg` is none of them.
int parseValueOption(ArgReader& reader, PlayOptions* o) {
    const std::string& arg = reader.arg();
    std::string value;
    long long n = 0;
    if (arg == "--out") {
        return reader.value(&value) ? parseOuts(arg, value, &o->outs) : 2;
    }
    if (arg == "--clock-out") {
        return reader.value(&value) ? parseOuts(arg, value, &o->clockOuts) : 2;
    }
    if (arg == "--jack-transport") {
        if (!reader.value(&value) || (value != "follow" && value != "lead")) {
            std::fprintf(stderr, "kettlewerk play: --jack-transport takes follow or lead\n");
            return 2;
        }
        o->jackTransport = value == "lead" ? JackTransportRole::Lead : JackTransportRole::Follow;
        return 0;
    }
    if (arg == "--pattern") {
        if (!reader.value(&value) || !parseInt(value, 1, kMaxPatterns, &n)) {
            std::fprintf(stderr, "kettlewerk play: --pattern takes a number from 1 to %d\n",
                         kMaxPatterns);
            return 2;
        }
        o->pattern = static_cast<int>(n);
        return 0;
    }
    if (arg == "--bpm") {
        if (!reader.value(&value) || !parseInt(value, kMinBpm, kMaxBpm, &n)) {
            std::fprintf(stderr, "kettlewerk play: --bpm takes a tempo from %d to %d\n", kMinBpm,
                         kMaxBpm);
            return 2;
        }
        o->bpm = static_cast<int>(n);
        return 0;
    }
    if (arg == "--passes") {
        if (!reader.value(&value) || !parseInt(value, 1, 1'000'000'000, &n)) {
            std::fprintf(stderr, "kettlewerk play: --passes takes a positive number\n");
            return 2;
        }
        o->passes = n;
        return 0;
    }
    if (arg == "--seconds") {
        char* end = nullptr;
        const double seconds = reader.value(&value) ? std::strtod(value.c_str(), &end) : -1.0;
        if (!end || *end != '\0' || value.empty() || !(seconds > 0.0) || seconds > 1e9) {
            std::fprintf(stderr, "kettlewerk play: --seconds takes a positive number\n");
            return 2;
        }
        o->seconds = seconds;
        return 0;
    }
    return -1;
}

// The options that go together, once all are read. Returns 0, or the exit status.
int checkOptions(const PlayOptions& o) {
    if (o.list) {
        return 0;
    }
    if (o.bankPath.empty()) {
        std::fprintf(stderr, "kettlewerk play: which bank? (kettlewerk play --help)\n");
        return 2;
    }
    if (o.link && o.jackTransport) {
        std::fprintf(stderr, "kettlewerk play: --link and --jack-transport would both lead the "
                             "tempo; choose one\n");
        return 2;
    }
    if (o.song && o.pattern) {
        std::fprintf(stderr, "kettlewerk play: --pattern plays in Pattern mode, --song in Song "
                             "mode; choose one\n");
        return 2;
    }
    return 0;
}

// Returns 0 to go on, or the exit status.
int parseArgs(const std::vector<std::string>& args, PlayOptions* o, bool* done) {
    *done = false;
    ArgReader reader(args);
    while (reader.next()) {
        const std::string& arg = reader.arg();
        if (arg == "-h" || arg == "--help") {
            std::fputs(kHelp, stdout);
            *done = true;
            return 0;
        } else if (arg == "--list") {
            o->list = true;
        } else if (arg == "--song") {
            o->song = true;
        } else if (arg == "--link") {
            o->link = true;
        } else if (const int status = parseValueOption(reader, o); status >= 0) {
            if (status != 0) {
                return status;
            }
        } else if (arg.rfind("-", 0) == 0 && arg != "-") {
            std::fprintf(stderr, "kettlewerk play: unknown option '%s'\n", arg.c_str());
            return 2;
        } else if (o->bankPath.empty()) {
            o->bankPath = arg;
        } else {
            std::fprintf(stderr, "kettlewerk play: one bank file only ('%s')\n", arg.c_str());
            return 2;
        }
    }
    return checkOptions(*o);
}

// A device number, or the first device whose name contains the text.
int findOutput(MidiService& midi, const std::string& id) {
    long long n = 0;
    const std::vector<int> ids = midi.outDeviceIds();
    if (parseInt(id, 0, 1'000'000, &n)) {
        return std::find(ids.begin(), ids.end(), n) != ids.end() ? static_cast<int>(n) : -1;
    }
    for (int d : ids) {
        if (midi.outDeviceName(d).find(id) != std::string::npos) {
            return d;
        }
    }
    return -1;
}

void listOutputs(MidiService& midi) {
    const std::vector<int> ids = midi.outDeviceIds();
    if (ids.empty()) {
        std::printf("No output devices (%s).\n", midi.apiName().c_str());
    }
    for (int d : ids) {
        std::printf("%d  %s\n", d, midi.outDeviceName(d).c_str());
    }
}

// One play, from the bank file to the final report. The members are declared in the order they
// must be built; the order matters at the end: the state (and with it every input whose callback
// uses the context) goes first, then the context and the lock, then the MIDI service, then the log
// that observes it.
class HeadlessPlayer {
public:
    HeadlessPlayer(const GlobalOptions& global, const PlayOptions& options);
    ~HeadlessPlayer();
    HeadlessPlayer(const HeadlessPlayer&) = delete;
    HeadlessPlayer& operator=(const HeadlessPlayer&) = delete;

    void listOutputs() { kw::listOutputs(m_midi); }
    // Each returns 0 to go on, or the exit status.
    int readBank();
    int openLog();
    int openOutputs();
    int chooseClockOut();
    int chooseStart();
    int openJackTransport();
    int joinLink();
    int play();
    int finish();

private:
    void sayLogFailure();
    void startPlayback();
    void stopPlayback();
    void sayTransportChanges(const std::vector<PostedMessage>& posted);

    const GlobalOptions& m_global;
    const PlayOptions& m_options;
    SteadyClock m_clock;
    MessageLog m_log;
    std::unique_ptr<MidiBackend> m_backend;
    MidiService m_midi;
    PeriodicTimer m_timer;
    RecordingPoster m_poster; // no window: the play loop reads what the engine posts
    // With --link: the session, and its news for the play loop. Before the context, which plays on
    // it until playback stops.
    std::unique_ptr<LinkSession> m_link;
    std::unique_ptr<LinkNewsPoster> m_linkNews;
    SequencerLock m_lock;
    EngineContext m_context;
    SequencerState* m_state = nullptr;
    StartRequest m_start;
    // With --jack-transport: the transport's client and what keeps playback on it. The sync goes
    // before the state it plays.
    std::unique_ptr<JackTransport> m_jackTransport;
    std::unique_ptr<JackTransportSync> m_sync;
    // Devices opened for clock alone; closed after playback.
    std::vector<std::uint16_t> m_clockOnly;
    bool m_logFailureSaid = false;
};

HeadlessPlayer::~HeadlessPlayer() {
    m_sync.reset();
    m_jackTransport.reset();
    setClockOut(m_context, ClockOutPorts{}, kMinBpm);
    for (const std::uint16_t h : m_clockOnly) {
        m_midi.closeOutput(h);
    }
    FreeSequencerState(m_midi, m_state);
}

// Device ids are the port-name registry's, as in the desktop program, so a bank plays on the same
// instruments here as there; the built-in synth sounds as the desktop program's settings say.
std::unique_ptr<MidiBackend> makePlayBackend(MidiApi api, const Clock& clock) {
    Profile profile(Profile::defaultPath());
    profile.load();
    return makeMidiBackendWithSynth(api, clock, profile.path().toStdString(),
                                    profile.synthSettings());
}

HeadlessPlayer::HeadlessPlayer(const GlobalOptions& global, const PlayOptions& options)
    : m_global(global), m_options(options), m_backend(makePlayBackend(global.midi, m_clock)),
      m_midi(*m_backend, m_clock), m_context(nullptr, m_midi, m_timer, m_poster, m_lock, m_clock) {
    m_midi.setDevicesLostObserver([](const std::vector<MidiDeviceLoss>& losses) {
        for (const MidiDeviceLoss& loss : losses) {
            std::fprintf(stderr, "kettlewerk play: the MIDI system closed '%s'; playing on\n",
                         loss.name.c_str());
        }
    });
    // The service opens lost devices again by name when they come back, under the handles the
    // bank's ports hold, so the music simply sounds again.
    m_midi.setDevicesBackObserver([](const std::vector<MidiDeviceLoss>& back) {
        std::string names;
        for (const MidiDeviceLoss& device : back) {
            names += (names.empty() ? "'" : ", '") + device.name + "'";
        }
        std::fprintf(stderr, "kettlewerk play: the MIDI system is back; reopened %s\n",
                     names.c_str());
    });
}

int HeadlessPlayer::readBank() {
    const std::string& path = m_options.bankPath;
    const FileReport read = readBankFile(path, &m_state);
    if (!read.ok()) {
        for (const std::string& m : read.messages) {
            std::fprintf(stderr, "kettlewerk play: %s: %s\n", path.c_str(), m.c_str());
        }
        if (!read.detail.empty()) {
            std::fprintf(stderr, "kettlewerk play: %s\n", read.detail.c_str());
        }
        return 1;
    }
    m_context.state = m_state;
    return 0;
}

int HeadlessPlayer::openLog() {
    if (m_global.logPath.empty()) {
        return 0;
    }
    if (!m_log.open(m_global.logPath)) {
        std::fprintf(stderr, "kettlewerk play: cannot write the log '%s'\n",
                     m_global.logPath.c_str());
        return 1;
    }
    m_log.attach(m_midi);
    return 0;
}

// The devices --out names replace the bank's; then the state's devices open as in the desktop
// program. Playing needs at least one open output.
int HeadlessPlayer::openOutputs() {
    SequencerState* state = m_state;
    state->notifyWindow = 1;
    if (!m_options.outs.empty()) {
        for (std::size_t i = 0; i < m_options.outs.size(); ++i) {
            const int device = findOutput(m_midi, m_options.outs[i]);
            if (device < 0) {
                std::fprintf(stderr, "kettlewerk play: no output device '%s' (%s); see --list\n",
                             m_options.outs[i].c_str(), m_midi.apiName().c_str());
                return 1;
            }
            state->outDeviceIds[i] = static_cast<std::int16_t>(device);
        }
        state->outCount = static_cast<std::uint16_t>(m_options.outs.size());
    }
    for (const DeviceFailure& failure :
         openStateDevices(m_midi, m_lock, state, {EngineMidiInput, &m_context})) {
        const std::string text = failureMessage(failure.direction == DeviceDirection::Output
                                                    ? text::kOutputOpenFailed
                                                    : text::kBankInputOpenFailed,
                                                failure);
        std::fprintf(stderr, "kettlewerk play: %s\n", text.c_str());
    }
    int openOutputs = 0;
    for (int i = 0; i < state->outCount && i < kMaxPorts; ++i) {
        m_log.mapHandle(state->outHandles[i], i + 1);
        openOutputs += state->outHandles[i] != 0 ? 1 : 0;
    }
    if (openOutputs == 0) {
        std::fprintf(stderr, "kettlewerk play: %s\n", text::kNoOutput);
        return 1;
    }
    return 0;
}

// The clock ports of --clock-out: an output port gets clock on its own handle, any other device is
// opened for clock alone.
int HeadlessPlayer::chooseClockOut() {
    ClockOutPorts ports;
    for (const std::string& id : m_options.clockOuts) {
        const int device = findOutput(m_midi, id);
        if (device < 0) {
            std::fprintf(stderr, "kettlewerk play: no output device '%s' (%s); see --list\n",
                         id.c_str(), m_midi.apiName().c_str());
            return 1;
        }
        bool isPort = false;
        for (int i = 0; i < m_state->outCount && i < kMaxPorts; ++i) {
            isPort = isPort || m_state->outDeviceIds[i] == device;
        }
        if (isPort) {
            ports.add(device);
            continue;
        }
        std::uint16_t handle = 0;
        if (m_midi.openOutput(device, &handle) != MidiResult::Ok || handle == 0) {
            std::fprintf(stderr, "kettlewerk play: cannot open '%s' for MIDI clock\n",
                         m_midi.outDeviceName(device).c_str());
            return 1;
        }
        m_clockOnly.push_back(handle);
        ports.addOwnHandle(handle);
        m_log.mapHandle(handle, m_state->outCount + static_cast<int>(m_clockOnly.size()));
    }
    setClockOut(m_context, ports, kMinBpm);
    return 0;
}

// The play mode, the first pattern and the tempo: the bank's, unless the options say otherwise.
int HeadlessPlayer::chooseStart() {
    SequencerGuard guard(m_lock);
    SequencerState* state = m_state;
    if (m_options.song || (state->playMode == 0 && !m_options.pattern)) {
        const SongEntry* head = songEntry(state->songHead);
        if (!head && m_options.song) {
            std::fprintf(stderr, "kettlewerk play: %s\n", text::kNoSong);
            return 1;
        }
        state->playMode = head ? 0 : 1;
        if (head) {
            m_start.pattern = head->pattern;
        }
    } else {
        state->playMode = 1;
    }
    if (m_options.pattern) {
        if (*m_options.pattern > state->patternCount) {
            std::fprintf(stderr, "kettlewerk play: the bank has %d patterns\n",
                         state->patternCount);
            return 1;
        }
        m_start.pattern = *m_options.pattern - 1;
    }
    const int stored = state->bpm;
    m_start.bpm =
        m_options.bpm ? *m_options.bpm : (stored >= kMinBpm && stored <= kMaxBpm ? stored : 120);
    m_context.passLimit = m_options.passes ? static_cast<std::uint64_t>(*m_options.passes) : 0;
    return 0;
}

// The JACK transport of --jack-transport, which only a JACK MIDI system has.
int HeadlessPlayer::openJackTransport() {
    if (!m_options.jackTransport) {
        return 0;
    }
    if (m_midi.apiName() != "jack") {
        std::fprintf(stderr, "kettlewerk play: --jack-transport needs the JACK MIDI system "
                             "(--midi=jack)\n");
        return 1;
    }
    m_jackTransport = std::make_unique<JackTransport>(m_clock);
    if (!m_jackTransport->open()) {
        std::fprintf(stderr, "kettlewerk play: cannot reach the JACK server's transport\n");
        return 1;
    }
    return 0;
}

// With --link: joins the session and waits a moment for its peers, so that the first Start lands
// on the bar line of a session that is there rather than on one of our own.
int HeadlessPlayer::joinLink() {
    if (!m_options.link) {
        return 0;
    }
    Profile profile(Profile::defaultPath());
    profile.load();
    m_link = std::make_unique<LinkSession>(m_clock, m_start.bpm);
    m_linkNews = std::make_unique<LinkNewsPoster>(m_poster, 0);
    m_link->setListener(m_linkNews.get());
    m_link->shareStartStop(profile.sync().linkStartStop);
    m_link->join(true);
    // Peers answer within a fraction of a second, a busy machine's a little later.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (m_link->peers() == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Link takes a moment more to measure the peers it found and take their session's timeline,
    // longer on a busy machine.
    if (m_link->peers() > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    SequencerGuard guard(m_lock);
    m_context.sharedTempo = m_link.get();
    if (m_options.bpm) {
        sendTempoToSession(m_context, *m_options.bpm);
    } else {
        m_start.bpm =
            std::clamp(static_cast<int>(std::lround(m_link->sessionTempo())), kMinBpm, kMaxBpm);
        m_state->bpm = static_cast<std::int16_t>(m_start.bpm);
    }
    const std::size_t peers = m_link->peers();
    if (peers == 0) {
        std::fprintf(stderr, "kettlewerk play: no other Link peer yet; the session begins here\n");
    } else {
        std::fprintf(stderr,
                     "kettlewerk play: in a Link session with %zu other peer%s at %.2f BPM\n",
                     peers, peers == 1 ? "" : "s", m_link->sessionTempo());
    }
    return 0;
}

// Playback by itself, or through the JACK transport: a follower waits for the transport to roll,
// a leader starts it.
void HeadlessPlayer::startPlayback() {
    if (!m_sync) {
        startTransport(m_context, m_start);
    } else if (m_sync->role() == JackTransportRole::Lead) {
        m_sync->requestStart();
    }
}

void HeadlessPlayer::stopPlayback() {
    if (!m_sync) {
        stopTransport(m_context);
    } else if (m_sync->role() == JackTransportRole::Lead) {
        m_sync->requestStop();
    }
}

void HeadlessPlayer::sayTransportChanges(const std::vector<PostedMessage>& posted) {
    for (const PostedMessage& m : posted) {
        if (m.message != wm::TransportSync) {
            continue;
        }
        const auto change = static_cast<JackTransportSync::Change>(m.wParam);
        if (change == JackTransportSync::Change::Started) {
            std::fprintf(stderr, "kettlewerk play: the JACK transport rolls; playing\n");
        } else if (change == JackTransportSync::Change::Stopped) {
            std::fprintf(stderr, "kettlewerk play: the JACK transport stopped\n");
        } else if (change == JackTransportSync::Change::StartFailed) {
            std::fprintf(stderr, "kettlewerk play: %s\n", text::kNoTimer);
        }
    }
}

// Starts, then follows the engine until a signal, the time limit, the pass limit or the end of
// the song; external Start and Stop act on the transport as in the desktop program.
int HeadlessPlayer::play() {
    m_timer.beginPeriod(1);
    if (m_jackTransport) {
        m_sync = std::make_unique<JackTransportSync>(m_context, *m_jackTransport,
                                                     *m_options.jackTransport, m_start);
        if (m_sync->role() == JackTransportRole::Lead) {
            if (!m_sync->leading()) {
                std::fprintf(stderr, "kettlewerk play: another program gives the JACK "
                                     "transport its bars; starting it all the same\n");
            }
            m_sync->requestStart();
        } else {
            std::fprintf(stderr, "kettlewerk play: waiting for the JACK transport to roll\n");
        }
    } else {
        const TransportStatus status = startTransport(m_context, m_start);
        if (status != TransportStatus::Ok) {
            std::fprintf(stderr, "kettlewerk play: %s\n",
                         status == TransportStatus::TimerNotCreated ? text::kNoTimer
                                                                    : "cannot start playback");
            m_timer.endPeriod(1);
            return 1;
        }
    }
    using Steady = std::chrono::steady_clock;
    const auto deadline =
        m_options.seconds ? Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                                std::chrono::duration<double>(*m_options.seconds))
                          : Steady::time_point::max();
    bool finished = false;
    while (!g_stopRequested && !finished && Steady::now() < deadline) {
        if (m_log.failed()) {
            sayLogFailure();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        bool inputWaiting = false;
        const std::vector<PostedMessage> posted = m_poster.take();
        TransportRequest transport = TransportRequest::None;
        for (const PostedMessage& m : posted) {
            inputWaiting = inputWaiting || m.message == wm::MidiEvents;
            if (m.message == wm::LinkTempo) {
                followSessionTempo(m_context, static_cast<double>(m.wParam) / 1000.0);
            } else if (m.message == wm::LinkPlaying) {
                transport = sessionTransportRequest(m_context, m.wParam != 0);
            }
        }
        sayTransportChanges(posted);
        {
            SequencerGuard guard(m_lock);
            finished = m_context.playhead.finished;
            if (inputWaiting) {
                const TransportRequest external =
                    externalTransportRequest(*m_state, takeReceivedMidi(m_state).startStop);
                transport = external != TransportRequest::None ? external : transport;
            }
        }
        if (transport == TransportRequest::Stop) {
            stopPlayback();
        } else if (transport == TransportRequest::Start) {
            startPlayback();
        }
    }
    if (m_sync) {
        // A leader stops the transport it started; a follower leaves it to its master.
        if (m_sync->role() == JackTransportRole::Lead) {
            m_sync->requestStop();
        }
        m_sync.reset(); // stops playback if it still runs
    } else {
        stopTransport(m_context);
    }
    m_timer.endPeriod(1);
    return 0;
}

int HeadlessPlayer::finish() {
    std::uint64_t ticks = 0;
    std::uint64_t passes = 0;
    {
        SequencerGuard guard(m_lock);
        ticks = m_context.playhead.ticksPlayed;
        passes = m_context.playhead.passesPlayed;
    }
    std::fprintf(stderr, "kettlewerk play: stopped after %llu ticks, %llu passes\n",
                 static_cast<unsigned long long>(ticks), static_cast<unsigned long long>(passes));
    m_midi.setSendObserver({});
    if (!m_log.close()) {
        sayLogFailure();
        return 1;
    }
    return 0;
}

// A log that cannot be written is said at once, not only at the end: the musician may rely on it
// to know what was played. Playback goes on.
void HeadlessPlayer::sayLogFailure() {
    if (!m_logFailureSaid) {
        std::fprintf(stderr, "kettlewerk play: cannot write the log '%s': %s\n",
                     m_global.logPath.c_str(), m_log.error().c_str());
        m_logFailureSaid = true;
    }
}

// A closed terminal or ssh session (SIGHUP) and a closed pipe on our output (SIGPIPE) end the play
// as Ctrl-C does: by default they would kill the player with notes left sounding on the
// instruments and no MIDI Stop. Writes to a closed pipe then just fail, which we can live with.
void catchStopSignals() {
    g_stopRequested = 0;
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(number, &action, nullptr);
    }
}

int runPlay(const GlobalOptions& global, const std::vector<std::string>& args) {
    PlayOptions options;
    bool done = false;
    if (const int status = parseArgs(args, &options, &done); status != 0 || done) {
        return status;
    }
    HeadlessPlayer player(global, options);
    if (options.list) {
        player.listOutputs();
        return 0;
    }
    for (int (HeadlessPlayer::*step)() :
         {&HeadlessPlayer::readBank, &HeadlessPlayer::openLog, &HeadlessPlayer::openOutputs,
          &HeadlessPlayer::chooseClockOut, &HeadlessPlayer::chooseStart,
          &HeadlessPlayer::openJackTransport, &HeadlessPlayer::joinLink}) {
        if (const int status = (player.*step)(); status != 0) {
            return status;
        }
    }
    catchStopSignals();
    if (const int status = player.play(); status != 0) {
        return status;
    }
    return player.finish();
}

const RegisterCommand kRegisterPlay{{"play", "play a bank without a window", runPlay}};

} // namespace
} // namespace kw
