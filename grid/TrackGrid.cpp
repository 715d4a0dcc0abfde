#include "grid/TrackGrid.h"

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

namespace {

// Label columns: left edges and right edges. Columns 5, 6 and 7 overlap their left neighbours by
// one pixel, so a click on pixel 127 or 137 belongs to two columns.
constexpr int kColumnLeft[8] = {5, 25, 50, 70, 100, 112, 126, 136};
constexpr int kColumnRight[8] = {25, 50, 70, 100, 112, 127, 137, 147};
constexpr const char* kColumnHead[8] = {"", "Port", "Ch", "Note", "Ty", "G", "M", "S"};

constexpr int kStepLeft = 150; // x of step 0's cell
constexpr int kStepPitch = 14; // a 13-pixel cell and a one-pixel gap
constexpr int kCellSize = 13;
constexpr int kRowPitch = 16;
constexpr int kRowTop = 17;      // the label template of row 0
constexpr int kCellTop = 18;     // the step cells and label texts of row 0
constexpr int kLabelRight = 149; // the label area spans x 3 to 149
constexpr int kNameColumns = 3;  // in name mode the name covers columns 1 to 3
// The font's pixel size: the largest at which "Note", "Port", "Ty", the beat number "32" and
// the note names fit their cells with DejaVu Sans.
constexpr int kFontPixelSize = 9;

const QRgb kFocusBrush = qRgb(0, 0, 255);
const QRgb kLightGreyBrush = qRgb(192, 192, 192);
const QRgb kDarkGreyBrush = qRgb(128, 128, 128);
const QRgb kWhiteBrush = qRgb(255, 255, 255);
const QRgb kStepEntryFrame = qRgb(255, 0, 0);

// Rectangles are given as left, top, right, bottom with right and bottom excluded.
QRect ltrb(int left, int top, int right, int bottom) {
    return QRect(left, top, right - left, bottom - top);
}

QString noteName(int note) {
    static constexpr const char* kPitch[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                               "F#", "G",  "G#", "A",  "A#", "B"};
    return (QString::fromLatin1(kPitch[note % 12]) + QString::number(note / 12 - 1))
        .leftJustified(4, u' ');
}

bool isNoteStatus(std::uint8_t status) {
    return (status & 0xF0) == 0x90;
}

// The pattern copy that exclusive-ors a brush onto the screen.
void invert(QImage& screen, const QRect& rect, QRgb brush) {
    const QRect r = rect.intersected(screen.rect());
    const QRgb mask = brush & 0x00FFFFFF;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(screen.scanLine(y));
        for (int x = r.left(); x <= r.right(); ++x) {
            line[x] = 0xFF000000 | ((line[x] ^ mask) & 0x00FFFFFF);
        }
    }
}

void frame(QImage& screen, const QRect& rect, QRgb colour) {
    const auto put = [&](int x, int y) {
        if (screen.rect().contains(x, y)) {
            reinterpret_cast<QRgb*>(screen.scanLine(y))[x] = colour;
        }
    };
    for (int x = rect.left(); x <= rect.right(); ++x) {
        put(x, rect.top());
        put(x, rect.bottom());
    }
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        put(rect.left(), y);
        put(rect.right(), y);
    }
}

// Takes the sequencer lock unless this thread holds it already: a caller that still holds it
// while asking for a redraw must not freeze the window.
class GridLock {
public:
    explicit GridLock(SequencerLock& lock) : m_lock(lock), m_owned(!lock.heldByThisThread()) {
        if (m_owned) {
            m_lock.lock();
        }
    }
    ~GridLock() {
        if (m_owned) {
            m_lock.unlock();
        }
    }
    GridLock(const GridLock&) = delete;
    GridLock& operator=(const GridLock&) = delete;

private:
    SequencerLock& m_lock;
    bool m_owned;
};

} // namespace

QFont CTrackGrid::cellFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(kFontPixelSize);
    font.setWeight(QFont::Normal);
    // Unsmoothed glyphs keep the image black and white; no fallback face may change the look.
    font.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::NoFontMerging));
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

