/*
 * Carries out a session manager's requests on the program's own view and main window. host() hands
 * the client a set of callbacks; open() either loads the session's existing bank or writes the
 * current one as a new file, and save() writes it again later. m_bank links them: it names the
 * session's file, and while it is empty save() refuses. An event filter on the main window turns
 * closing into hiding when the manager can show the window again.
 */
#include "app/SessionHost.h"

#include "app/MainFrame.h"
#include "app/ZelbApp.h"
#include "files/BankFile.h"
#include "sequencer/SequencerLock.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>

namespace kw {

namespace {

// Picks the most specific text the report has: its detail, else its first message, else "failed",
// with the reason added after a colon when there is one.
QString explain(const FileReport& report) {
    QString text = QString::fromStdString(
        report.detail.empty()
            ? (report.messages.empty() ? std::string("failed") : report.messages[0])
            : report.detail);
    if (!report.reason.empty()) {
        text += QStringLiteral(": ") + QString::fromStdString(report.reason);
    }
    return text;
}

} // namespace

SessionHost::SessionHost(CZelbApp& app, NsmClient& client, SequencerLock& lock)
    : m_app(app), m_client(client), m_lock(lock) {
    if (m_app.mainFrame()) {
        m_app.mainFrame()->installEventFilter(this);
    }
}

SessionHost::~SessionHost() {
    // The frame may already be gone at this point, so it is asked for again rather than remembered
    // from the constructor.
    if (m_app.mainFrame()) {
        m_app.mainFrame()->removeEventFilter(this);
    }
}

QString SessionHost::bankPath(const NsmOpen& open) {
    return open.pathPrefix + QStringLiteral(".kwk");
}

NsmClient::Host SessionHost::host() {
    NsmClient::Host h;
    // The callbacks capture `this`, so they must not be called once this object is destroyed.
    h.open = [this](const NsmOpen& o) { return open(o); };
    h.save = [this] { return save(); };
    h.isModified = [this] { return m_app.IsModified(); };
    h.showWindow = [this](bool shown) {
        CMainFrame* frame = m_app.mainFrame();
        if (!frame) {
            return;
        }
        frame->setVisible(shown);
        if (shown) {
            frame->raise();
            frame->activateWindow();
        }
    };
    h.windowShown = [this] { return m_app.mainFrame() && m_app.mainFrame()->isVisible(); };
    return h;
}

bool SessionHost::eventFilter(QObject* watched, QEvent* event) {
    // Without the manager's ability to show the window again, the close event goes through as
    // usual; hiding would leave the user no way back to it.
    if (watched == m_app.mainFrame() && event->type() == QEvent::Close &&
        m_client.managerHas(QStringLiteral(":optional-gui:"))) {
        event->ignore();
        m_app.mainFrame()->hide();
        m_client.windowVisibilityChanged();
        // True keeps the event from the frame, so its own close handling does not run.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

NsmResult SessionHost::open(const NsmOpen& request) {
    CZelbView* view = m_app.view();
    if (!view || !view->seqState()) {
        return {false, NsmError::General, QStringLiteral("The program has no bank to open into")};
    }
    const QString path = bankPath(request);
    // The session's bank is read and checked before the panel opens it, so that a damaged file
    // is the manager's error to show rather than a message box nobody may be looking at.
    if (QFileInfo::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return {false, NsmError::BadProject,
                    QStringLiteral("Cannot read %1: %2").arg(path, file.errorString())};
        }
        const QByteArray bytes = file.readAll();
        BankSnapshot checked;
        // The span only points into `bytes`, which has to live until the decoding is done.
        // `checked` is then dropped: the view reads the file itself.
        const FileReport report = decodeBank(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size()),
            &checked);
        if (!report.ok()) {
            return {false, NsmError::BadProject,
                    QStringLiteral("%1: %2").arg(path, explain(report))};
        }
        view->StopPlayback();
        if (!view->OpenBankFile(path)) {
            return {false, NsmError::BadProject, QStringLiteral("Cannot open %1").arg(path)};
        }
        // Set only after the view has opened the file, so a failed open leaves save() with the
        // bank it had before.
        m_bank = path;
        return {true, NsmError::General, QStringLiteral("Opened %1").arg(path)};
    }
    // A new client of the session: the bank it has is the session's, written at once so that the
    // session holds it from the start.
    m_bank = path;
    view->setFilePath(path);
    NsmResult created = write("Cannot create");
    if (created.ok) {
        created.message = QStringLiteral("Created %1").arg(path);
    } else {
        // write() reports a general error; here the manager is told that creating the session's
        // file failed.
        created.code = NsmError::CreateFailed;
        // No file came of it, so a later save() answers that no session is open.
        m_bank.clear();
    }
    return created;
}

NsmResult SessionHost::save() {
    if (m_bank.isEmpty()) {
        return {false, NsmError::NoSessionOpen, QStringLiteral("No session is open")};
    }
    return write("Cannot save");
}

// Shared by open() and save(), which differ only in how the failure message begins. It expects
// m_bank to be set.
NsmResult SessionHost::write(const char* failureText) {
    CZelbView* view = m_app.view();
    if (!view || !view->seqState()) {
        return {false, NsmError::General, QStringLiteral("The program has no bank to save")};
    }
    const BankSnapshot bank = view->snapshotForSaving();
    const FileReport report = writeBankFile(bank, QFile::encodeName(m_bank).toStdString());
    if (!report.ok()) {
        return {
            false, NsmError::General,
            QStringLiteral("%1 %2: %3").arg(QLatin1String(failureText), m_bank, explain(report))};
    }
    // As the File menu's Save does: the document counts the bank as saved.
    view->bankSaved(m_bank);
    return {true, NsmError::General, QStringLiteral("Saved %1").arg(m_bank)};
}

} // namespace kw
