// The track grid: the editing surface of the main panel. It shows as many of the shown pattern's
// 48 tracks as its height holds (eight at the panel's start-up size), each as eight label cells
// (track, port, channel, note, type, group, mute, solo) and 32 step cells. This class takes the
// input (keys, clicks, the scroll bar and the wheel) and makes the edits; TrackGridImage draws. A
// change redraws only the rows it touches and invalidates only their rectangles.
//
// Window thread only. Every read or write of the shared records happens with the sequencer lock
// held, in short sections; the lock is never held across the name dialog or while painting. Each
// entry point takes the lock itself, unless the calling thread holds it already.
#pragma once

#include "dialogs/EditValueDlg.h"
#include "grid/TrackGridImage.h"
#include "grid/TrackGridLayout.h"

#include <QFont>
#include <QImage>
#include <QRect>
#include <QRegion>
#include <QWidget>
#include <cstdint>

class QScrollBar;

namespace kw {

class KeyState;
class MessageBoxService;
class MidiService;
class SequencerLock;
struct Pattern;
struct SequencerState;

// What the grid is wired to. All references must outlive the grid.
struct TrackGridServices {
    MidiService& midi;           // a track's release goes out here before its settings change
    KeyState& keys;              // keypad digits and Ctrl held while clicking, Ctrl for octaves
    SequencerLock& lock;         // guards the shared records
    MessageBoxService& messages; // for reports to the user; no grid operation makes one yet
};

// Vertical scroll-bar codes, numbered as the key and scroll rules name them.
enum class ScrollCode : int {
    LineUp = 0,
    LineDown = 1,
    PageUp = 2,
    PageDown = 3,
    ThumbPosition = 4,
    ThumbTrack = 5,
    Top = 6,
    Bottom = 7,
    EndScroll = 8,
};

enum class MouseButton { Left, Right };

class CTrackGrid final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kScrollBarWidth = 17;
    // The height that shows `rows` rows: the header, the rows, and the four pixels below the last
    // one in which the frame and its shadow lie.
    static constexpr int heightForRows(int rows) { return 22 + 16 * rows; }
    // Where the panel places the grid: 623 pixels wide, 30 pixels below its layout line, as high
    // as `rows` rows need. The width gives exactly 32 step columns; 8 rows make 150 pixels.
    static QRect creationRect(int stripTop, int rows = 8) {
        return QRect(5, stripTop + 30, 623, heightForRows(rows));
    }

    // `geometry` is the creation rectangle in the parent's coordinates; the image and the
    // column and row counts follow from its size.
    CTrackGrid(const TrackGridServices& services, const QRect& geometry, QWidget* parent = nullptr);

    // A new place and size, from the panel's layout. The image is drawn anew for the rows that
    // fit, the view moves as little as keeps the current track in sight, and step entry goes on.
    void setGridGeometry(const QRect& geometry);
    ~CTrackGrid() override;

    // Entry points of the panel.
    void SetSequencerState(SequencerState* state);
    // Makes `pattern` the shown one, redraws the whole grid and ends step entry.
    void SetPattern(Pattern* pattern);
    // Redraws a visible track's labels and steps and updates the screen; invisible: nothing.
    void RedrawTrack(int track);
    // Moves the step-entry position one step on (from -1 it starts at step 0); after the
    // pattern's last step step entry ends (-1). Repaints the header strip at once.
    void AdvanceStepCursor();
    int GetCurrentTrack() const { return m_view.scrollPosition + m_view.cursorRow; }
    // Moves the cursor to `track` (0..47; others are ignored) and `column` (a col::Column,
    // clamped to col::Port..col::Solo),
    // scrolling when the track is not visible. Walking from a programmed track onto an empty,
    // unassigned one carries its port, handle and MIDI message along.
    void MoveCursor(int track, int column);
    // Edits label column `column` (col::Port..col::Solo) of the current track by `delta`.
    void ChangeValue(int column, int delta);

