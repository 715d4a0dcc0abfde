#include "panel/ZelbView.h"

#include "callback/ClockOut.h"
#include "callback/Engine.h"
#include "callback/SharedTempoSync.h"
#include "callback/Transport.h"
#include "grid/StepIndicator.h"
#include "grid/TrackGrid.h"
#include "platform/KeyState.h"
#include "platform/qt/MessageBox.h"
#include "platform/qt/WindowRegistry.h"
#include "resources/ResourceIds.h"
#include "resources/Strings.h"
#include "resources/Templates.h"
#include "sequencer/DeviceSetup.h"
#include "sequencer/SequencerState.h"
#include "sequencer/Tempo.h"
#include "widgets/DialogBuilder.h"
#include "widgets/ThreeDControls.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QThread>
#include <algorithm>
#include <cassert>
#include <cstring>

namespace kw {

namespace {

// The panel's grey, behind the labels, buttons and the form itself.
const QColor kPanelGrey(192, 192, 192);

// The lamps and the grid hang from the bottom edge of the "Pattern" frame. The form's original
// layout measured that edge in screen coordinates and took 30 off, which at the frame's fixed
// place on the screen put the lamps 20 pixels below the frame; the same 20 pixels are kept here in
// the panel's own coordinates, so the layout no longer depends on where the window sits.
constexpr int kStripBelowFrame = 20;

constexpr int kFrameX = 2;
constexpr int kFrameY = 10;
constexpr int kFrameWidth = 637;
constexpr int kFrameHeight = 440;
// The grid's rows at the frame's start-up size, and how much frame height each further row takes.
constexpr int kStartRows = 8;
constexpr int kRowHeight = 16;

// Rounded towards minus infinity, so that a frame a pixel smaller than at start-up already shows
// one row fewer only once a whole row's height is gone.
int rowsFor(int pixels) {
    return pixels >= 0 ? pixels / kRowHeight : -((-pixels + kRowHeight - 1) / kRowHeight);
}

// The form's drop-down lists are narrower than some of their entries ("8/4 - 1/8th Note
// Triggers"). The box keeps its place and width; its list opens as wide as the widest entry, and
// every entry, the chosen one in the box too, tells its whole name as a tool tip.
void showWholeNames(QComboBox* list) {
    QAbstractItemView* view = list->view();
    int widest = 0;
    for (int i = 0; i < list->count(); ++i) {
        widest = std::max(widest, view->fontMetrics().horizontalAdvance(list->itemText(i)));
    }
    // The widest entry, the list's frame, and the room that styles keep beside an item's text.
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    int width = widest + 2 * margin + 2 * view->frameWidth() + 8;
    if (list->count() > list->maxVisibleItems()) {
        width += view->verticalScrollBar()->sizeHint().width();
    }
    view->setMinimumWidth(width);
    for (int i = 0; i < list->count(); ++i) {
        list->setItemData(i, list->itemText(i), Qt::ToolTipRole);
    }
    list->setToolTip(list->currentText());
}

} // namespace

QString CZelbView::patternName(const Pattern* pattern) {
    if (!pattern) {
        return {};
    }
    char name[kPatternNameSize + 1] = {};
    std::memcpy(name, pattern->name, kPatternNameSize);
    return QString::fromLatin1(name);
}

CZelbView::CZelbView(const PanelServices& services, QWidget* parent)
    : QWidget(parent), m_services(services), m_bpmField(services.keys, services.messages),
      m_velocityField(services.keys, services.messages),
      m_loopField(services.keys, services.messages),
      m_songDialog(SongEditServices{services.lock, services.messages}, this),
      m_midiSetupDialog(MidiSetupServices{services.midi, services.lock, services.messages,
                                          services.help, EngineMidiInput, &services.engine,
                                          services.portsChanged, services.synth,
                                          services.fileDialogs, services.sync,
                                          [this](const SyncSettings& s) { applySync(s, true); }},
                        this),
      m_nameDialog(services.messages, this), m_valueDialog(this),
      m_trackCopyDialog(TrackCopyServices{services.midi, services.lock, services.messages,
                                          services.help, services.keys},
                        this) {
    setObjectName(QStringLiteral("mainPanel"));
}

CZelbView::~CZelbView() {
    destroyWindow();
}

bool CZelbView::Create() {
    assert(QThread::currentThread() == thread());
    const DialogTemplate& form = m_services.form ? *m_services.form : mainPanelTemplate();
    buildDialog(form, this);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, kPanelGrey);
    grey.setColor(QPalette::WindowText, Qt::black);
    grey.setColor(QPalette::Button, kPanelGrey);
    grey.setColor(QPalette::ButtonText, Qt::black);
    setPalette(grey);
    setAutoFillBackground(true);
    // Labels wrap at their width, as the form's two-line labels ("Default Velocity:") need.
    for (QLabel* label : findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!qobject_cast<Panel3D*>(label)) {
            label->setWordWrap(true);
        }
    }

    // The spin button beside the BPM field is the one control the form cannot do without.
    if (!findControlAs<SpinButton>(this, ctl::BpmSpin)) {
        showMessage(text::kNoSpinControl);
        return false;
    }
    m_resolutionGranted = m_services.timer.beginPeriod(1);
    if (!m_resolutionGranted) {
        showMessage(text::kTimerResolution);
    }
    SequencerState* state = CreateSequencerState();
    if (!state) {
        showMessage(text::kAllocation);
        m_services.timer.endPeriod(1); // the panel is not made: nothing may stay requested
        return false;
    }
    {
        SequencerGuard guard(m_services.lock);
        m_seqState = state;
        m_services.engine.state = state;
        state->playMode = 1;
        m_shownIndex = state->currentPattern;
        m_shownPattern = patternAt(state, m_shownIndex);
    }
    m_created = true;
    return true;
}

