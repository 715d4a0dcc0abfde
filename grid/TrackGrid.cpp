#include "grid/TrackGrid.h"

#include "grid/GridLock.h"
#include "platform/KeyState.h"
#include "platform/MidiService.h"
#include "platform/WindowMessages.h"
#include "platform/qt/KeyMapping.h"
#include "platform/qt/WindowRegistry.h"
#include "sequencer/Editing.h"
#include "sequencer/Records.h"
#include "sequencer/SequencerLock.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QThread>
#include <QWheelEvent>
#include <algorithm>
#include <cassert>
#include <cstring>

namespace kw {

using namespace gridlayout;

namespace {

// A wheel that has rested this long starts a new turn, which may edit what lies under the pointer.
constexpr std::uint64_t kWheelRestMs = 400;
constexpr int kWheelNotch = 120;
// One notch over a set step changes its velocity by this much; with Ctrl by one.
constexpr int kWheelVelocityStep = 5;

bool hasAnyStep(const Track& t) {
    for (int i = 0; i < kStepsPerTrack; ++i) {
        if (t.steps[i] != 0) {
            return true;
        }
    }
    return false;
}

bool hasName(const Track& t) {
    for (int i = 0; i < kTrackNameSize && t.name[i] != '\0'; ++i) {
        if (t.name[i] != ' ') {
            return true;
        }
    }
    return false;
}

} // namespace

CTrackGrid::CTrackGrid(const TrackGridServices& services, const QRect& geometry, QWidget* parent)
    : QWidget(parent), m_services(services),
      m_image(QSize(geometry.width() - kScrollBarWidth, geometry.height()), devicePixelRatioF(),
              m_view, services.lock, [this](const QRect& rect) { invalidate(rect); }),
      m_nameDialog(this) {
    setGeometry(geometry);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);

    const int rows = m_image.rowCount();
    m_scrollBar = new QScrollBar(Qt::Vertical, this);
    m_scrollBar->setGeometry(m_image.width(), 0, kScrollBarWidth, m_image.height());
    m_scrollBar->setRange(0, kTracksPerPattern - rows);
    m_scrollBar->setSingleStep(1);
    m_scrollBar->setPageStep(rows);
    m_scrollBar->setFocusPolicy(Qt::NoFocus);
    // Only the line and page codes move the view: with tracking off a dragged thumb reports
    // nothing until it is let go, and then it snaps back to the view's position.
    m_scrollBar->setTracking(false);
    m_scrollBar->installEventFilter(this);
    connect(m_scrollBar, &QScrollBar::actionTriggered, this, &CTrackGrid::onScrollAction);
}

CTrackGrid::~CTrackGrid() = default;

void CTrackGrid::setGridGeometry(const QRect& geometry) {
    assert(QThread::currentThread() == thread());
    const QSize image(geometry.width() - kScrollBarWidth, geometry.height());
    setGeometry(geometry);
    if (image != QSize(m_image.width(), m_image.height())) {
        rebuildImage(image, m_image.scale());
    }
}

void CTrackGrid::rebuildImage(QSize size, qreal scale) {
    {
        GridLock guard(m_services.lock);
        const int track = GetCurrentTrack();
        m_image.resize(size, scale);
        const int rows = m_image.rowCount();
        // The current track stays where it is on the screen if it can, else as near as it can.
        int position = std::clamp(m_view.scrollPosition, 0, kTracksPerPattern - rows);
        position = std::max(position, track - (rows - 1));
        m_view.scrollPosition = position;
        m_view.cursorRow = track - position;
        m_image.drawEverything();
    }
    const int rows = m_image.rowCount();
    m_scrollBar->setGeometry(m_image.width(), 0, kScrollBarWidth, m_image.height());
    m_scrollBar->setRange(0, kTracksPerPattern - rows);
    m_scrollBar->setPageStep(rows);
    m_scrollBar->setValue(m_view.scrollPosition);
    invalidate(QRect(0, 0, m_image.width(), m_image.height()));
}

// ---- Entry points ---------------------------------------------------------------------------

void CTrackGrid::SetSequencerState(SequencerState* state) {
    assert(QThread::currentThread() == thread());
    GridLock guard(m_services.lock);
    m_view.state = state;
}

