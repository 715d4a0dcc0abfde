// The desktop program: the Kettlewerk window. It runs when no sub-command is named; a bank named
// on the command line (`kettlewerk BANK.kwk`) is opened at start-up as File, Open would, so it
// becomes the current file that Save writes back to.
//
// Every service is made here, once, and handed on by reference: the MIDI system chosen by --midi,
// the real timer, the window handles, the key state, the message boxes, the one sequencer lock and
// the engine's context, the help window and the profile. The built-in synth's sound output is
// plugged in here too (makeSynthPortFactory), with the settings the profile keeps.
#include "app/CommandRegistry.h"
#include "app/HelpWindow.h"
#include "app/MainFrame.h"
#include "app/MidiDeviceReports.h"
#include "app/NsmClient.h"
#include "app/Profile.h"
#include "app/Screenshot.h"
#include "app/SessionHost.h"
#include "app/SynthOutput.h"
#include "app/ZelbApp.h"
#include "callback/EngineContext.h"
#include "callback/MessageLog.h"
#include "platform/Clock.h"
#include "platform/KeyState.h"
#include "platform/LinkSession.h"
#include "platform/MidiBackends.h"
#include "platform/MidiService.h"
#include "platform/PeriodicTimer.h"
#include "platform/qt/MessageBox.h"
#include "platform/qt/WindowRegistry.h"
#include "sequencer/SequencerLock.h"
#include "synth/SynthSettings.h"

#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kw {

namespace {

// A session manager sends the session to open straight after it accepts the announcement.
constexpr int kNsmOpenWaitMs = 10000;

constexpr const char* kNoDisplay =
    "kettlewerk: no display; `kettlewerk play BANK.kwk` plays without a window\n";

// What the toolkit says while it starts. Without a display it would print its own lines about
// platform plugins and abort the program; we keep its words back until we know whether it came
// up, and if it cannot, say in ours what to do instead and exit with 1.
std::vector<std::pair<QtMsgType, QString>> g_startupMessages;

void startupMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtFatalMsg) {
        std::fputs(kNoDisplay, stderr);
        std::_Exit(1); // the toolkit is half made: nothing of ours needs to be torn down yet
    }
    g_startupMessages.emplace_back(type, text);
}

// True when the platform the toolkit will choose needs a display server and none is named.
bool displayMissing() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool needsServer =
        platform.isEmpty() || platform.startsWith("xcb") || platform.startsWith("wayland");
    return needsServer && qEnvironmentVariableIsEmpty("DISPLAY") &&
           qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The command line's words: an optional `--screenshot FILE` first, then at most one bank. Returns
// the exit status for words it refuses.
std::optional<int> readDesktopArgs(std::vector<std::string> args, QString* screenshot,
                                   std::vector<std::string>* banks) {
    if (args.size() >= 2 && args[0] == "--screenshot") {
        *screenshot = QString::fromLocal8Bit(args[1].c_str());
        args.erase(args.begin(), args.begin() + 2);
    }
    for (const std::string& arg : args) {
        if (arg.rfind("-", 0) == 0) {
            std::fprintf(stderr, "kettlewerk: unknown option '%s'\n", arg.c_str());
            return 2;
        }
    }
    if (args.size() > 1) {
        std::fprintf(stderr, "kettlewerk: one bank at a time, please: '%s' and '%s'\n",
                     args[0].c_str(), args[1].c_str());
        return 2;
    }
    *banks = std::move(args);
    return std::nullopt;
}

// Hands on what the toolkit said while it started, now that it is up.
void replayStartupMessages(QtMessageHandler previous) {
    for (const auto& [type, text] : g_startupMessages) {
        if (previous) {
            previous(type, QMessageLogContext(), text);
        }
    }
    g_startupMessages.clear();
}