void CZelbView::bindControls() {
    m_patternList = findControlAs<QComboBox>(this, ctl::PatternList);
    m_chainList = findControlAs<QComboBox>(this, ctl::ChainList);
    m_timingList = findControlAs<QComboBox>(this, ctl::TimingList);
    m_alwaysDisplayBox = findControlAs<Check3D>(this, ctl::AlwaysDisplay);
    m_recordNotesBox = findControlAs<Check3D>(this, ctl::RecordNotes);
    m_playingName = findControlAs<QLabel>(this, ctl::PlayingName);
    m_loopNumber = findControlAs<QLabel>(this, ctl::LoopNumber);
    m_startButton = findControlAs<QPushButton>(this, ctl::Start);
    m_stopButton = findControlAs<QPushButton>(this, ctl::Stop);
    m_panicButton = findControlAs<QPushButton>(this, ctl::Panic);
    m_patternOption = findControlAs<Option3D>(this, ctl::PatternOption);
    m_songOption = findControlAs<Option3D>(this, ctl::SongOption);
    m_sendMidiStartBox = findControlAs<Check3D>(this, ctl::SendMidiStart);
    // Buttons do not take Enter from the panel: the frame turns Enter into a character for the
    // focused control.
    for (QPushButton* b : {m_startButton, m_stopButton, m_panicButton}) {
        b->setAutoDefault(false);
    }
}