void CTrackGrid::SetPattern(Pattern* pattern) {
    assert(QThread::currentThread() == thread());
    {
        GridLock guard(m_services.lock);
        m_view.pattern = pattern;
        m_image.drawEverything();
        if (m_view.state) {
            m_view.state->stepCursor = -1;
        }
    }
    invalidate(QRect(0, 0, m_image.width(), m_image.height()));
    updateNow();
}

void CTrackGrid::RedrawTrack(int track) {
    assert(QThread::currentThread() == thread());
    const int row = track - m_view.scrollPosition;
    if (row < 0 || row >= m_image.rowCount()) {
        return;
    }
    {
        GridLock guard(m_services.lock);
        m_image.drawLabels(track, row);
        m_image.drawSteps(track, row);
    }
    updateNow();
}

void CTrackGrid::AdvanceStepCursor() {
    assert(QThread::currentThread() == thread());
    {
        GridLock guard(m_services.lock);
        if (SequencerState* state = m_view.state) {
            const int next = state->stepCursor + 1;
            const bool pastEnd = !m_view.pattern || m_view.pattern->lastStep < next;
            state->stepCursor = static_cast<std::int16_t>(pastEnd ? -1 : next);
        }
    }
    invalidate(kStepHeader);
    updateNow();
}

void CTrackGrid::MoveCursor(int track, int column) {
    assert(QThread::currentThread() == thread());
    {
        GridLock guard(m_services.lock);
        moveCursorLocked(track, column);
    }
    updateNow();
    emit edited(); // the settings may have followed the cursor
}

void CTrackGrid::ChangeValue(int column, int delta) {
    assert(QThread::currentThread() == thread());
    {
        GridLock guard(m_services.lock);
        changeValueLocked(column, delta);
    }
    updateNow();
    emit edited();
}

// ---- Cursor and values ----------------------------------------------------------------------

void CTrackGrid::moveCursorLocked(int track, int column) {
    column = std::clamp(column, int(col::kFirstEdit), int(col::kLastEdit));
    if (track < 0 || track >= kTracksPerPattern) {
        return;
    }
    const int newRow = track - m_view.scrollPosition;
    if (column == m_view.cursorColumn && newRow == m_view.cursorRow) {
        return;
    }
    m_view.cursorColumn = column;
    const int oldTrack = m_view.scrollPosition + m_view.cursorRow;
    if (m_view.pattern && oldTrack != track) {
        carrySettings(oldTrack, track, newRow);
    }

    const int rows = m_image.rowCount();
    if (newRow < 0 || newRow >= rows) {
        const int position = std::clamp(track - m_view.cursorRow, 0, kTracksPerPattern - rows);
        m_view.scrollPosition = position;
        m_scrollBar->setValue(position);
        m_view.cursorRow = track - position;
        m_image.drawAllRows();
    } else {
        invalidate(m_image.rowRect(m_view.cursorRow));
        m_view.cursorRow = newRow;
        invalidate(m_image.rowRect(m_view.cursorRow));
    }
}

// Settings follow the cursor: walking from a programmed track onto an empty, unassigned one carries
// the MIDI settings along, so a new drum sound starts on the same instrument. A track with a name
// is assigned even while its port has no device: the drum kit a new pattern starts with must not
// be overwritten by walking through it.
void CTrackGrid::carrySettings(int fromTrack, int toTrack, int toRow) {
    Track& target = m_view.pattern->tracks[toTrack];
    const Track& source = m_view.pattern->tracks[fromTrack];
    if (!hasAnyStep(target) && target.outHandle == 0 && !hasName(target) && hasAnyStep(source)) {
        target.message = source.message;
        target.port = source.port;
        target.outHandle = source.outHandle;
        m_image.drawLabels(toTrack, toRow);
    }
}

// Redraws the labels or the steps of the other rows in view that share the track's link group.
void CTrackGrid::redrawGroupRows(int track, bool labels) {
    const std::int16_t group = m_view.pattern->tracks[track].group;
    for (int row = 0; row < m_image.rowCount(); ++row) {
        const int other = m_view.scrollPosition + row;
        if (other != track && m_view.pattern->tracks[other].group == group) {
            if (labels) {
                m_image.drawLabels(other, row);
            } else {
                m_image.drawSteps(other, row);
            }
        }
    }
}