CTrackGrid::CTrackGrid(const TrackGridServices& services, const QRect& geometry, QWidget* parent)
    : QWidget(parent), m_services(services), m_imageWidth(geometry.width() - kScrollBarWidth),
      m_imageHeight(geometry.height()),
      m_stepCount(static_cast<int>(static_cast<unsigned>(geometry.width() - kScrollBarWidth - 155) /
                                   kStepPitch)),
      m_rowCount(static_cast<int>(static_cast<unsigned>(geometry.height() - 18) / kRowPitch)),
      m_image(m_imageWidth, m_imageHeight), m_strip(m_imageWidth, m_imageHeight),
      m_font(cellFont()), m_nameDialog(this) {
    // The data always has 32 steps and 48 tracks; a smaller window shows fewer, never more.
    m_stepCount = std::clamp(m_stepCount, 0, kStepsPerTrack);
    m_rowCount = std::clamp(m_rowCount, 1, kTracksPerPattern);
    setGeometry(geometry);
    setFixedSize(geometry.size());
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);

    m_scrollBar = new QScrollBar(Qt::Vertical, this);
    m_scrollBar->setGeometry(m_imageWidth, 0, kScrollBarWidth, m_imageHeight);
    m_scrollBar->setRange(0, kTracksPerPattern - m_rowCount);
    m_scrollBar->setSingleStep(1);
    m_scrollBar->setPageStep(m_rowCount);
    m_scrollBar->setFocusPolicy(Qt::NoFocus);
    // Only the line and page codes move the view: with tracking off a dragged thumb reports
    // nothing until it is let go, and then it snaps back to the view's position.
    m_scrollBar->setTracking(false);
    m_scrollBar->installEventFilter(this);
    connect(m_scrollBar, &QScrollBar::actionTriggered, this, &CTrackGrid::onScrollAction);
}

CTrackGrid::~CTrackGrid() = default;

// ---- Entry points ---------------------------------------------------------------------------

void CTrackGrid::SetSequencerState(SequencerState* state) {
    assert(QThread::currentThread() == thread());
    GridLock guard(m_services.lock);
    m_state = state;
}

void CTrackGrid::SetPattern(Pattern* pattern) {
    assert(QThread::currentThread() == thread());
    {
        GridLock guard(m_services.lock);
        m_pattern = pattern;
        if (m_imagesPending) {
            buildCellStrip();
            drawFrame();
            m_imagesPending = false;
        }
        drawHeader();
        drawAllRows();
        if (m_state) {
            m_state->stepCursor = -1;
        }
    }
    invalidate(QRect(0, 0, m_imageWidth, m_imageHeight));
    updateNow();
}

void CTrackGrid::RedrawTrack(int track) {
    assert(QThread::currentThread() == thread());
    const int row = track - m_scrollPosition;
    if (row < 0 || row >= m_rowCount) {
        return;
    }
    {
        GridLock guard(m_services.lock);
        drawLabels(track, row);
        drawSteps(track, row);
    }
    updateNow();
}

void CTrackGrid::AdvanceStepCursor() {
    assert(QThread::currentThread() == thread());
    {
        GridLock guard(m_services.lock);
        if (m_state) {
            const int next = m_state->stepCursor + 1;
            const bool pastEnd = !m_pattern || m_pattern->lastStep < next;
            m_state->stepCursor = static_cast<std::int16_t>(pastEnd ? -1 : next);
        }
    }
    invalidate(ltrb(150, 2, 610, 18));
    updateNow();
}

void CTrackGrid::MoveCursor(int track, int column) {
    assert(QThread::currentThread() == thread());
    {
        GridLock guard(m_services.lock);
        moveCursorLocked(track, column);
    }
    updateNow();
}

void CTrackGrid::ChangeValue(int column, int delta) {
    assert(QThread::currentThread() == thread());
    {
        GridLock guard(m_services.lock);
        changeValueLocked(column, delta);
    }
    updateNow();
}

// ---- Cursor and values ----------------------------------------------------------------------