void CZelbView::connectHandlers() {
    connect(m_startButton, &QPushButton::clicked, this, &CZelbView::StartPlayback);
    connect(m_stopButton, &QPushButton::clicked, this, &CZelbView::StopPlayback);
    connect(m_panicButton, &QPushButton::clicked, this, &CZelbView::Panic);
    connect(&m_bpmField, &CNumberEdit::changed, this, &CZelbView::onTempoChange);
    connect(&m_velocityField, &CNumberEdit::changed, this, &CZelbView::onVelocityChange);
    connect(&m_loopField, &CNumberEdit::changed, this, &CZelbView::onLoopChange);
    // A number typed into a field is one edit; Enter or Escape hands the keys back to the grid,
    // where they play the steps again.
    for (CPanelNumberEdit* field : {&m_bpmField, &m_velocityField, &m_loopField}) {
        connect(field, &CPanelNumberEdit::entryEnded, this, &CZelbView::sealEdits);
        connect(field, &CPanelNumberEdit::finished, this, [this] {
            if (m_trackGrid) {
                m_trackGrid->setFocus(Qt::OtherFocusReason);
            }
        });
    }
    connect(m_patternOption, &Option3D::clicked3D, this, &CZelbView::onPatternMode);
    connect(m_songOption, &Option3D::clicked3D, this, &CZelbView::onSongMode);
    connect(m_alwaysDisplayBox, &Check3D::clicked3D, this, &CZelbView::onFollowOption);
    connect(m_sendMidiStartBox, &Check3D::clicked3D, this, &CZelbView::onSendMidiStart);
    connect(m_recordNotesBox, &Check3D::clicked3D, this, &CZelbView::onRecordNotes);
    // Only the user's choices count, not the panel's own selections.
    connect(m_patternList, &QComboBox::activated, this, &CZelbView::onPatternChosen);
    connect(m_chainList, &QComboBox::activated, this, &CZelbView::onChainChosen);
    connect(m_timingList, &QComboBox::activated, this, &CZelbView::onTimingChosen);
    connect(m_timingList, &QComboBox::currentTextChanged, m_timingList, &QWidget::setToolTip);
    // A copy into the shown pattern shows at once.
    connect(&m_trackCopyDialog, &CTrackCopyDlg::trackCopied, this, [this](int pattern, int track) {
        if (pattern == m_shownIndex && m_trackGrid) {
            m_trackGrid->RedrawTrack(track);
        }
    });
}

// Places the frame and sizes it for the panel, as far as the screen allows.
void CZelbView::placeFrame() {
    if (QWidget* frame = window(); frame != this) {
        frame->move(kFrameX, kFrameY);
        // On a screen too small for it (a netbook, a high scale factor) the frame starts as big as
        // the screen allows, and the grid shows fewer rows.
        QSize size(kFrameWidth, kFrameHeight);
        if (const QScreen* screen = frame->screen()) {
            size = size.boundedTo(screen->availableGeometry().size());
        }
        frame->resize(size);
        frame->update();
    }
}

// The step lamps and the track grid hang from the layout line below the pattern frame.
void CZelbView::makeLampsAndGrid() {
    const QWidget* patternFrame = findControl(this, ctl::PatternFrame);
    m_stripTop =
        static_cast<std::int16_t>(patternFrame->geometry().bottom() + 1 + kStripBelowFrame);
    // The controls keep their places; the window may not be made so narrow that the 32 steps, or
    // so low that one row of the grid, would be cut off.
    setMinimumSize(kFrameWidth, CTrackGrid::creationRect(m_stripTop, 1).bottom() + 1);

    m_stepIndicator =
        std::make_unique<CStepIndicator>(CStepIndicator::creationRect(m_stripTop), this);
    m_stepIndicator->setObjectName(QStringLiteral("control%1").arg(ctl::StepIndicator));
    m_stepIndicator->setProperty("controlId", ctl::StepIndicator);
    m_stepIndicator->setEnabled(false);
    m_stepIndicator->show();
    m_trackGrid = std::make_unique<CTrackGrid>(
        TrackGridServices{m_services.midi, m_services.keys, m_services.lock, m_services.messages},
        CTrackGrid::creationRect(m_stripTop, gridRows()), this);
    m_trackGrid->setObjectName(QStringLiteral("control%1").arg(ctl::TrackGrid));
    m_trackGrid->setProperty("controlId", ctl::TrackGrid);
    m_trackGrid->show();
    connect(m_trackGrid.get(), &CTrackGrid::edited, this, &CZelbView::commitEdits);
    // A velocity picked by a click goes through the field, so that the field, its value and the
    // state's default velocity agree.
    connect(m_trackGrid.get(), &CTrackGrid::velocityChosen, this,
            [this](int velocity) { m_velocityField.SetValue(velocity); });
    m_trackGrid->SetSequencerState(m_seqState);
}