void CTrackGrid::changeValueLocked(int column, int delta) {
    if (!m_view.pattern) {
        return;
    }
    const int t = GetCurrentTrack();
    Track* track = &m_view.pattern->tracks[t];
    MidiService& midi = m_services.midi;
    SequencerState* state = m_view.state;
    switch (column) {
    case col::Port:
        if (state) {
            SetTrackPort(midi, state, track, track->port + delta);
        }
        break;
    case col::Channel:
        SetTrackChannel(midi, track, (messageStatus(track->message) & 0x0F) + delta);
        break;
    case col::Note: {
        // With Ctrl held each step is an octave.
        const int step = m_services.keys.isDown(vk::Control) ? 12 * delta : delta;
        SetTrackNote(midi, track, messageData1(track->message) + step);
        break;
    }
    case col::Kind:
        ToggleTrackKind(midi, track);
        m_image.drawSteps(t, m_view.cursorRow);
        break;
    case col::Group:
        if (state) {
            SetTrackGroup(midi, state, m_view.pattern, t, track->group + delta);
        }
        m_image.drawSteps(t, m_view.cursorRow);
        break;
    case col::Mute:
        if (state) {
            ToggleMute(midi, state, m_view.pattern, t);
        }
        if (track->group != 0) {
            redrawGroupRows(t, true);
        }
        break;
    case col::Solo:
        if (state) {
            ToggleSolo(midi, state, m_view.pattern, t);
        }
        // Solo changes what every row shows.
        for (int row = 0; row < m_image.rowCount(); ++row) {
            m_image.drawLabels(m_view.scrollPosition + row, row);
        }
        break;
    default:
        break;
    }
    m_image.drawLabels(t, m_view.cursorRow);
}

// ---- Keys and the name ----------------------------------------------------------------------

bool CTrackGrid::handleKey(int virtualKey) {
    const int column = m_view.cursorColumn;
    switch (virtualKey) {
    case vk::Left:
        MoveCursor(GetCurrentTrack(), column - 1);
        return true;
    case vk::Right:
        MoveCursor(GetCurrentTrack(), column + 1);
        return true;
    case vk::Up:
        MoveCursor(GetCurrentTrack() - 1, column);
        return true;
    case vk::Down:
        MoveCursor(GetCurrentTrack() + 1, column);
        return true;
    case vk::F2:
        toggleNameMode();
        return true;
    // The main keyboard's plus and minus do what the keypad's do, for keyboards without a keypad.
    case vk::Add:
    case vk::OemPlus:
        ChangeValue(column, +1);
        return true;
    case vk::Subtract:
    case vk::OemMinus:
        ChangeValue(column, -1);
        return true;
    case vk::Return:
        if (m_view.nameMode && m_view.pattern) {
            editTrackName();
        }
        return true;
    default:
        return false;
    }
}

void CTrackGrid::handleForwardedKey(std::uint32_t wParam) {
    if (wParam != vk::Return || !m_view.nameMode || !m_view.pattern) {
        return;
    }
    editTrackName();
    setFocus(Qt::OtherFocusReason);
}

void CTrackGrid::toggleNameMode() {
    m_view.nameMode = !m_view.nameMode;
    {
        GridLock guard(m_services.lock);
        m_image.drawHeader();
        m_image.drawAllRows();
    }
    invalidate(ltrb(0, 0, 200, m_image.height()));
    updateNow();
}

void CTrackGrid::editTrackName() {
    // The name is taken out and put back in two short sections: the lock is never held while
    // the dialog waits for the user.
    Pattern* pattern = nullptr;
    int track = 0;
    {
        GridLock guard(m_services.lock);
        pattern = m_view.pattern;
        if (!pattern) {
            return;
        }
        track = GetCurrentTrack();
        const char* name = pattern->tracks[track].name;
        m_nameDialog.text = QString::fromLatin1(name, qsizetype(strnlen(name, kTrackNameSize)));
    }
    m_nameDialog.numberMode = 0;
    m_nameDialog.textLimit = kTrackNameSize - 1;
    if (m_nameDialog.runModal() != kIdOk) {
        return;
    }
    {
        GridLock guard(m_services.lock);
        // Written to the track that was edited, even if something moved the view meanwhile.
        const QByteArray bytes = m_nameDialog.text.left(kTrackNameSize - 1).toLatin1();
        char* name = pattern->tracks[track].name;
        std::memset(name, 0, kTrackNameSize);
        std::memcpy(name, bytes.constData(), std::size_t(bytes.size()));
        if (pattern == m_view.pattern) {
            m_image.drawLabels(track, track - m_view.scrollPosition);
        }
    }
    updateNow();
    emit edited();
}