void CTrackGrid::moveCursorLocked(int track, int column) {
    column = std::clamp(column, 1, 7);
    if (track < 0 || track >= kTracksPerPattern) {
        return;
    }
    const int newRow = track - m_scrollPosition;
    if (column == m_cursorColumn && newRow == m_cursorRow) {
        return;
    }
    m_cursorColumn = column;
    const int oldTrack = m_scrollPosition + m_cursorRow;

    // Settings follow the cursor: walking from a programmed track onto an empty, unassigned one
    // carries the MIDI settings along, so a new drum sound starts on the same instrument. A track
    // with a name is assigned even while its port has no device: the drum kit a new pattern starts
    // with must not be overwritten by walking through it.
    if (m_pattern && oldTrack != track) {
        Track* target = &m_pattern->tracks[track];
        const Track* source = &m_pattern->tracks[oldTrack];
        const auto anyStep = [](const Track* t) {
            for (int i = 0; i < kStepsPerTrack; ++i) {
                if (t->steps[i] != 0) {
                    return true;
                }
            }
            return false;
        };
        const auto named = [](const Track* t) {
            for (int i = 0; i < kTrackNameSize && t->name[i] != '\0'; ++i) {
                if (t->name[i] != ' ') {
                    return true;
                }
            }
            return false;
        };
        if (!anyStep(target) && target->outHandle == 0 && !named(target) && anyStep(source)) {
            target->message = source->message;
            target->port = source->port;
            target->outHandle = source->outHandle;
            drawLabels(track, newRow);
        }
    }

    if (newRow < 0 || newRow >= m_rowCount) {
        const int position = std::clamp(track - m_cursorRow, 0, kTracksPerPattern - m_rowCount);
        m_scrollPosition = position;
        m_scrollBar->setValue(position);
        m_cursorRow = track - position;
        drawAllRows();
    } else {
        invalidate(rowRect(m_cursorRow));
        m_cursorRow = newRow;
        invalidate(rowRect(m_cursorRow));
    }
}

void CTrackGrid::changeValueLocked(int column, int delta) {
    if (!m_pattern) {
        return;
    }
    const int t = GetCurrentTrack();
    Track* track = &m_pattern->tracks[t];
    MidiService& midi = m_services.midi;
    const auto redrawGroupLabels = [&](bool everyRow) {
        const std::int16_t group = track->group;
        for (int row = 0; row < m_rowCount; ++row) {
            const int other = m_scrollPosition + row;
            if (everyRow || (other != t && m_pattern->tracks[other].group == group)) {
                drawLabels(other, row);
            }
        }
    };
    switch (column) {
    case 1:
        if (m_state) {
            SetTrackPort(midi, m_state, track, track->port + delta);
        }
        break;
    case 2:
        SetTrackChannel(midi, track, (messageStatus(track->message) & 0x0F) + delta);
        break;
    case 3: {
        // With Ctrl held each step is an octave.
        const int step = m_services.keys.isDown(vk::Control) ? 12 * delta : delta;
        SetTrackNote(midi, track, messageData1(track->message) + step);
        break;
    }
    case 4:
        ToggleTrackKind(midi, track);
        drawSteps(t, m_cursorRow);
        break;
    case 5:
        if (m_state) {
            SetTrackGroup(midi, m_state, m_pattern, t, track->group + delta);
        }
        drawSteps(t, m_cursorRow);
        break;
    case 6:
        if (m_state) {
            ToggleMute(midi, m_state, m_pattern, t);
        }
        if (track->group != 0) {
            redrawGroupLabels(false);
        }
        break;
    case 7:
        if (m_state) {
            ToggleSolo(midi, m_state, m_pattern, t);
        }
        redrawGroupLabels(true);
        break;
    default:
        break;
    }
    drawLabels(t, m_cursorRow);
}

// ---- Input ----------------------------------------------------------------------------------

bool CTrackGrid::handleKey(int virtualKey) {
    switch (virtualKey) {
    case vk::Left:
        MoveCursor(GetCurrentTrack(), m_cursorColumn - 1);
        return true;
    case vk::Right:
        MoveCursor(GetCurrentTrack(), m_cursorColumn + 1);
        return true;
    case vk::Up:
        MoveCursor(GetCurrentTrack() - 1, m_cursorColumn);
        return true;
    case vk::Down:
        MoveCursor(GetCurrentTrack() + 1, m_cursorColumn);
        return true;
    case vk::F2:
        toggleNameMode();
        return true;
    case vk::Add:
        ChangeValue(m_cursorColumn, +1);
        return true;
    case vk::Subtract:
        ChangeValue(m_cursorColumn, -1);
        return true;
    case vk::Return:
        if (m_nameMode && m_pattern) {
            editTrackName();
        }
        return true;
    default:
        return false;
    }
}