void CZelbView::OnInitialUpdate() {
    if (!m_created) {
        return;
    }
    bindControls();
    placeFrame();
    makeLampsAndGrid();

    m_bpmField.Attach(this, ctl::BpmField, CNumberEdit::kIntegerField, ctl::BpmSpin);
    m_velocityField.Attach(this, ctl::VelocityField, CNumberEdit::kIntegerField, 0);
    m_loopField.Attach(this, ctl::LoopField, CNumberEdit::kIntegerField, 0);
    connectHandlers();

    m_updating = 1;
    m_bpmField.SetRange(kMinBpm, kMaxBpm);
    m_velocityField.SetRange(1, 127);
    m_loopField.SetRange(1, 999);
    m_alwaysDisplayBox->setValue(1);
    m_updating = 0;

    m_handle = m_services.windows.add(this);
    {
        SequencerGuard guard(m_services.lock);
        m_seqState->notifyWindow = m_handle;
    }
    openNewBankDevices(m_seqState);
    if (m_services.sync) {
        applySync(m_services.sync(), false);
    }
    RefreshAll();
    resetHistory();
}

// The start-up frame shows eight rows of the grid; every 16 pixels of frame height more or less
// show one row more or fewer, so that the band below the grid stays as high as at start-up. The
// grid never gets more rows than the panel holds, and always keeps one.
int CZelbView::gridRows() const {
    const int byFrame = kStartRows + rowsFor(window()->height() - kFrameHeight);
    const int room = height() - CTrackGrid::creationRect(m_stripTop, 0).bottom() - 1;
    return std::clamp(std::min(byFrame, rowsFor(room)), 1, kTracksPerPattern);
}

void CZelbView::layoutGrid() {
    if (m_trackGrid) {
        m_trackGrid->setGridGeometry(CTrackGrid::creationRect(m_stripTop, gridRows()));
    }
}

void CZelbView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutGrid();
}

void CZelbView::applySync(const SyncSettings& settings, bool keep) {
    applyJackTransport(settings.jackTransport);
    applyClockOut(m_services.engine, settings, m_bpmField.value());
    applySharedTempo(m_services.engine, settings);
    if (keep && m_services.syncChanged) {
        m_services.syncChanged(settings);
    }
}

void CZelbView::RefreshAll() {
    assert(QThread::currentThread() == thread());
    if (!m_seqState || !m_patternOption) {
        return;
    }
    struct Snapshot {
        int playMode;
        QStringList presets;
        int bpm;
        int velocity;
    } snap;
    {
        SequencerGuard guard(m_services.lock);
        snap.playMode = m_seqState->playMode;
        for (const TimingPreset& p : m_seqState->presets) {
            char name[kPresetNameSize + 1] = {};
            std::memcpy(name, p.name, kPresetNameSize);
            snap.presets.append(QString::fromLatin1(name));
        }
        snap.bpm = m_seqState->bpm;
        snap.velocity = m_seqState->defaultVelocity;
    }
    m_updating = 1;
    if (m_trackGrid) {
        m_trackGrid->SetSequencerState(m_seqState);
    }
    m_patternOption->setValue(snap.playMode == 1 ? 1 : 0);
    m_timingList->clear();
    m_timingList->addItems(snap.presets);
    showWholeNames(m_timingList);
    m_bpmField.SetValue(snap.bpm);
    m_velocityField.SetValue(snap.velocity);
    m_updating = 0;
    FillPatternLists();
    RefreshPatternControls();
}

void CZelbView::FillPatternLists() {
    if (!m_seqState || !m_patternList) {
        return;
    }
    QStringList names;
    {
        SequencerGuard guard(m_services.lock);
        for (int i = 0; i < m_seqState->patternCount; ++i) {
            names.append(patternName(patternAt(m_seqState, i)));
        }
    }
    m_patternList->clear();
    m_chainList->clear();
    m_patternList->addItems(names);
    m_chainList->addItems(names);
}