// ---- Scrolling ------------------------------------------------------------------------------

void CTrackGrid::handleScroll(ScrollCode code) {
    const int rows = m_image.rowCount();
    int position = m_view.scrollPosition;
    switch (code) {
    case ScrollCode::LineUp:
        position -= 1;
        // The cursor stays on its track, which moves one row down; also at the limit.
        if (m_view.cursorRow < rows - 1) {
            ++m_view.cursorRow;
        }
        break;
    case ScrollCode::LineDown:
        position += 1;
        if (m_view.cursorRow > 0) {
            --m_view.cursorRow;
        }
        break;
    case ScrollCode::PageUp:
        position -= rows;
        break;
    case ScrollCode::PageDown:
        position += rows;
        break;
    default:
        return;
    }
    m_view.scrollPosition = std::clamp(position, 0, kTracksPerPattern - rows);
    m_scrollBar->setValue(m_view.scrollPosition);
    {
        GridLock guard(m_services.lock);
        m_image.drawAllRows();
    }
    updateNow();
}

void CTrackGrid::onScrollAction(int action) {
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
        handleScroll(ScrollCode::LineUp);
        break;
    case QAbstractSlider::SliderSingleStepAdd:
        handleScroll(ScrollCode::LineDown);
        break;
    case QAbstractSlider::SliderPageStepSub:
        handleScroll(ScrollCode::PageUp);
        break;
    case QAbstractSlider::SliderPageStepAdd:
        handleScroll(ScrollCode::PageDown);
        break;
    default:
        break; // thumb, top and bottom do not move the view
    }
    // Whatever the scroll bar meant to do, it ends where the view is.
    m_scrollBar->setSliderPosition(m_view.scrollPosition);
}

// ---- The wheel ------------------------------------------------------------------------------

void CTrackGrid::handleWheel(QPoint position, int angleDelta, bool fine, std::uint64_t time) {
    // A clock that goes back belongs to another source of events: a new turn as well.
    const bool rested = time < m_wheel.lastTime || time - m_wheel.lastTime > kWheelRestMs;
    m_wheel.lastTime = time;
    if (rested) {
        m_wheel.remainder = 0;
    }
    const WheelTarget target =
        rested || !m_wheel.movingCursor ? wheelTargetAt(position) : WheelTarget{};
    m_wheel.movingCursor = target.track < 0;
    // Fine-grained wheels and touchpads send parts of a notch; they add up to whole ones.
    m_wheel.remainder += angleDelta;
    const int notches = m_wheel.remainder / kWheelNotch;
    m_wheel.remainder -= notches * kWheelNotch;
    if (notches == 0) {
        return;
    }
    const int direction = notches > 0 ? +1 : -1; // away from the user: up, more
    if (target.step >= 0) {
        wheelStepVelocity(target.track, target.step, notches * (fine ? 1 : kWheelVelocityStep));
        return;
    }
    if (target.column >= 0) {
        MoveCursor(target.track, target.column);
        // One notch at a time, so that a group stops at its last value rather than being refused.
        for (int i = 0; i < std::abs(notches); ++i) {
            ChangeValue(target.column, direction);
        }
        return;
    }
    for (int i = 0; i < std::abs(notches); ++i) {
        MoveCursor(GetCurrentTrack() - direction, m_view.cursorColumn);
    }
}

