// The program as a client of an NSM session manager (New Session Manager, RaySession, Agordejo),
// which starts it with NSM_URL set to the manager's OSC address. The manager decides where the
// bank lives and when it is saved; the program announces itself, opens and saves on command,
// reports whether it holds unsaved changes, shows and hides its window on request, and names its
// MIDI client after the session's client id so that the session's connections find it again.
//
// The protocol over UDP:
//   us      /nsm/server/announce  s:name s:capabilities s:executable i:1 i:2 i:pid
//   manager /reply "/nsm/server/announce" s:message s:manager-name s:manager-capabilities
//   manager /nsm/client/open s:path-prefix s:display-name s:client-id
//   us      /reply "/nsm/client/open" s:message        or /error "/nsm/client/open" i:code s:text
//   manager /nsm/client/save
//   us      /reply "/nsm/client/save" s:message        or /error "/nsm/client/save" i:code s:text
//   us      /nsm/client/is_dirty, /nsm/client/is_clean
//   manager /nsm/client/show_optional_gui, /nsm/client/hide_optional_gui
//   us      /nsm/client/gui_is_shown, /nsm/client/gui_is_hidden
//   manager SIGTERM to end the program (without saving)
//
// Messages are taken only from the manager's own address and port: anything else on the network
// could otherwise make the program write its bank wherever it liked. The path the manager sends is
// used as a file name and nothing else.
//
// Window thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;
class QTimer;

namespace kw {

// The NSM error codes the program answers with.
enum class NsmError {
    General = -1,
    NoSuchFile = -5,
    NoSessionOpen = -6,
    NotNow = -8,
    BadProject = -9,
    CreateFailed = -10,
};

// What the manager asks the program to do, and what became of it.
struct NsmResult {
    bool ok = true;
    NsmError code = NsmError::General;
    QString message; // said to the manager: what was done, or what went wrong
};

struct NsmOpen {
    QString pathPrefix; // absolute; the program adds its own extension
    QString displayName;
    QString clientId; // unique in the session: the name for the MIDI client
};

class NsmClient final : public QObject {
    Q_OBJECT
public:
    // What the program does for the manager. Each is called on the window thread.
    struct Host {
        std::function<NsmResult(const NsmOpen&)> open;
        std::function<NsmResult()> save;
        std::function<bool()> isModified;
        std::function<void(bool shown)> showWindow;
        std::function<bool()> windowShown;
    };

    // `managerUrl` is NSM_URL's value; `executable` the name the manager started us by.
    NsmClient(QString managerUrl, QString executable);
    ~NsmClient() override;
    NsmClient(const NsmClient&) = delete;
    NsmClient& operator=(const NsmClient&) = delete;

    // Makes the program's OSC port and sends the announcement. False (with `error()` saying why)
    // when the address is no OSC URL or no port could be made.
    bool announce();
    // Waits up to `timeoutMs` for the manager to accept the announcement and name the session to
    // open, which it sends straight after. The open is kept for answerOpen(), so that the MIDI
    // client can be made under the session's name before the bank is opened. Empty on refusal,
    // silence or timeout (`error()` says which).
    std::optional<NsmOpen> waitForOpen(int timeoutMs);

    // From now on messages are handled as they arrive, through `host`; an open kept by
    // waitForOpen() is carried out and answered first.
    void serve(Host host);
    // The window was shown or hidden other than on the manager's request.
    void windowVisibilityChanged();

    QString error() const { return m_error; }
    // The manager answered the announcement with an error: the program is no client of it.
    bool refused() const { return m_refused; }
    QString managerName() const { return m_managerName; }
    bool managerHas(const QString& capability) const;

    // How often the bank is looked at for changes to report: each look holds the sequencer lock
    // for a copy of the bank (under 0.1 ms for a full one); a mark half a second late loses
    // nothing.
    static constexpr int kDirtyPollMs = 500;
    static constexpr const char* kCapabilities = ":dirty:optional-gui:";

signals:
    // An OSC message came from somewhere other than the manager and was ignored.
    void foreignMessageIgnored(const QString& from);

private:
    struct Osc;
    static int onMessage(const char* path, const char* types, void** argv, int argc, void* msg,
                         void* self);
    void handle(const QString& path, const QString& types, void** argv, void* msg);
    bool fromManager(void* msg) const;
    void receive(int timeoutMs);
    void openSession(const NsmOpen& open);
    void saveSession();
    void showWindow(bool shown);
    void reportWindow();
    void reportModified();
    void reply(const char* request, const QString& message);
    void refuse(const char* request, NsmError code, const QString& message);
    void send(const char* path);

    QString m_url;
    QString m_executable;
    std::unique_ptr<Osc> m_osc;
    QStringList m_managerHosts; // the manager's numeric addresses
    QString m_managerPort;
    QString m_error;
    QString m_managerName;
    QString m_managerCapabilities;
    bool m_announced = false;
    bool m_refused = false;
    std::optional<NsmOpen> m_pendingOpen;
    Host m_host;
    bool m_serving = false;
    std::optional<bool> m_reportedModified;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<QTimer> m_dirtyPoll;
};

// The NSM way to end a client is SIGTERM: it quits the event loop as File, Exit would, so that
// devices are closed and no note is left hanging. Installed once, for the program's lifetime.
void quitOnTerminateSignal();

} // namespace kw