void CZelbView::RefreshPatternControls() {
    if (!m_shownPattern || !m_patternList) {
        return;
    }
    struct Snapshot {
        int chainSelection = -1;
        int timingPreset = 0;
        int sendMidiStart = 0;
        int loopCount = 1;
        QString playingName;
    } snap;
    {
        SequencerGuard guard(m_services.lock);
        const Pattern& p = *m_shownPattern;
        if (m_seqState->playMode == 1) {
            snap.chainSelection = p.chainTo;
        } else {
            const SongEntry* cursor = songEntry(m_seqState->songCursor);
            const SongEntry* next = cursor ? songEntry(cursor->next) : nullptr;
            snap.chainSelection = next ? next->pattern : -1;
        }
        snap.timingPreset = p.timingPreset;
        snap.sendMidiStart = p.sendMidiStart;
        snap.loopCount = p.loopCount;
        snap.playingName = patternName(patternAt(m_seqState, m_seqState->currentPattern));
    }
    m_patternList->setCurrentIndex(m_shownIndex);
    if (m_trackGrid) {
        m_trackGrid->SetPattern(m_shownPattern);
    }
    m_chainList->setCurrentIndex(snap.chainSelection);
    if (m_timingList->currentIndex() != snap.timingPreset) {
        m_timingList->setCurrentIndex(snap.timingPreset);
    }
    m_updating = 1;
    m_sendMidiStartBox->setValue(snap.sendMidiStart);
    m_loopField.SetValue(snap.loopCount);
    m_updating = 0;
    m_playingName->setText(snap.playingName);
}

void CZelbView::ShowPattern(int index) {
    {
        SequencerGuard guard(m_services.lock);
        Pattern* pattern = patternAt(m_seqState, index);
        if (!pattern) {
            return; // an index from a damaged list or state: keep showing what is shown
        }
        m_shownIndex = static_cast<std::int16_t>(index);
        m_shownPattern = pattern;
    }
    RefreshPatternControls();
}

void CZelbView::onVelocityChange() {
    if (m_updating != 0 || !m_seqState) {
        return;
    }
    {
        SequencerGuard guard(m_services.lock);
        m_seqState->defaultVelocity = static_cast<std::uint8_t>(m_velocityField.value() & 0xFF);
    }
    commitEdits();
}

void CZelbView::onLoopChange() {
    if (m_updating != 0 || !m_shownPattern || !m_loopField.edit()) {
        return;
    }
    const int loops = CNumberEdit::readInteger(m_loopField.edit()->text());
    {
        SequencerGuard guard(m_services.lock);
        m_shownPattern->loopCount = static_cast<std::int16_t>(loops);
    }
    commitEdits();
}

void CZelbView::onValueEntry(int controlId) {
    CNumberEdit* field = nullptr;
    if (controlId == ctl::BpmField) {
        field = &m_bpmField;
    } else if (controlId == ctl::VelocityField) {
        field = &m_velocityField;
    } else if (controlId == ctl::LoopField) {
        field = &m_loopField;
    }
    if (!field || field->kind() != CNumberEdit::kIntegerField) {
        return;
    }
    m_valueDialog.numberMode = 1;
    m_valueDialog.value = field->value();
    m_valueDialog.minValue = field->minValue();
    m_valueDialog.maxValue = field->maxValue();
    if (m_valueDialog.runModal() != kIdOk) {
        return;
    }
    field->SetValue(m_valueDialog.value);
    if (field->edit()) {
        field->edit()->selectAll();
    }
    switch (controlId) {
    case ctl::LoopField:
        onLoopChange();
        break;
    case ctl::BpmField:
        onTempoChange();
        break;
    case ctl::VelocityField:
        onVelocityChange();
        break;
    default:
        break;
    }
    // A value entered as a whole is one edit, however it is adjusted next.
    sealEdits();
}

void CZelbView::onSendMidiStart() {
    if (!m_shownPattern) {
        return;
    }
    {
        SequencerGuard guard(m_services.lock);
        m_shownPattern->sendMidiStart = static_cast<std::int16_t>(m_sendMidiStartBox->value());
    }
    commitEdits();
}

void CZelbView::onRecordNotes() {
    m_recordNotes = static_cast<std::int16_t>(m_recordNotesBox->value());
}

void CZelbView::onPatternChosen(int index) {
    if (index >= 0) {
        ShowPattern(index);
    }
}