CTrackGrid::WheelTarget CTrackGrid::wheelTargetAt(QPoint position) const {
    WheelTarget target;
    const int x = position.x();
    const int y = position.y();
    if (!m_view.pattern || x >= m_image.width() || y < kCellTop) {
        return target; // the scroll bar, the header, or nothing to edit
    }
    const int row = (y - kCellTop) / kRowPitch;
    if (row >= m_image.rowCount()) {
        return target;
    }
    const int track = m_view.scrollPosition + row;
    if (x >= kStepLeft) {
        const int step = (x - kStepLeft) / kStepPitch;
        if (step >= m_image.stepCount() || (x - kStepLeft) % kStepPitch == kStepPitch - 1) {
            return target;
        }
        GridLock guard(m_services.lock);
        if ((m_view.pattern->tracks[track].steps[step] & kStepVelocityMask) != 0) {
            target.track = track;
            target.step = step;
        }
        return target;
    }
    // The values that count up and down. Type, mute and solo are toggles, which a wheel turned
    // a notch too far would flip back; they take clicks.
    for (const int j : {col::Port, col::Channel, col::Note, col::Group}) {
        if (kColumnLeft[j] < x && x <= kColumnRight[j]) {
            // In name mode the name covers port, channel and note.
            if (!(m_view.nameMode && j <= col::kLastName)) {
                target.track = track;
                target.column = j;
            }
            break;
        }
    }
    return target;
}

// A step keeps its place in the note (held on or ending) and takes the new velocity; the linked
// tracks follow as they do for every step edit.
void CTrackGrid::wheelStepVelocity(int track, int step, int delta) {
    {
        GridLock guard(m_services.lock);
        Pattern* pattern = m_view.pattern;
        const int old = pattern->tracks[track].steps[step] & kStepVelocityMask;
        const int velocity = std::clamp(old + delta, 1, int(kStepVelocityMask));
        if (old == 0 || velocity == old) {
            return;
        }
        EditStep(EditServices{m_services.midi, m_services.keys}, pattern, track, step, StepSet,
                 velocity);
        if (pattern->tracks[track].group != 0) {
            redrawGroupRows(track, false);
        }
        m_image.drawSteps(track, track - m_view.scrollPosition);
    }
    updateNow();
    emit edited();
}

// ---- Clicks ---------------------------------------------------------------------------------

void CTrackGrid::handleMouseDown(MouseButton button, QPoint position) {
    if (!m_view.focus) {
        setFocus(Qt::MouseFocusReason);
    }
    if (!m_view.pattern) {
        return;
    }
    const int x = position.x();
    const int y = position.y();
    // y = 17, the top line of row 0, still belongs to the header band.
    const int row = y >= kCellTop ? (y - kCellTop) / kRowPitch : -1;
    if (row >= m_image.rowCount() || x < kColumnLeft[col::Track]) {
        return;
    }
    if (row < 0) {
        clickHeader(x);
        return;
    }
    const int track = m_view.scrollPosition + row;
    if (x < kStepLeft) {
        clickLabels(button, track, row, x);
        return;
    }
    const int step = (x - kStepLeft) / kStepPitch;
    if (step >= m_image.stepCount() || (x - kStepLeft) % kStepPitch == kStepPitch - 1) {
        return; // the gap between two cells
    }
    clickStep(button, track, row, step);
}

// A click over a step's beat number makes it the pattern's last step.
void CTrackGrid::clickHeader(int x) {
    if (x < kStepLeft) {
        return;
    }
    const int step = (x - kStepLeft) / kStepPitch;
    if (step >= m_image.stepCount()) {
        return;
    }
    {
        GridLock guard(m_services.lock);
        if (step == m_view.pattern->lastStep) {
            return;
        }
        m_view.pattern->lastStep = static_cast<std::int16_t>(step);
    }
    invalidate(rect());
    updateNow();
    emit edited();
}

// A click on a label moves the cursor there. Where two columns overlap the first one that is not
// the cursor's own cell wins. A click on the cursor's own cell changes its value, the left button
// up and the right one down (type, mute and solo toggle either way), so that every setting can be
// made with the mouse alone.
void CTrackGrid::clickLabels(MouseButton button, int track, int row, int x) {
    bool onCursorCell = false;
    for (int j = 0; j < col::kCount; ++j) {
        const bool inColumn = kColumnLeft[j] < x && x <= kColumnRight[j];
        const bool cursorCell = j == m_view.cursorColumn && row == m_view.cursorRow;
        if (inColumn && !cursorCell) {
            MoveCursor(track, j);
            return;
        }
        onCursorCell = onCursorCell || inColumn;
    }
    // In name mode the name covers port, channel and note: a click there edits nothing unseen.
    if (onCursorCell && !(m_view.nameMode && m_view.cursorColumn <= col::kLastName)) {
        ChangeValue(m_view.cursorColumn, button == MouseButton::Left ? +1 : -1);
    }
}

