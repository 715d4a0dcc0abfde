/*
 * Speaks the client's side of the session protocol over one UDP port, first by waiting for answers
 * and later from the event loop. The calls go in the order announce(), waitForOpen(), serve(): the
 * first makes the port, the second reads until an open is kept or the manager refuses, the third
 * takes the host's functions and carries out what was kept. In both phases receive() drains the
 * socket, onMessage() drops what is not from the manager, and handle() acts on the rest, with
 * m_serving deciding whether a request can be carried out yet. A separate part turns SIGTERM into
 * an orderly end of the event loop through a pipe.
 */
#include "app/NsmClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <cassert>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <lo/lo.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kw {

namespace {

constexpr const char* kApplicationName = "Kettlewerk";
constexpr int kApiMajor = 1;
constexpr int kApiMinor = 2;

// An IPv4 peer seen through an IPv6 socket is "::ffff:127.0.0.1"; the manager's address may be
// spelled either way.
QString plainHost(const QString& host) {
    static const QString mapped = QStringLiteral("::ffff:");
    // The dot tells the dotted spelling from a hexadecimal one such as ::ffff:7f00:1, which is
    // returned unchanged.
    if (host.startsWith(mapped, Qt::CaseInsensitive) && host.contains(QLatin1Char('.'))) {
        return host.mid(mapped.size());
    }
    return host;
}

// Every numeric address `host` stands for.
QStringList numericAddresses(const QByteArray& host, const QByteArray& port) {
    QStringList out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps the resolver from listing each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // An unknown host gives an empty list, which announce() reports as an error.
    if (::getaddrinfo(host.constData(), port.constData(), &hints, &found) != 0) {
        return out;
    }
    for (addrinfo* a = found; a; a = a->ai_next) {
        char text[NI_MAXHOST];
        if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0,
                          NI_NUMERICHOST) == 0) {
            out.append(plainHost(QString::fromLatin1(text)));
        }
    }
    ::freeaddrinfo(found);
    out.removeDuplicates();
    return out;
}

QString argString(const QString& types, void** argv, int i) {
    // The type string has one letter per argument, so this check keeps argv from being read past
    // its end or a number from being read as text. A reply that is too short thus yields empty
    // strings.
    if (i >= types.size() || types[i] != QLatin1Char('s')) {
        return {};
    }
    // liblo's arguments sit in the packet at 4-byte boundaries, where an lo_arg (which holds
    // 8-byte members) may not be: a string is read as the characters it is.
    return QString::fromUtf8(static_cast<const char*>(argv[i]));
}

// liblo reports a malformed packet through this; a stray packet is no reason to print anything.
void ignoreOscError(int, const char*, const char*) {}

} // namespace

struct NsmClient::Osc {
    lo_server server = nullptr;
    lo_address manager = nullptr;
    // Adapts liblo's handler signature to onMessage(), which takes plain void pointers so that the
    // header needs no liblo types.
    static int dispatch(const char* path, const char* types, lo_arg** argv, int argc,
                        lo_message msg, void* self) {
        return NsmClient::onMessage(path, types, reinterpret_cast<void**>(argv), argc, msg, self);
    }
    ~Osc() {
        if (manager) {
            lo_address_free(manager);
        }
        if (server) {
            lo_server_free(server);
        }
    }
};

NsmClient::NsmClient(QString managerUrl, QString executable)
    : m_url(std::move(managerUrl)), m_executable(std::move(executable)),
      m_osc(std::make_unique<Osc>()) {}

NsmClient::~NsmClient() {
    // The notifier watches the server's socket: it goes first.
    m_notifier.reset();
}

bool NsmClient::managerHas(const QString& capability) const {
    return m_managerCapabilities.contains(capability);
}