void CZelbView::onChainChosen(int index) {
    if (index == -1 || !m_shownPattern) {
        return;
    }
    {
        SequencerGuard guard(m_services.lock);
        m_shownPattern->chainTo = static_cast<std::int16_t>(index);
    }
    commitEdits();
}

void CZelbView::onTimingChosen(int index) {
    if (index == -1 || !m_shownPattern) {
        return;
    }
    {
        SequencerGuard guard(m_services.lock);
        if (index == m_shownPattern->timingPreset) {
            return;
        }
        m_shownPattern->timingPreset = static_cast<std::int16_t>(index);
    }
    if (m_trackGrid) {
        m_trackGrid->SetPattern(m_shownPattern);
    }
    commitEdits();
}

void CZelbView::onForwardedKey(int virtualKey) {
    handlePanelKey(virtualKey);
    emit keyForwarded(virtualKey);
}

// The menu commands the panel answers, each with its handler: the frame enables exactly these.
std::span<const CZelbView::PanelCommand> CZelbView::commands() {
    static constexpr PanelCommand kCommands[] = {
        {cmd::MidiSetup, &CZelbView::runMidiSetup},
        {cmd::EditSong, &CZelbView::runSongEditor},
        {cmd::CopyTrack, &CZelbView::runTrackCopy},
        {cmd::Panic, &CZelbView::Panic},
        {cmd::FileNew, &CZelbView::newBankCommand},
        {cmd::FileOpen, &CZelbView::OpenBank},
        {cmd::FileSave, &CZelbView::saveCommand},
        {cmd::FileSaveAs, &CZelbView::saveAsCommand},
        {cmd::ExportMidi, &CZelbView::ExportMidiFile},
        {cmd::EditUndo, &CZelbView::Undo},
        {cmd::EditRedo, &CZelbView::Redo},
        {cmd::FileExportAudio, &CZelbView::ExportAudio},
        {cmd::SetAllTriggers, &CZelbView::setAllTriggers},
        {cmd::ClearAllTriggers, &CZelbView::clearAllTriggers},
        {cmd::SetTriggersOnBeat, &CZelbView::setTriggersOnBeat},
        {cmd::RandomizeTrack, &CZelbView::randomizeTrack},
        {cmd::StepMode, &CZelbView::toggleStepMode},
        {cmd::NewPattern, &CZelbView::newPattern},
        {cmd::CopyPattern, &CZelbView::copyCurrentPattern},
        {cmd::ClearPattern, &CZelbView::clearPattern},
        {cmd::EditName, &CZelbView::editName},
    };
    return kCommands;
}

bool CZelbView::handlesCommand(int command) const {
    if (command == cmd::EditUndo) {
        return canUndo();
    }
    if (command == cmd::EditRedo) {
        return canRedo();
    }
    const auto table = commands();
    return std::any_of(table.begin(), table.end(),
                       [command](const PanelCommand& c) { return c.command == command; });
}

void CZelbView::onCommand(int command) {
    for (const PanelCommand& c : commands()) {
        if (c.command == command) {
            (this->*c.run)();
            // Whatever the command edited is one step to undo (undo and redo commit their own).
            if (command != cmd::EditUndo && command != cmd::EditRedo) {
                commitEdits();
            }
            return;
        }
    }
}

void CZelbView::runMidiSetup() {
    m_midiSetupDialog.setSequencerState(m_seqState);
    m_midiSetupDialog.exec();
}

void CZelbView::runSongEditor() {
    m_songDialog.setSequencerState(m_seqState);
    m_songDialog.exec();
}

void CZelbView::runTrackCopy() {
    if (!m_trackGrid) {
        return;
    }
    const int track = m_trackGrid->GetCurrentTrack();
    m_trackCopyDialog.setSequencerState(m_seqState);
    m_trackCopyDialog.sourcePattern = m_shownIndex;
    m_trackCopyDialog.destPattern = m_shownIndex;
    m_trackCopyDialog.sourceTrack = track;
    m_trackCopyDialog.destTrack = track;
    m_trackCopyDialog.exec();
}

