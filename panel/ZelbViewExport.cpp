// File > Export Audio...: the bank rendered into a WAV file through the built-in synth, as Start
// would play it, while a progress dialog shows how far it has come and can cancel it.
//
// The render runs on a worker thread of its own, from a snapshot of the bank taken under the
// sequencer lock, so the window keeps drawing and a playing pattern plays on undisturbed. The
// window thread only polls the worker's progress; the worker only reads the cancel flag.
#include "files/BankFile.h"
#include "panel/ZelbView.h"
#include "platform/qt/MessageBox.h"
#include "synth/AudioRender.h"
#include "widgets/ThreeDControls.h"

#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cassert>
#include <thread>

namespace kw {

namespace {

constexpr int kProgressSteps = 1000;

// What the worker and the window thread share.
struct ExportJob {
    std::atomic<int> progress{0}; // 0..kProgressSteps
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    RenderResult result; // written by the worker before `done`, read after the join
};

// Save as a WAV file, starting in the bank's folder.
FileDialogRequest wavRequest(const QString& bankPath) {
    FileDialogRequest request;
    request.form = FileDialogRequest::Form::Save;
    request.defaultExtension = QStringLiteral("wav");
    request.initialName = QStringLiteral("*.wav");
    request.filters = {QStringLiteral("WAV audio (*.wav)")};
    request.confirmOverwrite = true;
    if (!bankPath.isEmpty()) {
        request.directory = QFileInfo(bankPath).absolutePath();
    }
    return request;
}

// Shows the job's progress in a window-modal dialog until the worker is done. However the dialog
// goes away (Cancel, Escape, its close box), an export still running is cancelled.
void waitShowingProgress(QWidget* owner, ExportJob& job, const QString& fileName) {
    QProgressDialog dialog(QStringLiteral("Exporting audio to %1...").arg(fileName),
                           QStringLiteral("Cancel"), 0, kProgressSteps, owner);
    dialog.setWindowTitle(QString::fromLatin1(kApplicationTitle));
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(0);
    // The dialog stays until the worker has finished, also after Cancel: the worker removes its
    // temporary file before it ends, and only then is the export over.
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, [&job, &dialog] {
        job.cancel.store(true, std::memory_order_relaxed);
        dialog.setLabelText(QStringLiteral("Cancelling..."));
    });
    QTimer poll;
    poll.setInterval(25);
    QObject::connect(&poll, &QTimer::timeout, &dialog, [&job, &dialog] {
        if (job.done.load(std::memory_order_acquire)) {
            dialog.done(QDialog::Accepted);
            return;
        }
        dialog.setValue(job.progress.load(std::memory_order_relaxed));
    });
    poll.start();
    if (!job.done.load(std::memory_order_acquire)) {
        dialog.exec();
    }
    poll.stop();
    if (!job.done.load(std::memory_order_acquire)) {
        job.cancel.store(true, std::memory_order_relaxed);
    }
}

} // namespace

void CZelbView::ExportAudio() {
    assert(QThread::currentThread() == thread());
    if (!m_seqState) {
        return;
    }
    const FileDialogRequest request = wavRequest(m_filePath);
    const std::optional<QString> path = fileDialogs().ask(this, request);
    if (!path) {
        return;
    }

    // What Start plays: the play mode chosen on the panel, in Pattern mode the shown pattern when
    // the display follows it (else the current one), at the tempo in the BPM field.
    RenderOptions options;
    BankSnapshot bank;
    {
        SequencerGuard guard(m_services.lock);
        bank = takeSnapshot(*m_seqState);
        const bool song = m_seqState->playMode == 0 && songEntry(m_seqState->songHead) != nullptr;
        options.start = song ? RenderOptions::Start::Song : RenderOptions::Start::Pattern;
        options.pattern = m_alwaysDisplayBox && m_alwaysDisplayBox->value() != 0
                              ? m_shownIndex
                              : m_seqState->currentPattern;
    }
    options.bpm = m_bpmField.value();
    options.synth = m_services.synthSettings ? m_services.synthSettings() : SynthSettings{};

    ExportJob job;
    const std::string target = QFile::encodeName(*path).toStdString();
    std::thread worker([&job, &bank, &options, target] {
        job.result = renderBank(bank, target, options, [&job](double done) {
            job.progress.store(static_cast<int>(done * kProgressSteps), std::memory_order_relaxed);
            return !job.cancel.load(std::memory_order_relaxed);
        });
        job.done.store(true, std::memory_order_release);
    });

    waitShowingProgress(this, job, QFileInfo(*path).fileName());
    // The window waits the moment an export that was cancelled takes to stop.
    worker.join();
    if (job.result.status == RenderStatus::Failed) {
        m_services.messages.show(this, QString::fromStdString(job.result.message),
                                 MessageIcon::Stop);
    }
}

} // namespace kw
