// A small NSM session manager for tests: an OSC server on the loopback interface that records what
// clients send it and sends them the manager's requests, from its own port as a real manager does.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <lo/lo.h>
#include <optional>
#include <vector>

namespace kw::testing {

struct OscMessage {
    QString path;
    QString types;
    QVariantList args; // strings as QString, integers as int
    QString from;      // the sender's OSC URL
    QString arg(int i) const { return i < args.size() ? args[i].toString() : QString(); }
};

class TestSessionManager {
public:
    TestSessionManager() {
        m_server = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
        if (m_server) {
            lo_server_add_method(m_server, nullptr, nullptr, &TestSessionManager::onMessage, this);
        }
    }
    ~TestSessionManager() {
        if (m_client) {
            lo_address_free(m_client);
        }
        if (m_server) {
            lo_server_free(m_server);
        }
    }
    TestSessionManager(const TestSessionManager&) = delete;
    TestSessionManager& operator=(const TestSessionManager&) = delete;

    bool ok() const { return m_server != nullptr; }
    // NSM_URL for the client; numeric, so that the client's check of the sender has nothing to
    // resolve.
    QString url() const {
        return QStringLiteral("osc.udp://127.0.0.1:%1/").arg(lo_server_get_port(m_server));
    }

    // Takes what has arrived, running the toolkit's events between looks (the client under test
    // may live in this very thread), until a message matching `path` (and, when given, first
    // argument `first`) is there or `timeoutMs` has passed. The message found is removed.
    std::optional<OscMessage> waitFor(const QString& path, const QString& first = QString(),
                                      int timeoutMs = 10000) {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            for (auto it = m_received.begin(); it != m_received.end(); ++it) {
                if (it->path == path && (first.isNull() || it->arg(0) == first)) {
                    OscMessage found = *it;
                    m_received.erase(it);
                    return found;
                }
            }
            if (waited.elapsed() > timeoutMs) {
                return std::nullopt;
            }
            QCoreApplication::processEvents();
            lo_server_recv_noblock(m_server, 5);
        }
    }
    // Runs events and takes messages for `ms`, then says whether any has `path`.
    bool receivedWithin(const QString& path, int ms) { return waitFor(path, {}, ms).has_value(); }
    void forget() { m_received.clear(); }

    // The requests, sent to the client that announced itself last.
    void acceptAnnouncement(const QString& capabilities) {
        lo_send_from(m_client, m_server, LO_TT_IMMEDIATE, "/reply", "ssss", "/nsm/server/announce",
                     "Welcome", "Test Manager", capabilities.toUtf8().constData());
    }
    void refuseAnnouncement() {
        lo_send_from(m_client, m_server, LO_TT_IMMEDIATE, "/error", "sis", "/nsm/server/announce",
                     -2, "Incompatible API");
    }
    void open(const QString& prefix, const QString& clientId) {
        lo_send_from(m_client, m_server, LO_TT_IMMEDIATE, "/nsm/client/open", "sss",
                     prefix.toUtf8().constData(), "Test Session", clientId.toUtf8().constData());
    }
    void request(const char* path) { lo_send_from(m_client, m_server, LO_TT_IMMEDIATE, path, ""); }
    bool knowsClient() const { return m_client != nullptr; }

private:
    static int onMessage(const char* path, const char* types, lo_arg** argv, int argc,
                         lo_message msg, void* self) {
        auto* manager = static_cast<TestSessionManager*>(self);
        OscMessage m;
        m.path = QString::fromUtf8(path);
        m.types = QString::fromLatin1(types);
        for (int i = 0; i < argc; ++i) {
            // The arguments sit at 4-byte boundaries, where an lo_arg may not: read their bytes.
            const void* at = argv[i];
            if (types[i] == 's') {
                m.args.append(QString::fromUtf8(static_cast<const char*>(at)));
            } else if (types[i] == 'i') {
                std::int32_t value = 0;
                std::memcpy(&value, at, sizeof value);
                m.args.append(value);
            } else {
                m.args.append(QVariant());
            }
        }
        lo_address source = lo_message_get_source(msg);
        char* url = lo_address_get_url(source);
        m.from = QString::fromUtf8(url);
        free(url);
        if (m.path == QLatin1String("/nsm/server/announce")) {
            if (manager->m_client) {
                lo_address_free(manager->m_client);
            }
            manager->m_client = lo_address_new_from_url(m.from.toUtf8().constData());
        }
        manager->m_received.push_back(m);
        return 0;
    }

    lo_server m_server = nullptr;
    lo_address m_client = nullptr;
    std::vector<OscMessage> m_received;
};

} // namespace kw::testing