void CTrackGrid::clickStep(MouseButton button, int track, int row, int step) {
    std::uint8_t chosen = 0;
    {
        GridLock guard(m_services.lock);
        const EditServices edit{m_services.midi, m_services.keys};
        SequencerState* state = m_view.state;
        if (button == MouseButton::Left) {
            const int velocity = state ? state->defaultVelocity : 0;
            chosen = EditStep(edit, m_view.pattern, track, step, StepClick, velocity);
            if (chosen != 0 && state) {
                state->defaultVelocity = chosen;
            }
        } else {
            EditStep(edit, m_view.pattern, track, step, StepExtend, 0);
        }
        if (m_view.pattern->tracks[track].group != 0) {
            redrawGroupRows(track, false);
        }
        m_image.drawSteps(track, row);
        if (row != m_view.cursorRow) {
            moveCursorLocked(track, m_view.cursorColumn);
        }
    }
    if (chosen != 0) {
        emit velocityChosen(chosen);
    }
    updateNow();
    emit edited();
}

// ---- Painting -------------------------------------------------------------------------------

QImage CTrackGrid::composeScreen() const {
    return m_image.composeScreen(QRect(0, 0, m_image.width(), m_image.height()));
}

QImage CTrackGrid::composeScreen(const QRect& area) const {
    return m_image.composeScreen(area);
}

void CTrackGrid::paintEvent(QPaintEvent* event) {
    // Moved to a screen of another resolution: drawn anew at that one.
    if (devicePixelRatioF() != m_image.scale()) {
        rebuildImage(QSize(m_image.width(), m_image.height()), devicePixelRatioF());
    }
    m_pending -= event->region();
    const QRect area = event->rect().intersected(QRect(0, 0, m_image.width(), m_image.height()));
    if (area.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.drawImage(area.topLeft(), m_image.composeScreen(area));
}

void CTrackGrid::invalidate(const QRect& rect) {
    m_pending += rect;
    m_invalidated += rect;
    update(rect);
}

void CTrackGrid::updateNow() {
    if (m_pending.isEmpty()) {
        return;
    }
    const QRegion region = std::exchange(m_pending, QRegion());
    repaint(region);
}

QRegion CTrackGrid::takeInvalidated() {
    return std::exchange(m_invalidated, QRegion());
}

// ---- Events ---------------------------------------------------------------------------------

bool CTrackGrid::event(QEvent* event) {
    if (event->type() == PostedMessageEvent::eventType()) {
        const auto* posted = static_cast<PostedMessageEvent*>(event);
        if (posted->message() == wm::ForwardedKey) {
            handleForwardedKey(posted->wParam());
        }
        return true;
    }
    return QWidget::event(event);
}

void CTrackGrid::keyPressEvent(QKeyEvent* event) {
    if (handleKey(virtualKeyOf(event))) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CTrackGrid::mousePressEvent(QMouseEvent* event) {
    const QPoint position = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        handleMouseDown(MouseButton::Left, position);
    } else if (event->button() == Qt::RightButton) {
        handleMouseDown(MouseButton::Right, position);
    }
    event->accept();
}

void CTrackGrid::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    m_view.focus = true;
    invalidate(m_image.rowRect(m_view.cursorRow));
    updateNow();
}

void CTrackGrid::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    m_view.focus = false;
    invalidate(m_image.rowRect(m_view.cursorRow));
}

void CTrackGrid::wheelEvent(QWheelEvent* event) {
    handleWheel(event->position().toPoint(), event->angleDelta().y(),
                event->modifiers().testFlag(Qt::ControlModifier), event->timestamp());
    event->accept();
}

bool CTrackGrid::eventFilter(QObject* watched, QEvent* event) {
    // Over the scroll bar the wheel moves the cursor as over the rest of the grid.
    if (watched == m_scrollBar && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        handleWheel(m_scrollBar->mapTo(this, wheel->position().toPoint()), wheel->angleDelta().y(),
                    wheel->modifiers().testFlag(Qt::ControlModifier), wheel->timestamp());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kw
