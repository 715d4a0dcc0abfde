// The main panel's transport: Start, Stop and PANIC, the tempo, Pattern and Song mode, following
// the playing pattern, and the display that follows the engine while it plays. The engine's side
// of each is in callback/Transport.h, which the headless player shares.
#include "callback/SharedTempoSync.h"
#include "callback/Transport.h"
#include "grid/StepIndicator.h"
#include "panel/ZelbView.h"
#include "platform/qt/MessageBox.h"
#include "resources/Strings.h"
#include "sequencer/DeviceSetup.h"
#include "sequencer/SequencerState.h"
#include "widgets/ThreeDControls.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <cassert>

namespace kw {

namespace {

void setIntegerItem(QLabel* label, int value) {
    if (label) {
        label->setText(QString::number(value));
    }
}

} // namespace

void CZelbView::StartPlayback() {
    assert(QThread::currentThread() == thread());
    if (!m_seqState) {
        return;
    }
    int outCount = 0;
    {
        SequencerGuard guard(m_services.lock);
        outCount = m_seqState->outCount;
    }
    if (outCount == 0) {
        // A new bank whose synth cannot sound says why here, when the user asks for sound.
        m_services.messages.show(
            this, QString::fromStdString(failureMessage(
                      text::kNoOutput, {DeviceDirection::Output, 0, m_silentSynthReason})));
        runMidiSetup();
        SequencerGuard guard(m_services.lock);
        if (m_seqState->outCount == 0) {
            return;
        }
    }
    const bool following = m_alwaysDisplayBox->value() != 0;
    StartRequest request;
    request.bpm = m_bpmField.value();
    request.pattern = following ? m_shownIndex : -1;
    if (m_jackSync) {
        // Playback starts once the transport rolls (onTransportSync).
        m_jackSync->setStart(request);
        m_jackSync->requestStart();
        return;
    }
    const TransportStatus status = startTransport(m_services.engine, request);
    if (status == TransportStatus::Ok || status == TransportStatus::TimerNotCreated) {
        setIntegerItem(m_loopNumber, 1);
    }
    if (status == TransportStatus::TimerNotCreated) {
        showMessage(text::kNoTimer);
        return;
    }
    if (status != TransportStatus::Ok) {
        return;
    }
    setPlayingControls(true, following);
}

void CZelbView::StopPlayback() {
    assert(QThread::currentThread() == thread());
    if (!m_seqState) {
        return;
    }
    if (m_jackSync) {
        m_jackSync->requestStop(); // and playback stops at once, not a cycle later
    }
    stopTransport(m_services.engine);
    setPlayingControls(false, false);
    if (m_stepIndicator) {
        m_stepIndicator->ShowStep(-1);
    }
}

void CZelbView::setPlayingControls(bool playing, bool following) {
    if (playing) {
        if (following) {
            m_patternList->setEnabled(false);
        }
        m_startButton->setEnabled(false);
        m_songOption->setEnabledValue(0);
        m_patternOption->setEnabledValue(0);
    } else {
        m_patternList->setEnabled(true);
        m_startButton->setEnabled(true);
        m_songOption->setEnabledValue(1);
        m_patternOption->setEnabledValue(1);
    }
}

void CZelbView::Panic() {
    if (m_seqState) {
        panic(m_services.engine);
    }
}

void CZelbView::onTempoChange() {
    const int bpm = m_bpmField.value();
    if (!m_seqState || bpm < 1) {
        return;
    }
    int playing = 0;
    {
        SequencerGuard guard(m_services.lock);
        playing = m_seqState->playing;
    }
    // In play the engine takes every value the field shows, also one the panel sets itself. While
    // stopped the tempo is only stored, so that a saved bank keeps the tempo the user set; the
    // panel's own settings of the field (its range, a refresh from the state) set none.
    if (playing == 0 && m_updating != 0) {
        return;
    }
    if (m_jackSync) {
        m_jackSync->changeTempo(bpm);
    } else {
        changeTempo(m_services.engine, bpm);
    }
    commitEdits();
}

void CZelbView::applyJackTransport(JackTransportChoice choice) {
    const bool wanted = choice != JackTransportChoice::Off && m_services.midi.apiName() == "jack";
    const JackTransportRole role =
        choice == JackTransportChoice::Lead ? JackTransportRole::Lead : JackTransportRole::Follow;
    if (m_jackSync && wanted && m_jackSync->role() == role) {
        return;
    }
    if (m_jackSync) {
        // Playback stops here; the transport goes on for the other programs.
        m_jackSync.reset();
        setPlayingControls(false, false);
    }
    if (!wanted) {
        m_jackTransport.reset();
        return;
    }
    if (!m_jackTransport) {
        m_jackTransport = std::make_unique<JackTransport>(m_services.engine.clock);
    }
    if (!m_jackTransport->open()) {
        m_jackTransport.reset();
        showMessage(text::kNoJackTransport);
        return;
    }
    int playing = 0;
    {
        SequencerGuard guard(m_services.lock);
        playing = m_seqState ? m_seqState->playing : 0;
    }
    if (playing != 0) {
        // The ticks move to the server's clock, which only a stopped engine can do.
        stopTransport(m_services.engine);
        setPlayingControls(false, false);
    }
    StartRequest request;
    request.bpm = m_bpmField.value();
    m_jackSync =
        std::make_unique<JackTransportSync>(m_services.engine, *m_jackTransport, role, request);
}

void CZelbView::onTransportSync(JackTransportSync::Change change) {
    if (change == JackTransportSync::Change::Started) {
        setIntegerItem(m_loopNumber, 1);
        setPlayingControls(true, m_alwaysDisplayBox->value() != 0);
    } else if (change == JackTransportSync::Change::Stopped) {
        setPlayingControls(false, false);
        if (m_stepIndicator) {
            m_stepIndicator->ShowStep(-1);
        }
    } else if (change == JackTransportSync::Change::StartFailed) {
        showMessage(text::kNoTimer);
    }
}

void CZelbView::onLinkTempo(double bpm) {
    if (!m_seqState) {
        return;
    }
    // The field shows the session's tempo; the engine plays the session's own, which need not be a
    // whole BPM, and the session hears nothing back unless the user types another.
    const int rounded = followSessionTempo(m_services.engine, bpm);
    if (rounded > 0 && m_bpmField.value() != rounded) {
        m_updating = 1;
        m_bpmField.SetValue(rounded);
        m_updating = 0;
    }
}

void CZelbView::onLinkPlaying(bool playing) {
    switch (sessionTransportRequest(m_services.engine, playing)) {
    case TransportRequest::Start:
        StartPlayback();
        break;
    case TransportRequest::Stop:
        StopPlayback();
        break;
    case TransportRequest::None:
        break;
    }
}

void CZelbView::onPatternMode() {
    {
        SequencerGuard guard(m_services.lock);
        m_seqState->playMode = 1;
    }
    m_chainList->setEnabled(true);
    m_patternList->setEnabled(true);
    m_alwaysDisplayBox->setEnabledValue(1);
    RefreshPatternControls();
    commitEdits();
}

void CZelbView::onSongMode() {
    int first = -1;
    {
        SequencerGuard guard(m_services.lock);
        if (const SongEntry* head = songEntry(m_seqState->songHead)) {
            m_seqState->playMode = 0;
            m_seqState->songCursor = m_seqState->songHead;
            first = head->pattern;
            m_seqState->currentPattern = static_cast<std::int16_t>(first);
        }
    }
    if (first < 0) {
        showMessage(text::kNoSong);
        m_patternOption->setValue(1);
        return;
    }
    m_chainList->setEnabled(false);
    m_patternList->setEnabled(false);
    m_alwaysDisplayBox->setEnabledValue(0);
    m_alwaysDisplayBox->setValue(1);
    ShowPattern(first);
    commitEdits();
}

void CZelbView::onFollowOption() {
    int current = 0;
    int playing = 0;
    int playMode = 1;
    {
        SequencerGuard guard(m_services.lock);
        current = m_seqState->currentPattern;
        playing = m_seqState->playing;
        playMode = m_seqState->playMode;
    }
    if (m_alwaysDisplayBox->value() != 0) {
        ShowPattern(current);
        if (playing != 0) {
            m_patternList->setEnabled(false);
        }
    } else if (playMode != 0) {
        m_patternList->setEnabled(true);
    }
}

void CZelbView::onTimerRefresh() {
    assert(QThread::currentThread() == thread());
    if (!m_seqState) {
        return;
    }
    int phase = 0;
    int loop = 0;
    int current = 0;
    int step = -1;
    QString name;
    {
        SequencerGuard guard(m_services.lock);
        phase = m_seqState->playPhase;
        loop = m_seqState->loopNumber;
        current = m_seqState->currentPattern;
        step = m_seqState->currentStep;
        name = patternName(patternAt(m_seqState, current));
    }
    if (phase == 0) {
        setIntegerItem(m_loopNumber, loop);
        m_playingName->setText(name);
        if (m_alwaysDisplayBox->value() != 0 && m_shownIndex != current) {
            ShowPattern(current);
        }
    }
    if (m_stepIndicator) {
        m_stepIndicator->ShowStep(step);
    }
    emit displayRefreshed();
}

} // namespace kw
