// The main panel's File menu: New, Open, Save and Save As on the pattern-bank file, and the MIDI
// file export, which a save under a ".mid" name also chooses. Exporting never changes which bank
// file is current: the bank is still to be saved afterwards, and the next Save writes the bank.
#include "callback/Engine.h"
#include "files/BankFile.h"
#include "files/MidiFile.h"
#include "grid/StepIndicator.h"
#include "grid/TrackGrid.h"
#include "panel/ZelbView.h"
#include "platform/qt/MessageBox.h"
#include "resources/Strings.h"
#include "sequencer/DeviceSetup.h"
#include "sequencer/SequencerState.h"
#include "widgets/ThreeDControls.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cassert>
#include <cstdio>

namespace kw {

namespace {

constexpr const char* kBankExtension = "kwk";
constexpr const char* kBankWildcard = "*.kwk";

std::string localPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// The names users type here end in ".mid" as often as in ".MID", and both mean a MIDI file, so
// the test ignores case.
bool savesMidiFile(const QString& path) {
    return isMidiFilePath(localPath(path.toUpper()));
}

// A failure that ends a file command is the framework's "Command failed." with the stop icon;
// the program's own refusals are plain messages.
MessageIcon iconFor(const FileReport& report) {
    return report.status == FileStatus::CommandFailed ? MessageIcon::Stop : MessageIcon::None;
}

} // namespace

FileDialogService& CZelbView::fileDialogs() {
    return m_services.fileDialogs ? *m_services.fileDialogs : m_qtFileDialogs;
}

void CZelbView::OpenBank() {
    assert(QThread::currentThread() == thread());
    if (!m_seqState) {
        return;
    }
    int playing = 0;
    {
        SequencerGuard guard(m_services.lock);
        playing = m_seqState->playing;
    }
    if (playing != 0) {
        showMessage(text::kOpenWhilePlaying);
        return;
    }
    FileDialogRequest request;
    request.form = FileDialogRequest::Form::Open;
    request.defaultExtension = QString::fromLatin1(kBankExtension);
    request.initialName = QString::fromLatin1(kBankWildcard);
    if (!m_filePath.isEmpty()) {
        request.directory = QFileInfo(m_filePath).absolutePath();
    }
    const std::optional<QString> path = fileDialogs().ask(this, request);
    if (!path) {
        return;
    }
    OpenBankFile(*path);
}

bool CZelbView::OpenBankFile(const QString& path) {
    assert(QThread::currentThread() == thread());
    if (!m_seqState) {
        return false;
    }
    int playing = 0;
    {
        SequencerGuard guard(m_services.lock);
        playing = m_seqState->playing;
    }
    if (playing != 0) {
        showMessage(text::kOpenWhilePlaying);
        return false;
    }
    // The file that was asked for becomes the current one before it is looked at, so that naming
    // a file that does not exist yet makes it the target of the next Save; a MIDI file's name never
    // does, as Save writes banks only.
    if (!savesMidiFile(path)) {
        m_filePath = path;
    }

    // The whole file is read and checked before anything of the current bank is touched: a file
    // that is refused costs the user nothing.
    SequencerState* fresh = nullptr;
    const FileReport read = readBankFile(localPath(path), &fresh);
    if (!read.ok()) {
        // A file the program cannot take (another format, damaged, or no memory to hold it) is
        // not the file the current bank came from: the next Save must ask rather than write
        // the current bank over it.
        if (read.status != FileStatus::CommandFailed) {
            m_filePath.clear();
        }
        for (const std::string& m : read.messages) {
            m_services.messages.show(this, QString::fromStdString(m), iconFor(read));
        }
        emit documentChanged();
        return false;
    }

    // Nothing plays (Open is refused in play), so only the old state has to go.
    releaseState();

    int playMode = 1;
    bool hasSong = false;
    adoptOpenedState(fresh, &playMode, &hasSong);
    const DeviceFailures devices = openStateDevices(m_services.midi, m_services.lock, fresh,
                                                    {EngineMidiInput, &m_services.engine});
    m_silentSynthReason.clear(); // a bank's own device failures are told below
    if (m_services.portsChanged) {
        SequencerGuard guard(m_services.lock);
        m_services.portsChanged(*fresh);
    }

    RefreshAll();
    showOpenedMode(playMode, hasSong);
    if (m_stepIndicator) {
        m_stepIndicator->ShowStep(-1);
    }
    resetHistory();
    reportBankDeviceFailures(devices);
    emit bankFileUsed(path);
    return true;
}

void CZelbView::adoptOpenedState(SequencerState* fresh, int* playMode, bool* hasSong) {
    SequencerGuard guard(m_services.lock);
    m_seqState = fresh;
    m_services.engine.state = fresh;
    fresh->notifyWindow = m_handle;
    m_shownIndex = fresh->currentPattern;
    m_shownPattern = patternAt(fresh, m_shownIndex);
    *playMode = fresh->playMode;
    *hasSong = songEntry(fresh->songHead) != nullptr;
}

// A bank saved in Song mode comes back in Song mode: the options and the lists say so, as choosing
// Song would, while the shown pattern stays the stored current one.
void CZelbView::showOpenedMode(int playMode, bool hasSong) {
    if (playMode == 0 && m_songOption && hasSong) {
        m_songOption->setChecked(true);
        m_chainList->setEnabled(false);
        m_patternList->setEnabled(false);
        m_alwaysDisplayBox->setEnabledValue(0);
        m_alwaysDisplayBox->setValue(1);
    } else if (m_chainList) {
        m_chainList->setEnabled(true);
        m_patternList->setEnabled(true);
        m_alwaysDisplayBox->setEnabledValue(1);
    }
}

void CZelbView::reportBankDeviceFailures(const DeviceFailures& failures) {
    for (const DeviceFailure& failure : failures) {
        // The reason may name a file, so it is read as UTF-8.
        m_services.messages.show(
            this, QString::fromStdString(failureMessage(failure.direction == DeviceDirection::Output
                                                            ? text::kOutputOpenFailed
                                                            : text::kBankInputOpenFailed,
                                                        failure)));
    }
}

bool CZelbView::OpenExampleBank(const QString& title, const QString& path) {
    assert(QThread::currentThread() == thread());
    if (path.isEmpty()) {
        m_services.messages.show(this, QString::fromLatin1(text::kExampleMissing).arg(title));
        return false;
    }
    if (!OpenBankFile(path)) {
        return false;
    }
    m_filePath.clear();
    emit documentChanged();
    return true;
}

bool CZelbView::SaveBankAs() {
    assert(QThread::currentThread() == thread());
    FileDialogRequest request;
    request.form = FileDialogRequest::Form::Save;
    request.defaultExtension = QString::fromLatin1(kBankExtension);
    request.initialName = QString::fromLatin1(kBankWildcard);
    request.filters = {QStringLiteral("Kettlewerk file (*.kwk)"),
                       QStringLiteral("Type-0 MIDI File (*.mid)")};
    request.confirmOverwrite = true;
    if (!m_filePath.isEmpty()) {
        request.directory = QFileInfo(m_filePath).absolutePath();
    }
    const std::optional<QString> path = fileDialogs().ask(this, request);
    if (!path) {
        return false;
    }
    if (savesMidiFile(*path)) {
        return exportInsteadOfSave(*path);
    }
    m_filePath = *path;
    return SaveBank();
}

bool CZelbView::SaveBank() {
    assert(QThread::currentThread() == thread());
    if (!m_seqState) {
        return false;
    }
    // A current file with a MIDI file's name can only have been set from outside the panel; Save
    // writes banks, so it asks for a bank's name then.
    if (m_filePath.isEmpty() || savesMidiFile(m_filePath)) {
        FileDialogRequest request;
        request.form = FileDialogRequest::Form::Save;
        request.defaultExtension = QString::fromLatin1(kBankExtension);
        request.initialName = QString::fromLatin1(kBankWildcard);
        request.confirmOverwrite = true;
        const std::optional<QString> path = fileDialogs().ask(this, request);
        if (!path) {
            return false;
        }
        if (savesMidiFile(*path)) {
            return exportInsteadOfSave(*path);
        }
        m_filePath = *path;
    }
    return writeCurrentFile();
}

// A save under a MIDI file's name: the file is written as an export, and the user is told that the
// bank itself is still unsaved. False, because no bank was saved.
bool CZelbView::exportInsteadOfSave(const QString& path) {
    if (WriteMidiFile(path)) {
        m_services.messages.show(
            this, QString::fromLatin1(text::kExportedNotSaved).arg(QFileInfo(path).fileName()),
            MessageIcon::Information);
    }
    return false;
}

void CZelbView::ExportMidiFile() {
    assert(QThread::currentThread() == thread());
    if (!m_seqState) {
        return;
    }
    FileDialogRequest request;
    request.form = FileDialogRequest::Form::Save;
    request.defaultExtension = QStringLiteral("mid");
    // The bank's own name with the MIDI file's extension, where the bank has a name.
    request.initialName = m_filePath.isEmpty()
                              ? QStringLiteral("*.mid")
                              : QFileInfo(m_filePath).completeBaseName() + QStringLiteral(".mid");
    request.filters = {QStringLiteral("Type-0 MIDI File (*.mid)")};
    request.confirmOverwrite = true;
    if (!m_filePath.isEmpty()) {
        request.directory = QFileInfo(m_filePath).absolutePath();
    }
    if (const std::optional<QString> path = fileDialogs().ask(this, request)) {
        WriteMidiFile(*path);
    }
}

bool CZelbView::WriteMidiFile(const QString& path) {
    if (!m_seqState || path.isEmpty()) {
        return false;
    }
    // A bank written over by an export would be lost: the export never takes a bank's place.
    if (isBankFile(localPath(path))) {
        m_services.messages.show(
            this, QString::fromLatin1(text::kExportOverBank).arg(QFileInfo(path).fileName()),
            MessageIcon::Warning);
        return false;
    }
    BankSnapshot bank;
    {
        SequencerGuard guard(m_services.lock);
        bank = takeSnapshot(*m_seqState);
    }
    const FileReport report = kw::writeMidiFile(bank, localPath(path));
    for (const std::string& m : report.messages) {
        m_services.messages.show(this, QString::fromStdString(m), iconFor(report));
    }
    return report.ok();
}

bool CZelbView::writeCurrentFile() {
    if (!m_seqState || m_filePath.isEmpty()) {
        return false;
    }
    // A copy taken under the lock, so that the file shows one moment of the bank, also during
    // play, and the disk is written without holding up the engine. The edits made so far are
    // committed in the same section, so that the saved mark stands exactly for what is written.
    const BankSnapshot bank = snapshotForSaving();
    const FileReport report = writeBankFile(bank, localPath(m_filePath));
    if (!report.ok()) {
        // "Command failed." alone leaves the user guessing; the system's reason (a full disk, a
        // read-only file system, no permission) is what they can act on, so it is the message's
        // second line, and standard error has the whole story for a bug report.
        std::fprintf(stderr, "kettlewerk: cannot save %s: %s\n", localPath(m_filePath).c_str(),
                     report.detail.empty() ? "failed" : report.detail.c_str());
        for (const std::string& m : report.messages) {
            QString text = QString::fromStdString(m);
            if (report.status == FileStatus::CommandFailed && !report.reason.empty()) {
                text += QLatin1Char('\n') + QString::fromLocal8Bit(report.reason.c_str());
            }
            m_services.messages.show(this, text, iconFor(report));
        }
        emit documentChanged();
        return false;
    }
    bankSaved(m_filePath);
    return true;
}

BankSnapshot CZelbView::snapshotForSaving() {
    if (!m_seqState) {
        return {};
    }
    SequencerGuard guard(m_services.lock);
    m_history.commit(*m_seqState);
    return takeSnapshot(*m_seqState);
}

void CZelbView::bankSaved(const QString& path) {
    m_history.markSaved();
    emit bankFileUsed(path);
    emit documentChanged();
}

} // namespace kw