// Each step needs the one before: the address gives the host and port that later messages are
// checked against, and the server must exist before anything is sent from it. True does not mean
// that the manager has answered; waitForOpen() finds that out.
bool NsmClient::announce() {
    assert(QThread::currentThread() == thread());
    // Managers speak UDP; liblo would print its own complaint about anything else.
    if (m_url.startsWith(QLatin1String("osc.udp://"))) {
        m_osc->manager = lo_address_new_from_url(m_url.toUtf8().constData());
    }
    if (!m_osc->manager) {
        m_error = QStringLiteral("'%1' is not the OSC address of a session manager").arg(m_url);
        return false;
    }
    const QByteArray host = lo_address_get_hostname(m_osc->manager);
    m_managerPort = QString::fromLatin1(lo_address_get_port(m_osc->manager));
    // A host name can stand for several addresses, and the manager may answer from any of them, so
    // all are kept.
    m_managerHosts = numericAddresses(host, m_managerPort.toLatin1());
    if (m_managerHosts.isEmpty()) {
        m_error = QStringLiteral("the session manager's host '%1' is not known")
                      .arg(QString::fromLatin1(host));
        return false;
    }
    // With no port given, liblo picks a free one.
    m_osc->server = lo_server_new_with_proto(nullptr, LO_UDP, ignoreOscError);
    if (!m_osc->server) {
        m_error = QStringLiteral("no OSC port could be opened to talk to the session manager");
        return false;
    }
    // A null path and null types match every message, so the sorting is left to handle().
    lo_server_add_method(m_osc->server, nullptr, nullptr, &Osc::dispatch, this);
    const QByteArray executable = m_executable.toUtf8();
    // Sent from the server's own socket, so that the manager's answers come back to the port that
    // is being read.
    lo_send_from(m_osc->manager, m_osc->server, LO_TT_IMMEDIATE, "/nsm/server/announce", "sssiii",
                 kApplicationName, kCapabilities, executable.constData(), kApiMajor, kApiMinor,
                 static_cast<int>(::getpid()));
    return true;
}

std::optional<NsmOpen> NsmClient::waitForOpen(int timeoutMs) {
    assert(QThread::currentThread() == thread());
    if (!m_osc->server) {
        return std::nullopt;
    }
    QElapsedTimer waited;
    waited.start();
    // Both flags are set by handle(), called from within receive(). A refusal ends the loop with
    // no open kept, so the result is empty and m_error holds the manager's text.
    while (!m_pendingOpen && !m_refused) {
        // The time left is worked out anew each round, so that other messages cannot stretch the
        // wait. With 5000 ms allowed and the reply handled after 1200, the next wait is at most
        // 3800.
        const qint64 left = timeoutMs - waited.elapsed();
        if (left <= 0) {
            m_error = m_announced ? QStringLiteral("the session manager named no session to open")
                                  : QStringLiteral("the session manager did not answer");
            return std::nullopt;
        }
        receive(static_cast<int>(left));
    }
    return m_pendingOpen;
}

void NsmClient::serve(Host host) {
    assert(QThread::currentThread() == thread());
    // A second call changes nothing: the first host stays in use.
    if (!m_osc->server || m_serving) {
        return;
    }
    m_host = std::move(host);
    // Set before the kept open is carried out, since reportModified() and reportWindow() send
    // nothing until then.
    m_serving = true;
    // Messages that waitForOpen() left in the socket make it readable, so the notifier fires for
    // them once the event loop runs.
    m_notifier = std::make_unique<QSocketNotifier>(lo_server_get_socket_fd(m_osc->server),
                                                   QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { receive(0); });
    m_dirtyPoll = std::make_unique<QTimer>();
    connect(m_dirtyPoll.get(), &QTimer::timeout, this, &NsmClient::reportModified);
    m_dirtyPoll->start(kDirtyPollMs);
    if (m_pendingOpen) {
        const NsmOpen open = *m_pendingOpen;
        // Cleared first, so that the kept open is carried out only once.
        m_pendingOpen.reset();
        openSession(open);
    }
    reportWindow();
}