    // Input, also reachable by the frame's key routing: a key-down in virtual-key codes (arrows,
    // F2, plus and minus of the keypad or of the main keyboard, Enter); a key forwarded with
    // WM_USER+50 (only 13, Enter, is used; a PostedMessageEvent with that message delivered to
    // the grid does the same). handleKey returns false for keys the grid has no use for.
    bool handleKey(int virtualKey);
    void handleForwardedKey(std::uint32_t wParam);
    void handleScroll(ScrollCode code);
    void handleMouseDown(MouseButton button, QPoint position);
    // The wheel at `position` (grid coordinates; the scroll bar lies right of the image), turned
    // by `angleDelta` eighths of a degree (120 a notch, positive away from the user) at `time`
    // (milliseconds, the event's timestamp). Over a set step it changes the step's velocity
    // (`fine`: by one), over a port, channel, note or group cell it changes that value, elsewhere
    // it moves the cursor up or down a track.
    void handleWheel(QPoint position, int angleDelta, bool fine, std::uint64_t time);

    // Read-only views for the panel and for tests.
    int scrollPosition() const { return m_view.scrollPosition; }
    int cursorRow() const { return m_view.cursorRow; }
    int cursorColumn() const { return m_view.cursorColumn; }
    bool nameMode() const { return m_view.nameMode; }
    bool focusFlag() const { return m_view.focus; }
    int stepCount() const { return m_image.stepCount(); }
    int rowCount() const { return m_image.rowCount(); }
    const QImage& image() const { return m_image.image(); }
    const QImage& cellStrip() const { return m_image.cellStrip(); }
    // The screen as painting shows it: the image with every overlay applied.
    QImage composeScreen() const;
    // The same for one area of the image only (painting composes just the invalid rectangle).
    QImage composeScreen(const QRect& area) const;
    // Everything invalidated since the last call, then forgotten.
    QRegion takeInvalidated();
    // The grid's own value dialog for track names.
    CEditValueDlg& nameDialog() { return m_nameDialog; }

    // The font the cells are drawn in.
    static QFont cellFont() { return TrackGridImage::cellFont(); }

signals:
    // A click with a keypad digit held picked this velocity; the panel shows it in its default
    // velocity field (control 178). The grid has already stored it in `defaultVelocity`.
    void velocityChosen(int velocity);
    // Input the grid acted on may have edited the bank (a click, a key, the wheel, a track name):
    // the panel records it for undo and for the modified mark.
    void edited();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // All of these expect the sequencer lock to be held.
    void moveCursorLocked(int track, int column);
    void carrySettings(int fromTrack, int toTrack, int toRow);
    void changeValueLocked(int column, int delta);
    void redrawGroupRows(int track, bool labels);

    void toggleNameMode();
    void editTrackName();
    void onScrollAction(int action);
    void clickHeader(int x);
    void clickLabels(MouseButton button, int track, int row, int x);
    // What a wheel turn at `position` edits, if anything: a step (column -1) or a label column.
    struct WheelTarget {
        int track = -1;
        int step = -1;
        int column = -1;
    };
    WheelTarget wheelTargetAt(QPoint position) const;
    void wheelStepVelocity(int track, int step, int delta);
    void clickStep(MouseButton button, int track, int row, int step);
    void invalidate(const QRect& rect);
    void updateNow();
    // Draws the image anew at `size` and `scale`, keeping the current track in view.
    void rebuildImage(QSize size, qreal scale);

    TrackGridServices m_services;
    GridView m_view;
    TrackGridImage m_image;
    QScrollBar* m_scrollBar = nullptr;
    QRegion m_pending;
    QRegion m_invalidated;
    // A wheel turn that began by moving the cursor goes on moving it until the wheel rests, so that
    // a set step or a label scrolled under the pointer meanwhile is not edited by accident.
    struct WheelGesture {
        bool movingCursor = false;
        std::uint64_t lastTime = 0;
        int remainder = 0; // eighths of a degree short of a whole notch (fine-grained wheels)
    };
    WheelGesture m_wheel;
    CEditValueDlg m_nameDialog;
};

} // namespace kw