void CTrackGrid::handleForwardedKey(std::uint32_t wParam) {
    if (wParam != vk::Return || !m_nameMode || !m_pattern) {
        return;
    }
    editTrackName();
    setFocus(Qt::OtherFocusReason);
}

void CTrackGrid::toggleNameMode() {
    m_nameMode = !m_nameMode;
    {
        GridLock guard(m_services.lock);
        drawHeader();
        drawAllRows();
    }
    invalidate(ltrb(0, 0, 200, m_imageHeight));
    updateNow();
}

void CTrackGrid::editTrackName() {
    // The name is taken out and put back in two short sections: the lock is never held while
    // the dialog waits for the user.
    Pattern* pattern = nullptr;
    int track = 0;
    {
        GridLock guard(m_services.lock);
        pattern = m_pattern;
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
        if (pattern == m_pattern) {
            drawLabels(track, track - m_scrollPosition);
        }
    }
    updateNow();
}

void CTrackGrid::handleScroll(ScrollCode code) {
    int position = m_scrollPosition;
    switch (code) {
    case ScrollCode::LineUp:
        position -= 1;
        // The cursor stays on its track, which moves one row down; also at the limit.
        if (m_cursorRow < m_rowCount - 1) {
            ++m_cursorRow;
        }
        break;
    case ScrollCode::LineDown:
        position += 1;
        if (m_cursorRow > 0) {
            --m_cursorRow;
        }
        break;
    case ScrollCode::PageUp:
        position -= m_rowCount;
        break;
    case ScrollCode::PageDown:
        position += m_rowCount;
        break;
    default:
        return;
    }
    m_scrollPosition = std::clamp(position, 0, kTracksPerPattern - m_rowCount);
    m_scrollBar->setValue(m_scrollPosition);
    {
        GridLock guard(m_services.lock);
        drawAllRows();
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
    m_scrollBar->setSliderPosition(m_scrollPosition);
}

void CTrackGrid::scrollByWheel(int angleDelta) {
    // One line per notch, as the scroll bar's arrows do it.
    const int notches = angleDelta / 120;
    for (int i = 0; i < std::abs(notches); ++i) {
        handleScroll(notches > 0 ? ScrollCode::LineUp : ScrollCode::LineDown);
    }
}

void CTrackGrid::handleMouseDown(MouseButton button, QPoint position) {
    if (!m_focusFlag) {
        setFocus(Qt::MouseFocusReason);
    }
    if (!m_pattern) {
        return;
    }
    const int x = position.x();
    const int y = position.y();
    // y = 17, the top line of row 0, still belongs to the header band.
    const int row = y >= kCellTop ? (y - kCellTop) / kRowPitch : -1;
    if (row >= m_rowCount || x < kColumnLeft[0]) {
        return;
    }

    if (row < 0) {
        if (x < kStepLeft) {
            return;
        }
        const int step = (x - kStepLeft) / kStepPitch;
        if (step >= m_stepCount) {
            return;
        }
        {
            GridLock guard(m_services.lock);
            if (step == m_pattern->lastStep) {
                return;
            }
            m_pattern->lastStep = static_cast<std::int16_t>(step);
        }
        invalidate(rect());
        updateNow();
        return;
    }

    const int track = m_scrollPosition + row;
    if (x < kStepLeft) {
        for (int j = 0; j < 8; ++j) {
            const bool inColumn = kColumnLeft[j] < x && x <= kColumnRight[j];
            const bool cursorCell = j == m_cursorColumn && row == m_cursorRow;
            if (inColumn && !cursorCell) {
                MoveCursor(track, j);
                return;
            }
        }
        return;
    }

    const int step = (x - kStepLeft) / kStepPitch;
    if (step >= m_stepCount || (x - kStepLeft) % kStepPitch == kStepPitch - 1) {
        return;
    }
    std::uint8_t chosen = 0;
    {
        GridLock guard(m_services.lock);
        const EditServices edit{m_services.midi, m_services.keys};
        if (button == MouseButton::Left) {
            const int velocity = m_state ? m_state->defaultVelocity : 0;
            chosen = EditStep(edit, m_pattern, track, step, StepClick, velocity);
            if (chosen != 0 && m_state) {
                m_state->defaultVelocity = chosen;
            }
        } else {
            EditStep(edit, m_pattern, track, step, StepExtend, 0);
        }
        const std::int16_t group = m_pattern->tracks[track].group;
        if (group != 0) {
            for (int r = 0; r < m_rowCount; ++r) {
                const int other = m_scrollPosition + r;
                if (other != track && m_pattern->tracks[other].group == group) {
                    drawSteps(other, r);
                }
            }
        }
        drawSteps(track, row);
        if (row != m_cursorRow) {
            moveCursorLocked(track, m_cursorColumn);
        }
    }
    if (chosen != 0) {
        emit velocityChosen(chosen);
    }
    updateNow();
}

// ---- Drawing into the image -----------------------------------------------------------------

void CTrackGrid::buildCellStrip() {
    m_strip.fill(QRect(0, 0, m_imageWidth - 6, 16), Ink::White);
    for (int j = 0; j < 8; ++j) {
        m_strip.rectangle(ltrb(kColumnLeft[j], 0, kColumnRight[j], 15));
    }
    for (int i = 0; i < m_stepCount; ++i) {
        const int x = kStepLeft + kStepPitch * i;
        m_strip.rectangle(ltrb(x, 1, x + kCellSize, 14));
    }
    // Pictures 1 to 5 are diagonal crosses growing from the middle; 6 to 10 a cross from corner
    // to corner with a black square growing in the middle.
    for (int k = 1; k <= 5 && k + 5 < m_stepCount; ++k) {
        const int x0 = kStepLeft + kStepPitch * k;
        const int a = 5 - k;
        m_strip.line({x0 + 1 + a, a + 2}, {x0 + 12 - a, 13 - a});
        m_strip.line({x0 + 1 + a, 12 - a}, {x0 + 12 - a, a + 1});

        const int x1 = kStepLeft + kStepPitch * (k + 5);
        const int b = 10 - (k + 5);
        m_strip.line({x1, 1}, {x1 + 12, 13});
        m_strip.line({x1, 13}, {x1 + 12, 1});
        m_strip.fill(QRect(x1 + 1 + b, b + 2, 11 - 2 * b, 11 - 2 * b), Ink::Black);
    }
}

void CTrackGrid::drawFrame() {
    const int w = m_imageWidth;
    const int h = m_imageHeight;
    m_image.fill(QRect(0, 0, w, h), Ink::White);
    // A one-pixel outline with cut corners and a two-pixel shadow along the bottom and right.
    m_image.line({1, h - 2}, {w - 2, h - 2});
    m_image.line({w - 2, h - 2}, {w - 2, 0});
    m_image.line({2, h - 3}, {w - 3, h - 3});
    m_image.line({w - 3, h - 3}, {w - 3, 1});
    m_image.line({1, 0}, {w - 1, 0});
    m_image.line({w - 1, 1}, {w - 1, h - 1});
    m_image.line({w - 2, h - 1}, {1, h - 1});
    m_image.line({0, h - 2}, {0, 1});
}

void CTrackGrid::drawHeader() {
    assert(m_services.lock.heldByThisThread());
    // The band is cleared from y = 2, where the texts begin: glyphs of this face reach the top
    // of their line, so a narrower new head must not leave the top of a wider old one behind.
    m_image.fill(QRect(4, 2, m_imageWidth - 8, 15), Ink::White);
    const TimingPreset* preset = nullptr;
    if (m_state && m_pattern) {
        const int index = m_pattern->timingPreset;
        if (index >= 0 && index < kPresetCount) {
            preset = &m_state->presets[index];
        }
    }
    int beat = 0;
    for (int i = 0; i < m_stepCount; ++i) {
        const int x = kStepLeft + kStepPitch * i;
        const QRect cell = ltrb(x, 2, x + 12, 23);
        Ink pen = Ink::White;
        if (preset && preset->onBeat[i] != 0) {
            ++beat;
            m_image.drawText(cell, QString::number(beat), m_font, TextAlign::Centre);
            pen = Ink::Black;
        } else {
            m_image.drawText(cell, QStringLiteral("-"), m_font, TextAlign::Centre);
        }
        // A separator in the gap before every beat; the other gaps are cleared, which erases
        // the separators of an earlier preset.
        if (i > 0) {
            m_image.line({x - 1, 5}, {x - 1, m_imageHeight - 5}, pen);
        }
    }
    const auto head = [&](int first, int last, const char* text) {
        m_image.drawText(ltrb(kColumnLeft[first], 2, kColumnRight[last], 17),
                         QString::fromLatin1(text), m_font, TextAlign::Centre);
    };
    if (m_nameMode) {
        head(1, kNameColumns, "Track Name");
    } else {
        for (int j = 1; j <= kNameColumns; ++j) {
            head(j, j, kColumnHead[j]);
        }
    }
    for (int j = 4; j < 8; ++j) {
        head(j, j, kColumnHead[j]);
    }
}

void CTrackGrid::drawLabels(int track, int row) {
    assert(m_services.lock.heldByThisThread());
    if (row < 0 || row >= m_rowCount || !m_pattern || track < 0 || track >= kTracksPerPattern) {
        return;
    }
    const int top = kRowTop + kRowPitch * row;
    m_image.copyFrom(m_strip, QRect(3, 0, 147, 16), {3, top});

    const Track* t = &m_pattern->tracks[track];
    const std::uint32_t message = t->message;
    const std::uint8_t status = messageStatus(message);
    const bool controller = isControllerTrack(message);
    const int mute = m_state ? m_state->trackMute[track] : 0;
    const bool soloActive = m_state && m_state->soloActive != 0;
    const int textTop = kCellTop + kRowPitch * row;

    for (int j = 0; j < 8; ++j) {
        if (m_nameMode && j == 1) {
            m_image.fill(QRect(kColumnLeft[1], textTop, 75, 13), Ink::White);
            const QString name =
                QString::fromLatin1(t->name, qsizetype(strnlen(t->name, kTrackNameSize)));
            m_image.drawText(
                ltrb(kColumnLeft[1], textTop, kColumnRight[kNameColumns], textTop + 13), name,
                m_font, TextAlign::Left);
            j = kNameColumns;
            continue;
        }
        QString text;
        switch (j) {
        case 0:
            text = QStringLiteral("%1:").arg(track + 1);
            break;
        case 1:
            text = QString::number(t->port);
            break;
        case 2:
            text = QString::number((status & 0x0F) + 1);
            break;
        case 3:
            text = controller ? QString::number(messageData1(message))
                              : noteName(messageData1(message));
            break;
        case 4:
            text = controller ? QStringLiteral("C") : QStringLiteral("N");
            break;
        case 5:
            text = t->group == 0 ? QStringLiteral("-") : QString::number(t->group);
            break;
        case 6:
            text = mute == 1   ? QStringLiteral("X")
                   : mute == 2 ? QStringLiteral("s")
                   : mute == 3 ? QStringLiteral("S")
                               : QStringLiteral(" ");
            break;
        default:
            text = soloActive && mute == 0 ? QStringLiteral("X") : QStringLiteral(" ");
            break;
        }
        m_image.drawText(ltrb(kColumnLeft[j], textTop, kColumnRight[j], textTop + 13), text, m_font,
                         TextAlign::Centre);
    }
    invalidate(ltrb(3, top, 148, top + 14));
}

void CTrackGrid::drawSteps(int track, int row) {
    assert(m_services.lock.heldByThisThread());
    if (row < 0 || row >= m_rowCount) {
        return;
    }
    const int y = kCellTop + kRowPitch * row;
    m_image.fill(QRect(kStepLeft, y, m_imageWidth - 155, kCellSize), Ink::White);
    invalidate(ltrb(kLabelRight, kRowTop + kRowPitch * row, m_imageWidth - 5,
                    kRowTop + kRowPitch * row + 17));
    if (!m_pattern || track < 0 || track >= kTracksPerPattern) {
        return;
    }
    const Track* t = &m_pattern->tracks[track];
    const bool note = isNoteStatus(messageStatus(t->message));
    const auto picture = [](int k) { return QRect(kStepLeft + kStepPitch * k, 1, 13, 13); };
    // A row starts with no note held.
    bool ended = true;
    for (int i = 0; i < m_stepCount; ++i) {
        const int x = kStepLeft + kStepPitch * i;
        const std::uint8_t s = t->steps[i];
        const int v = s & kStepVelocityMask;
        if (v == 0) {
            m_image.copyFrom(m_strip, picture(0), {x, y});
        }
        if (note) {
            if (v != 0) {
                const int level = static_cast<int>(v * 0.0078125 * 10.0) + 1;
                m_image.copyFrom(m_strip, picture(level), {x, y});
                ended = (s & kStepEndBit) != 0;
            } else if (!ended) {
                // The hold bar of a note that sounds on from an earlier trigger.
                ended = (s & kStepEndBit) != 0;
                m_image.fill(QRect(x + 2, y + 5, 9, 3), Ink::Black);
            }
        } else if (v != 0) {
            const int h = static_cast<int>(v * (1.0 / 127.0) * 12.0 + 0.5);
            m_image.fill(QRect(x + 1, y + 13 - h, 12, h), Ink::Black);
        }
    }
}

void CTrackGrid::drawAllRows() {
    for (int row = 0; row < m_rowCount; ++row) {
        drawLabels(m_scrollPosition + row, row);
        drawSteps(m_scrollPosition + row, row);
    }
}

// ---- Painting -------------------------------------------------------------------------------

CTrackGrid::Overlay CTrackGrid::overlaySnapshot() const {
    GridLock guard(m_services.lock);
    Overlay o;
    o.hasPattern = m_pattern != nullptr;
    if (m_pattern) {
        o.lastStep = m_pattern->lastStep;
    }
    if (m_state) {
        o.stepCursor = m_state->stepCursor;
    }
    return o;
}

QImage CTrackGrid::composeScreen() const {
    return composeScreen(QRect(0, 0, m_imageWidth, m_imageHeight));
}

QImage CTrackGrid::composeScreen(const QRect& requested) const {
    const QRect area = requested.intersected(QRect(0, 0, m_imageWidth, m_imageHeight));
    QImage screen = m_image.image().copy(area).convertToFormat(QImage::Format_RGB32);
    const QPoint origin = area.topLeft();
    const auto at = [&](const QRect& r) { return r.translated(-origin); };
    const Overlay o = overlaySnapshot();

    const int y = kRowTop + kRowPitch * m_cursorRow;
    const QRect cursorRow(kLabelRight, y, kStepPitch * m_stepCount + 2, 15);
    if (m_focusFlag) {
        invert(screen, at(cursorRow), kFocusBrush);
        int first = m_cursorColumn;
        int last = m_cursorColumn;
        if (m_nameMode && m_cursorColumn <= kNameColumns) {
            first = 1;
            last = kNameColumns;
        }
        const int left = kColumnLeft[first] + 1;
        const QRect cell(left, y, kColumnRight[last] - kColumnLeft[first] - 2, 15);
        invert(screen, at(cell), kFocusBrush);
    } else {
        invert(screen, at(cursorRow), kLightGreyBrush);
    }

    if (o.hasPattern) {
        const int p = o.lastStep;
        if (p < m_stepCount) {
            invert(screen, at(QRect(kStepLeft + kStepPitch * p, 3, 13, 13)), kWhiteBrush);
            if (p < m_stepCount - 1) {
                // Every step after the last one is shaded, as high as the area painted.
                const QRect shade(164 + kStepPitch * p, area.top(),
                                  kStepPitch * (m_stepCount - 1 - p), area.height());
                invert(screen, at(shade), kDarkGreyBrush);
            }
        }
        const int s = o.stepCursor;
        if (s >= 0 && o.lastStep >= s) {
            const int x = kStepLeft + kStepPitch * s;
            frame(screen, at(ltrb(x, 3, x + 12, 16)), kStepEntryFrame);
        }
    }
    return screen;
}

void CTrackGrid::paintEvent(QPaintEvent* event) {
    m_pending -= event->region();
    const QRect area = event->rect().intersected(QRect(0, 0, m_imageWidth, m_imageHeight));
    if (area.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.drawImage(area.topLeft(), composeScreen(area));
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

QRect CTrackGrid::rowRect(int row) const {
    return ltrb(5, kRowTop + kRowPitch * row, m_imageWidth - 5, kRowTop + kRowPitch * row + 17);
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
    m_focusFlag = true;
    invalidate(rowRect(m_cursorRow));
    updateNow();
}

void CTrackGrid::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    m_focusFlag = false;
    invalidate(rowRect(m_cursorRow));
}

void CTrackGrid::wheelEvent(QWheelEvent* event) {
    scrollByWheel(event->angleDelta().y());
    event->accept();
}

bool CTrackGrid::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scrollBar && event->type() == QEvent::Wheel) {
        scrollByWheel(static_cast<QWheelEvent*>(event)->angleDelta().y());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kw
