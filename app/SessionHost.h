// What the program does when an NSM session manager asks (NsmClient::Host): the bank lives in the
// session as "<path prefix>.kwk", opened from there and saved there; "modified" is the document's;
// the main window is what the manager shows and hides. With a manager that can show the window
// again, closing the window hides it, as NSM clients do, rather than leave the session.
//
// Window thread only.
#pragma once

#include "app/NsmClient.h"

#include <QObject>
#include <QString>

namespace kw {

class CZelbApp;
class SequencerLock;

class SessionHost final : public QObject {
    Q_OBJECT
public:
    // All three must outlive the host.
    SessionHost(CZelbApp& app, NsmClient& client, SequencerLock& lock);
    ~SessionHost() override;

    NsmClient::Host host();
    // The bank file of a session: the prefix with the bank extension.
    static QString bankPath(const NsmOpen& open);
    const QString& sessionBank() const { return m_bank; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    NsmResult open(const NsmOpen& open);
    NsmResult save();
    NsmResult write(const char* failureText);

    CZelbApp& m_app;
    NsmClient& m_client;
    SequencerLock& m_lock;
    QString m_bank;
};

} // namespace kw