void NsmClient::windowVisibilityChanged() {
    reportWindow();
}

void NsmClient::receive(int timeoutMs) {
    // Everything waiting is handled, the first message waited for up to `timeoutMs`.
    int wait = timeoutMs;
    while (lo_server_recv_noblock(m_osc->server, wait) > 0) {
        wait = 0;
        // Stopping at the open leaves a save sent right behind it in the socket, to be carried out
        // later. Read now, it would be refused as coming too early.
        if (m_pendingOpen && !m_serving) {
            return; // the rest waits for serve()
        }
    }
}

// liblo takes a plain function, so the client comes back through the pointer given to announce()'s
// method registration. The sender is checked before any content is looked at.
int NsmClient::onMessage(const char* path, const char* types, void** argv, int, void* msg,
                         void* self) {
    auto* client = static_cast<NsmClient*>(self);
    if (!client->fromManager(msg)) {
        lo_address source = lo_message_get_source(static_cast<lo_message>(msg));
        emit client->foreignMessageIgnored(
            source
                ? QStringLiteral("%1:%2").arg(QString::fromLatin1(lo_address_get_hostname(source)),
                                              QString::fromLatin1(lo_address_get_port(source)))
                : QString());
        return 0;
    }
    client->handle(QString::fromUtf8(path), QString::fromLatin1(types ? types : ""), argv, msg);
    return 0;
}

bool NsmClient::fromManager(void* msg) const {
    lo_address source = lo_message_get_source(static_cast<lo_message>(msg));
    if (!source) {
        return false;
    }
    const char* host = lo_address_get_hostname(source);
    const char* port = lo_address_get_port(source);
    return host && port && QString::fromLatin1(port) == m_managerPort &&
           m_managerHosts.contains(plainHost(QString::fromLatin1(host)));
}

void NsmClient::handle(const QString& path, const QString& types, void** argv, void*) {
    if (path == QLatin1String("/reply") || path == QLatin1String("/error")) {
        // The first argument names the request being answered; answers to anything but the
        // announcement are dropped.
        if (argString(types, argv, 0) != QLatin1String("/nsm/server/announce")) {
            return;
        }
        if (path == QLatin1String("/reply")) {
            m_announced = true;
            m_managerName = argString(types, argv, 2);
            m_managerCapabilities = argString(types, argv, 3);
            // When the answer comes only after serve() has begun, the window report made there was
            // skipped for want of the capabilities, so it is made now.
            if (m_serving) {
                reportWindow();
            }
        } else {
            m_refused = true;
            m_error = QStringLiteral("the session manager refused the program: %1")
                          .arg(argString(types, argv, 2));
        }
        return;
    }
    // Exactly three strings are required; an open with other arguments gets no answer.
    if (path == QLatin1String("/nsm/client/open") && types == QLatin1String("sss")) {
        const NsmOpen open{argString(types, argv, 0), argString(types, argv, 1),
                           argString(types, argv, 2)};
        if (m_serving) {
            openSession(open);
        } else {
            m_pendingOpen = open;
        }
    } else if (path == QLatin1String("/nsm/client/save")) {
        if (m_serving) {
            saveSession();
        } else {
            // Before serve() there are no host functions to call, so the manager is told to try
            // later rather than left without an answer.
            refuse("/nsm/client/save", NsmError::NotNow, QStringLiteral("Not open yet"));
        }
    } else if (path == QLatin1String("/nsm/client/show_optional_gui") && m_serving) {
        showWindow(true);
    } else if (path == QLatin1String("/nsm/client/hide_optional_gui") && m_serving) {
        showWindow(false);
    }
}