// Started by a session manager, the program announces itself and waits for the session's name
// before it makes its MIDI client, which is named after the session's client id so that the
// session's connections find it again. Without NSM_URL nothing of this happens and the result is
// null. In a session the session's bank is opened, so `banks` is cleared.
std::unique_ptr<NsmClient> joinSession(const GlobalOptions& options,
                                       std::vector<std::string>* banks, std::string* clientName) {
    const QString nsmUrl = qEnvironmentVariable("NSM_URL");
    if (nsmUrl.isEmpty()) {
        return nullptr;
    }
    auto nsm = std::make_unique<NsmClient>(
        nsmUrl, QFileInfo(QString::fromLocal8Bit(options.argv[0])).fileName());
    // Said once: whoever is sending would otherwise fill the terminal.
    QObject::connect(nsm.get(), &NsmClient::foreignMessageIgnored, nsm.get(),
                     [warned = false](const QString& from) mutable {
                         if (!warned) {
                             warned = true;
                             std::fprintf(stderr,
                                          "kettlewerk: ignoring OSC messages from %s, which "
                                          "is not the session manager\n",
                                          qPrintable(from));
                         }
                     });
    if (!nsm->announce()) {
        std::fprintf(stderr, "kettlewerk: NSM_URL: %s\n", qPrintable(nsm->error()));
        return nullptr;
    }
    if (const std::optional<NsmOpen> open = nsm->waitForOpen(kNsmOpenWaitMs)) {
        *clientName = open->clientId.toStdString();
    } else {
        // Refused, the program runs on its own; unanswered, it still serves a late open.
        std::fprintf(stderr, "kettlewerk: %s\n", qPrintable(nsm->error()));
        if (nsm->refused()) {
            return nullptr;
        }
    }
    quitOnTerminateSignal();
    if (!banks->empty()) {
        std::fprintf(stderr,
                     "kettlewerk: in a session the session's bank is opened, "
                     "not '%s'\n",
                     (*banks)[0].c_str());
        banks->clear();
    }
    return nsm;
}

// The settings the panel reads from and writes to the profile, and the log's port numbers.
void connectProfile(PanelServices& services, Profile& profile, SynthDeviceBackend& backend,
                    const Clock& clock, MessageLog& log) {
    // Export Audio sounds as the built-in synth is set up.
    services.synthSettings = [&profile] { return profile.synthSettings(); };
    // New synth settings from the set-up dialog are kept at once and give the next opening of the
    // synth its new factory; the dialog then opens its devices again, the synth with them.
    services.synth.get = [&profile] { return profile.synthSettings(); };
    services.synth.set = [&profile, &backend, &clock](const SynthSettings& settings) {
        profile.setSynthSettings(settings);
        profile.save();
        backend.setFactory(makeSynthPortFactory(backend, clock, settings));
    };
    services.sync = [&profile] { return profile.sync(); };
    services.syncChanged = [&profile](const SyncSettings& sync) {
        profile.setSync(sync);
        profile.save();
    };
    services.portsChanged = [&log](const SequencerState& state) {
        for (int i = 0; i < kMaxPorts; ++i) {
            if (i < state.outCount && state.outHandles[i] != 0) {
                log.mapHandle(state.outHandles[i], i + 1);
            }
        }
    };
}

// What the window's run needs besides the panel's services.
struct WindowRun {
    HelpWindow& help;
    Profile& profile;
    std::vector<std::string> banks;
    QString screenshot;
    std::unique_ptr<NsmClient> nsm;
    // The Link session, whose news the panel hears while the window runs.
    LinkSession* link = nullptr;
};