bool CZelbView::event(QEvent* event) {
    if (event->type() == PostedMessageEvent::eventType()) {
        const auto* posted = static_cast<PostedMessageEvent*>(event);
        switch (posted->message()) {
        case wm::Timer:
            onTimerRefresh();
            return true;
        case wm::ValueEntry:
            onValueEntry(static_cast<int>(posted->wParam()));
            return true;
        case wm::ForwardedKey:
            onForwardedKey(static_cast<int>(posted->wParam()));
            commitEdits();
            return true;
        // Recorded notes and the remote controller's steps are edits like any other.
        case wm::MidiEvents:
            onMidiEvents();
            commitEdits();
            return true;
        case wm::ControllerChange:
            onControllerChange(static_cast<int>(posted->wParam() & 0xFF),
                               static_cast<int>((posted->wParam() >> 8) & 0xFF));
            commitEdits();
            return true;
        case wm::TransportSync:
            onTransportSync(static_cast<JackTransportSync::Change>(posted->wParam()));
            return true;
        case wm::ControllerNote:
            onControllerNote(static_cast<int>(posted->wParam() & 0xFF),
                             static_cast<int>((posted->wParam() >> 8) & 0xFF));
            commitEdits();
            return true;
        case wm::LinkTempo:
            onLinkTempo(static_cast<double>(posted->wParam()) / 1000.0);
            return true;
        case wm::LinkPlaying:
            onLinkPlaying(posted->wParam() != 0);
            return true;
        default:
            return true;
        }
    }
    return QWidget::event(event);
}

void CZelbView::openNewBankDevices(SequencerState* state) {
    // A new bank's port 1 is the built-in synth. Where it cannot sound (no audio output on this
    // machine) the program starts quietly, as with no device chosen, rather than greet every
    // start with an error box: Start then says that no output is open, with the synth's reason,
    // and leads to the set-up dialog. The tracks keep port 1, so that whatever device is chosen
    // plays the kit.
    const DeviceFailures failures = openStateDevices(m_services.midi, m_services.lock, state,
                                                     {EngineMidiInput, &m_services.engine});
    m_silentSynthReason.clear();
    {
        SequencerGuard guard(m_services.lock);
        if (state->outCount == 1 && state->outHandles[0] == 0) {
            state->outCount = 0;
            state->outDeviceIds[0] = -1;
            for (const DeviceFailure& failure : failures) {
                if (failure.direction == DeviceDirection::Output && failure.index == 0) {
                    m_silentSynthReason = failure.reason;
                }
            }
        }
    }
    if (m_services.portsChanged) {
        SequencerGuard guard(m_services.lock);
        m_services.portsChanged(*state);
    }
}

void CZelbView::showMessage(const char* message) {
    m_services.messages.show(this, QString::fromLatin1(message));
}

void CZelbView::destroyWindow() {
    // The transport's thread plays the state: it goes before the state does.
    m_jackSync.reset();
    m_jackTransport.reset();
    if (m_handle != 0) {
        m_services.windows.remove(m_handle);
        m_handle = 0;
    }
    if (!m_created) {
        return;
    }
    m_created = false;
    std::uint16_t timerId = 0;
    {
        SequencerGuard guard(m_services.lock);
        timerId = m_seqState->timerId;
        m_seqState->playing = 0;
        m_seqState->timerId = 0;
    }
    // The timer goes first: a tick running on a released state would write freed memory.
    if (timerId != 0) {
        m_services.timer.killEvent(timerId);
    }
    m_services.timer.endPeriod(1);
    releaseState();
}

void CZelbView::releaseState() {
    SequencerState* state = nullptr;
    {
        SequencerGuard guard(m_services.lock);
        state = m_seqState;
        m_services.engine.state = nullptr;
        m_seqState = nullptr;
        m_shownPattern = nullptr;
    }
    if (m_trackGrid) {
        m_trackGrid->SetPattern(nullptr);
        m_trackGrid->SetSequencerState(nullptr);
    }
    // Closing the inputs waits for their callbacks, which take the lock: freed without it, once
    // the engine and the grid have let go of the state.
    FreeSequencerState(m_services.midi, state);
}

} // namespace kw