void NsmClient::openSession(const NsmOpen& open) {
    // The prefix is where the manager keeps this client's part of the session; anything but an
    // absolute path would be resolved against wherever the program happened to start.
    if (!QDir::isAbsolutePath(open.pathPrefix) || open.clientId.isEmpty()) {
        refuse("/nsm/client/open", NsmError::BadProject,
               QStringLiteral("No absolute path and client id to open"));
        return;
    }
    const NsmResult result = m_host.open(open);
    if (result.ok) {
        reply("/nsm/client/open", result.message);
    } else {
        refuse("/nsm/client/open", result.code, result.message);
    }
    // Forgetting the last report makes the next line send the state even if it is unchanged: a
    // clean bank replaced by another clean one is reported clean again. This happens after a
    // failed open too.
    m_reportedModified.reset();
    reportModified();
}

void NsmClient::saveSession() {
    const NsmResult result = m_host.save();
    if (result.ok) {
        reply("/nsm/client/save", result.message);
    } else {
        refuse("/nsm/client/save", result.code, result.message);
    }
    // Reports the new state at once instead of at the next poll, up to 500 ms later.
    reportModified();
}

void NsmClient::showWindow(bool shown) {
    m_host.showWindow(shown);
    // What is reported is the state the host gives afterwards, not the one that was asked for.
    reportWindow();
}

void NsmClient::reportWindow() {
    // The colons are part of the search, so that only the whole capability name matches.
    if (m_serving && managerHas(QStringLiteral(":optional-gui:"))) {
        send(m_host.windowShown() ? "/nsm/client/gui_is_shown" : "/nsm/client/gui_is_hidden");
    }
}

void NsmClient::reportModified() {
    if (!m_serving) {
        return;
    }
    const bool modified = m_host.isModified();
    // An empty optional differs from both true and false, so the first look always sends. After
    // that only a change does, and the poll stays silent in between.
    if (m_reportedModified != modified) {
        m_reportedModified = modified;
        send(modified ? "/nsm/client/is_dirty" : "/nsm/client/is_clean");
    }
}

void NsmClient::reply(const char* request, const QString& message) {
    lo_send_from(m_osc->manager, m_osc->server, LO_TT_IMMEDIATE, "/reply", "ss", request,
                 message.toUtf8().constData());
}

void NsmClient::refuse(const char* request, NsmError code, const QString& message) {
    // The code goes out as the enum's own number, so NotNow is sent as -8. The UTF-8 copy of the
    // text lives until the call returns.
    lo_send_from(m_osc->manager, m_osc->server, LO_TT_IMMEDIATE, "/error", "sis", request,
                 static_cast<int>(code), message.toUtf8().constData());
}

void NsmClient::send(const char* path) {
    lo_send_from(m_osc->manager, m_osc->server, LO_TT_IMMEDIATE, path, "");
}

namespace {

// Carries the signal from the handler to the event loop; -1 means not made yet.
int g_terminatePipe[2] = {-1, -1};

void onTerminateSignal(int) {
    const char byte = 1;
    // Nothing but write() is safe in a signal handler; the window thread does the rest.
    [[maybe_unused]] const ssize_t written = ::write(g_terminatePipe[1], &byte, 1);
}

} // namespace

void quitOnTerminateSignal() {
    // The first test makes a repeated call do nothing. Both ends are non-blocking: the handler can
    // never hang on a full pipe, and the read loop below ends once the pipe is empty. If no pipe
    // can be made, SIGTERM keeps the action it had.
    if (g_terminatePipe[0] >= 0 || ::pipe2(g_terminatePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(g_terminatePipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char byte = 0;
        // Emptied completely, since a byte left behind would make the notifier fire again.
        while (::read(g_terminatePipe[0], &byte, 1) > 0) {
        }
        // exit() rather than quit(): quit() first asks every window to close, and a window that
        // hides instead of closing would refuse.
        QCoreApplication::exit(0);
    });
    // The handler is installed last, when the pipe it writes to and the notifier that reads it are
    // in place.
    struct sigaction action {};
    action.sa_handler = onTerminateSignal;
    sigemptyset(&action.sa_mask);
    // System calls that can be restarted resume after the signal instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}

} // namespace kw