// Makes the window, opens the bank named on the command line, joins the session and runs the
// event loop. Returns the loop's exit status, or 1 when the window could not be made.
int runWindow(const PanelServices& services, WindowRun run) {
    int status = 1;
    CZelbApp app(services, run.help, run.profile);
    if (app.InitInstance()) {
        CZelbView* view = app.view();
        // The session's tempo and transport reach the panel as posted messages.
        LinkNewsPoster linkNews(services.windows, view->windowHandle16());
        if (run.link) {
            run.link->setListener(&linkNews);
        }
        // A device the MIDI system took away (its JACK server stopped, its synth quit) is closed
        // by the service and opened again when it comes back; the user hears of both.
        MidiDeviceReports deviceReports(services.midi, services.messages);
        if (!run.banks.empty()) {
            // As Open does, once the window is up, so that its messages have a window to stand
            // on. The path is made absolute so that Save writes back to this very file.
            const QString bank =
                QFileInfo(QString::fromLocal8Bit(run.banks[0].c_str())).absoluteFilePath();
            QTimer::singleShot(0, view, [view, bank] { view->OpenBankFile(bank); });
        }
        if (!run.screenshot.isEmpty()) {
            takeScreenshotWhenShown(app.mainFrame(), run.screenshot);
        }
        std::unique_ptr<SessionHost> session;
        auto& nsm = run.nsm;
        if (nsm) {
            session = std::make_unique<SessionHost>(app, *nsm, services.lock);
            // The manager shows and hides the window; it stays in the session until the manager
            // ends it.
            QApplication::setQuitOnLastWindowClosed(
                !nsm->managerHas(QStringLiteral(":optional-gui:")));
            QTimer::singleShot(0, nsm.get(), [&nsm, &session] { nsm->serve(session->host()); });
        }
        status = QApplication::exec();
        if (run.link) {
            run.link->setListener(nullptr);
        }
        nsm.reset(); // it calls on the session host, which goes next
    }
    app.ExitInstance();
    return status;
}

int runDesktop(const GlobalOptions& options, const std::vector<std::string>& args) {
    QString screenshot;
    std::vector<std::string> banks;
    if (const std::optional<int> refused = readDesktopArgs(args, &screenshot, &banks)) {
        return *refused;
    }
    if (displayMissing()) {
        std::fputs(kNoDisplay, stderr);
        return 1;
    }
    int argc = options.argc;
    const QtMessageHandler previous = qInstallMessageHandler(startupMessageHandler);
    QApplication application(argc, options.argv);
    qInstallMessageHandler(previous);
    replayStartupMessages(previous);
    QApplication::setApplicationName(QStringLiteral("Kettlewerk"));
    // Desktops that match windows to their menu entries by name (Wayland) find the icon by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kettlewerk.kettlewerk"));

    std::string clientName = "Kettlewerk";
    std::unique_ptr<NsmClient> nsm =
        screenshot.isEmpty() ? joinSession(options, &banks, &clientName) : nullptr;

    SteadyClock clock;
    Profile profile(Profile::defaultPath());
    profile.load();
    std::unique_ptr<SynthDeviceBackend> backend = makeMidiBackendWithSynth(
        options.midi, clock, profile.path().toStdString(), profile.synthSettings(), clientName);
    MidiService midi(*backend, clock);
    MessageLog log;
    if (!options.logPath.empty()) {
        if (!log.open(options.logPath)) {
            std::fprintf(stderr, "kettlewerk: cannot write the log file '%s'\n",
                         options.logPath.c_str());
            return 1;
        }
        log.attach(midi);
    }
    PeriodicTimer timer;
    WindowRegistry windows;
    KeyState keys;
    QtMessageBoxService shownMessages;
    PrintedMessageBoxService printedMessages;
    MessageBoxService& messages =
        screenshot.isEmpty() ? static_cast<MessageBoxService&>(shownMessages) : printedMessages;
    SequencerLock lock;
    // The Link session: joined, and Start and Stop shared, as the profile says (the panel applies
    // the settings); it begins at the tempo of a new bank when it is the first peer.
    LinkSession link(clock, 120.0);
    EngineContext engine(nullptr, midi, timer, windows, lock, clock);
    engine.sharedTempo = &link;
    HelpWindow help;

    PanelServices services{midi, timer, windows, keys, messages, help, lock, engine, nullptr, {}};
    connectProfile(services, profile, *backend, clock, log);
    int status = runWindow(
        services, WindowRun{help, profile, std::move(banks), screenshot, std::move(nsm), &link});
    if (log.isOpen()) {
        midi.setSendObserver({});
        if (!log.close()) {
            std::fprintf(stderr, "kettlewerk: cannot write the log file '%s': %s\n",
                         options.logPath.c_str(), log.error().c_str());
            status = status == 0 ? 1 : status;
        }
    }
    return status;
}

const RegisterCommand kDesktop{{"", "the Kettlewerk window", runDesktop}};

} // namespace
} // namespace kw
