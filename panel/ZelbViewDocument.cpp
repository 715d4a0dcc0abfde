// The main panel as the document the user edits: undo and redo of every edit of the bank, the
// modified mark, and File New.
//
// Every handler that may have edited the bank ends with commitEdits(), which records the changes
// made since the last commit as one undo step (BankHistory compares the records with its image,
// so an edit cannot slip past unrecorded). Undo and redo restore the records under the lock and
// then set the controls from them, as opening a bank does, but without leaving step entry.
#include "callback/Engine.h"
#include "grid/StepIndicator.h"
#include "grid/TrackGrid.h"
#include "panel/ZelbView.h"
#include "platform/qt/MessageBox.h"
#include "platform/qt/WindowRegistry.h"
#include "resources/Strings.h"
#include "sequencer/SequencerState.h"
#include "widgets/ThreeDControls.h"

#include <QComboBox>
#include <QEvent>
#include <QThread>
#include <cassert>

namespace kw {

void CZelbView::commitEdits() {
    assert(QThread::currentThread() == thread());
    if (!m_seqState || m_restoring) {
        return;
    }
    bool changed = false;
    {
        SequencerGuard guard(m_services.lock);
        changed = m_history.commit(*m_seqState);
    }
    if (changed) {
        emit documentChanged();
    }
}

void CZelbView::sealEdits() {
    m_history.seal();
}

bool CZelbView::isModified() {
    commitEdits();
    return m_history.isModified();
}

bool CZelbView::isPlaying() const {
    if (!m_seqState) {
        return false;
    }
    SequencerGuard guard(m_services.lock);
    return m_seqState->playing != 0;
}

void CZelbView::resetHistory() {
    if (!m_seqState) {
        return;
    }
    {
        SequencerGuard guard(m_services.lock);
        m_history.reset(*m_seqState);
    }
    emit documentChanged();
}

void CZelbView::Undo() {
    restoreHistory(true);
}

void CZelbView::Redo() {
    restoreHistory(false);
}

void CZelbView::restoreHistory(bool undo) {
    assert(QThread::currentThread() == thread());
    if (!m_seqState) {
        return;
    }
    HistoryRestore restored;
    int bpm = 0;
    int velocity = 0;
    int stepCursor = -1;
    {
        SequencerGuard guard(m_services.lock);
        restored = undo ? m_history.undo(m_services.midi, m_seqState)
                        : m_history.redo(m_services.midi, m_seqState);
        // An undone New Pattern may take the shown pattern away: the last one left is shown.
        if (m_shownIndex >= m_seqState->patternCount) {
            m_shownIndex = static_cast<std::int16_t>(m_seqState->patternCount - 1);
        }
        m_shownPattern = patternAt(m_seqState, m_shownIndex);
        bpm = m_seqState->bpm;
        velocity = m_seqState->defaultVelocity;
        stepCursor = m_seqState->stepCursor;
    }
    if (restored.status == HistoryRestore::Status::PatternPlaying) {
        showMessage(text::kUndoPatternPlaying);
    } else if (restored.status == HistoryRestore::Status::OutOfMemory) {
        showMessage(text::kUndoNoMemory);
    }
    if (!restored.done()) {
        emit documentChanged();
        return;
    }
    m_restoring = true;
    // The grid first: it may still hold a pattern the undo released.
    FillPatternLists();
    RefreshPatternControls();
    {
        // Showing the pattern again ends step entry; the restored position stands.
        SequencerGuard guard(m_services.lock);
        m_seqState->stepCursor = static_cast<std::int16_t>(stepCursor);
    }
    if (m_trackGrid) {
        m_trackGrid->update();
    }
    m_updating = 1;
    m_bpmField.SetValue(bpm);
    m_velocityField.SetValue(velocity);
    m_updating = 0;
    m_restoring = false;
    emit documentChanged();
}

bool CZelbView::NewBank() {
    assert(QThread::currentThread() == thread());
    if (!m_created) {
        return false;
    }
    StopPlayback();
    SequencerState* fresh = CreateSequencerState();
    if (!fresh) {
        showMessage(text::kAllocation);
        return false;
    }
    releaseState();
    {
        SequencerGuard guard(m_services.lock);
        m_seqState = fresh;
        m_services.engine.state = fresh;
        fresh->playMode = 1;
        fresh->notifyWindow = m_handle;
        m_shownIndex = fresh->currentPattern;
        m_shownPattern = patternAt(fresh, m_shownIndex);
    }
    // As at start-up: port 1 is the built-in synth, or no port where it cannot sound.
    openNewBankDevices(fresh);
    m_filePath.clear();
    RefreshAll();
    if (m_chainList) {
        m_chainList->setEnabled(true);
        m_patternList->setEnabled(true);
        m_alwaysDisplayBox->setEnabledValue(1);
    }
    if (m_stepIndicator) {
        m_stepIndicator->ShowStep(-1);
    }
    resetHistory();
    return true;
}

} // namespace kw
