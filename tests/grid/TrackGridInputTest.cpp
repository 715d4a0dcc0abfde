/*
 * Feeds a track grid with synthetic clicks, keys, wheel turns, scroll codes and focus changes,
 * then checks what they leave behind: the pattern data, the cursor and view, and the picture or
 * the invalidated region. Data written straight into a track does not show until its row is
 * redrawn, and several tests use such stale pixels to prove that a row was left alone. Held keys
 * reach clicks and keypad input through `keys`, but reach the wheel through the event's modifiers.
 * Wheel results also depend on event times, because notches close together count as one turn.
 */
#include "GridFixture.h"
#include "platform/WindowMessages.h"
#include "platform/qt/WindowRegistry.h"
#include "sequencer/DrumKit.h"
#include "sequencer/Editing.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <cstring>

namespace kw {
namespace {

// Adds input helpers to the fixture. Coordinates are pixels of the grid widget, and rows count
// from the top of the view, not from track 0.
struct TrackGridInput : GridFixture {
    void click(int x, int y, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(grid, button, Qt::NoModifier, QPoint(x, y));
    }
    // The offset of 6 lands inside the step's box, clear of the gap column between steps, where a
    // click hits nothing.
    void clickStep(int row, int stepIndex, Qt::MouseButton button = Qt::LeftButton) {
        click(stepX(stepIndex) + 6, cellY(row) + 6, button);
    }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(grid, k, mods);
    }
    // A wheel turn at `at` in `target`'s coordinates, `time` milliseconds into the session.
    void wheel(QWidget* target, QPoint at, int delta, std::uint64_t time = 0,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Zero means that no time was given and starts a new turn, so a test that wants notches to
        // belong together must pass its own nonzero times.
        if (time == 0) {
            time = nextTurn();
        }
        QWheelEvent event(QPointF(at), target->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        // The event's constructor takes no time, and without one the grid could not tell a new
        // turn from a continued one.
        event.setTimestamp(time);
        // sendEvent returns only after the event was handled, so callers can check the result at
        // once.
        QApplication::sendEvent(target, &event);
    }
    // A time well after the last turn: the wheel has rested.
    std::uint64_t nextTurn() { return m_turn += 10000; }
    // Raised before it is used, so the first default time is 10000 and never the 0 that wheel()
    // takes as missing.
    std::uint64_t m_turn = 0;
    void scrollTo(int position) {
        // Only scrolls down, and only ends for positions the view can reach, which is up to 40 for
        // 48 tracks in 8 rows. Each line down may also shift the cursor row, so place the cursor
        // afterwards.
        while (grid->scrollPosition() < position) {
            grid->handleScroll(ScrollCode::LineDown);
        }
    }
};

// ---- Clicks on steps ------------------------------------------------------------------------

TEST_F(TrackGridInput, LeftClickTogglesATriggerAtTheDefaultVelocity) {
    QSignalSpy chosen(grid, &CTrackGrid::velocityChosen);
    clickStep(0, 3);
    // A step holds the velocity in its low seven bits and the note's end in the top bit, so 110 |
    // 0x80 is a note that ends on its own step.
    EXPECT_EQ(step(0, 3), 110 | 0x80);
    EXPECT_EQ(pictureShown(0, 3), 9);
    EXPECT_EQ(state->defaultVelocity, 110);
    // A plain click uses the default velocity without choosing a new one, so nothing may be
    // signalled.
    EXPECT_EQ(chosen.count(), 0);
    clickStep(0, 3);
    EXPECT_EQ(step(0, 3), 0);
    EXPECT_EQ(pictureShown(0, 3), 0);
}

TEST_F(TrackGridInput, KeypadDigitHeldSetsItsVelocityAndTheDefault) {
    QSignalSpy chosen(grid, &CTrackGrid::velocityChosen);
    // The digit must be down before the click, because the grid looks at the held keys while it
    // handles the click. Here 9 stands for the full velocity, 127.
    keys.setDown(vk::Numpad0 + 9, true);
    clickStep(1, 0);
    EXPECT_EQ(step(1, 0), 127 | 0x80);
    EXPECT_EQ(state->defaultVelocity, 127);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toInt(), 127);
    keys.setDown(vk::Numpad0 + 9, false);
    // The next plain click uses the new default.
    clickStep(1, 5);
    EXPECT_EQ(step(1, 5), 127 | 0x80);
}

TEST_F(TrackGridInput, RightClickOrCtrlClickHoldsThePreviousNote) {
    for (bool ctrl : {false, true}) {
        setSteps(0, {{2, 0xE4}});
        // The click itself is sent without modifiers, so this held-key state is all that tells a
        // Ctrl click from a plain left click.
        keys.setDown(vk::Control, ctrl);
        clickStep(0, 5, ctrl ? Qt::LeftButton : Qt::RightButton);
        // Holding moves the end of the note: 0xE4 at step 2 loses its top bit and becomes 0x64,
        // velocity 100, and step 5 receives the bare end bit 0x80.
        EXPECT_EQ(step(0, 2), 0x64) << ctrl;
        EXPECT_EQ(step(0, 5), 0x80) << ctrl;
        EXPECT_TRUE(pictureShown(0, 3) == -1) << ctrl; // the hold bar over the box
        keys.setDown(vk::Control, false);
    }
}

TEST_F(TrackGridInput, ClicksThatHitNoStep) {
    struct Case {
        const char* what;
        int x, y;
    } cases[] = {
        {"gap after step 0", 163, cellY(0) + 5},
        {"gap after step 5", 149 + 14 * 6, cellY(2) + 5},
        {"gap after the last step", 597, cellY(0) + 5},
        {"right of the last step", 600, cellY(0) + 5},
        {"left of the grid", 4, cellY(0) + 5},
        {"below the last row", 160, cellY(8) + 1},
    };
    // Gap columns lie at 149 + 14 * n: 163 follows step 0, 149 + 84 = 233 follows step 5, and 149
    // + 448 = 597 follows step 31.
    for (const Case& c : cases) {
        // Comparing the whole pattern, not just the clicked row, also catches a stray write to
        // another track.
        const Pattern before = *pattern;
        const int row = grid->cursorRow();
        const int column = grid->cursorColumn();
        click(c.x, c.y);
        EXPECT_EQ(std::memcmp(&before, pattern, sizeof(Pattern)), 0) << c.what;
        EXPECT_EQ(grid->cursorRow(), row) << c.what;
        EXPECT_EQ(grid->cursorColumn(), column) << c.what;
    }
    // The pixels right beside a gap belong to the steps.
    click(162, cellY(0) + 5);
    EXPECT_NE(step(0, 0), 0);
    click(164, cellY(0) + 5);
    EXPECT_NE(step(0, 1), 0);
}

TEST_F(TrackGridInput, ClickOnAGroupedTrackRedrawsTheGroup) {
    track(0).group = 2;
    track(3).group = 2;
    setSteps(5, {{0, 0xFF}}); // changed behind the grid's back: must not be redrawn
    clickStep(0, 6);
    EXPECT_EQ(step(3, 6), 110 | 0x80);
    EXPECT_EQ(pictureShown(3, 6), 9);
    // The data of track 5 now holds a full-velocity step, yet the picture is still empty. That
    // difference is what shows that only the group's rows were drawn.
    EXPECT_EQ(pictureShown(5, 0), 0);
}

TEST_F(TrackGridInput, ClickOnAnotherRowMovesTheCursorKeepingTheColumn) {
    // Column 4 is a label column and has nothing to do with step 2. A click on a step takes over
    // the row alone.
    grid->MoveCursor(0, 4);
    clickStep(6, 2);
    EXPECT_EQ(grid->cursorRow(), 6);
    EXPECT_EQ(grid->cursorColumn(), 4);
    EXPECT_EQ(step(6, 2), 110 | 0x80);
}

TEST_F(TrackGridInput, ClickOnAStepRedrawsOnlyItsRow) {
    setSteps(4, {{0, 0xFF}}); // changed behind the grid's back
    // Taking the region also empties it, so the check below sees only what the click adds.
    grid->takeInvalidated();
    clickStep(0, 1);
    EXPECT_EQ(pictureShown(4, 0), 0);
    // The rectangle starts at x = 149, the left edge of the steps. The labels stay out of it
    // because the cursor is already on row 0; a change of row would repaint from x = 5.
    EXPECT_EQ(grid->takeInvalidated().boundingRect(),
              QRect(QPoint(149, rowTop(0)), QPoint(600, rowTop(0) + 16)));
}

// ---- Clicks on labels and the header --------------------------------------------------------

TEST_F(TrackGridInput, LabelClicksMoveTheCursor) {
    struct Case {
        const char* what;
        int startRow, startColumn, x, row;
        int expectedRow, expectedColumn;
    } cases[] = {
        {"column 0 goes to column 1", 0, 3, 10, 2, 2, 1},
        {"left edge of column 1 is column 0", 0, 3, 25, 1, 1, 1},
        {"first pixel of column 2", 0, 1, 51, 0, 0, 2},
        {"pixel 127 lies in columns 5 and 6: from 5 it goes to 6", 0, 5, 127, 0, 0, 6},
        {"pixel 127 from elsewhere is column 5", 0, 1, 127, 0, 0, 5},
        {"pixel 137 from column 6 goes to 7", 3, 6, 137, 3, 3, 7},
        {"between column 7 and the steps nothing", 0, 2, 148, 4, 0, 2},
        {"x = 5 is outside column 0", 0, 2, 5, 3, 0, 2},
    };
    for (const Case& c : cases) {
        grid->MoveCursor(c.startRow, c.startColumn);
        // MoveCursor limits columns to 1 to 7, so this makes sure that the start column was taken
        // as given. It matters for pixels 127 and 137, where the old column decides the new one.
        ASSERT_EQ(grid->cursorColumn(), c.startColumn);
        click(c.x, cellY(c.row) + 4);
        EXPECT_EQ(grid->cursorRow(), c.expectedRow) << c.what;
        EXPECT_EQ(grid->cursorColumn(), c.expectedColumn) << c.what;
    }
}

TEST_F(TrackGridInput, HeaderClickSetsTheLastStep) {
    click(stepX(15) + 3, 17); // y = 17 still belongs to the header
    EXPECT_EQ(pattern->lastStep, 15);
    const QImage screen = grid->composeScreen();
    // Steps after the last one are shown shaded. With the last step at 15, the empty step 16 turns
    // grey while step 15 stays white.
    EXPECT_EQ(screen.pixel(stepX(16) + 6, cellY(3) + 6) & 0xFFFFFF, 0x7F7F7Fu);
    EXPECT_EQ(screen.pixel(stepX(15) + 6, cellY(3) + 6) & 0xFFFFFF, 0xFFFFFFu);
    // The gap column before a header cell belongs to the step on its left.
    click(stepX(20) - 1, 8, Qt::RightButton);
    // The click was one pixel left of step 20, hence 19. It also shows that the right button sets
    // the last step just as the left one does.
    EXPECT_EQ(pattern->lastStep, 19);
}

TEST_F(TrackGridInput, HeaderClicksThatChangeNothing) {
    pattern->lastStep = 10;
    // Empties the region first, so that the final check would notice a needless repaint by any of
    // the three clicks.
    grid->takeInvalidated();
    click(stepX(10) + 4, 8); // the current last step
    click(140, 8);           // left of the steps
    click(600, 8);           // right of the last step
    EXPECT_EQ(pattern->lastStep, 10);
    EXPECT_TRUE(grid->takeInvalidated().isEmpty());
}

TEST_F(TrackGridInput, WithoutAPatternClicksOnlyTakeTheFocus) {
    grid->SetPattern(nullptr);
    panel->show();
    panel->activateWindow();
    // Qt gives a widget the focus only in an active window, and activation may take a while, so
    // the click has to wait for it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    click(stepX(2) + 4, cellY(1) + 4);
    EXPECT_TRUE(grid->focusFlag());
    EXPECT_EQ(grid->cursorRow(), 0);
    // Reads the fixture's own pattern, which the grid was showing before: a click must not write
    // through a pattern that was taken away.
    EXPECT_EQ(step(1, 2), 0);
}

// ---- Cursor moves and settings that follow --------------------------------------------------

TEST_F(TrackGridInput, ArrowKeys) {
    struct Case {
        const char* what;
        int startTrack, startColumn;
        Qt::Key key;
        int scroll, row, column;
    } cases[] = {
        {"down inside the view", 0, 1, Qt::Key_Down, 0, 1, 1},
        {"down on the bottom row scrolls", 7, 1, Qt::Key_Down, 1, 7, 1},
        {"up on track 0 does nothing", 0, 2, Qt::Key_Up, 0, 0, 2},
        {"left at column 1 does nothing", 0, 1, Qt::Key_Left, 0, 0, 1},
        {"right at column 7 does nothing", 0, 7, Qt::Key_Right, 0, 0, 7},
        {"right", 0, 3, Qt::Key_Right, 0, 0, 4},
        {"left", 0, 3, Qt::Key_Left, 0, 0, 2},
    };
    for (const Case& c : cases) {
        grid->MoveCursor(c.startTrack, c.startColumn);
        key(c.key);
        EXPECT_EQ(grid->scrollPosition(), c.scroll) << c.what;
        EXPECT_EQ(grid->cursorRow(), c.row) << c.what;
        EXPECT_EQ(grid->cursorColumn(), c.column) << c.what;
        // The case that goes down from the bottom row leaves the view at 1. Cursor and view go
        // back to the top so that the next case starts from scroll 0.
        grid->MoveCursor(0, 1);
        while (grid->scrollPosition() > 0) {
            grid->handleScroll(ScrollCode::PageUp);
        }
    }
}

TEST_F(TrackGridInput, DownOnTheLastTrackDoesNothing) {
    grid->MoveCursor(47, 2);
    EXPECT_EQ(grid->GetCurrentTrack(), 47);
    // The view stops at 40 because 48 tracks less 8 visible rows remain above the last page, which
    // puts track 47 on row 7.
    EXPECT_EQ(grid->scrollPosition(), 40);
    key(Qt::Key_Down);
    EXPECT_EQ(grid->GetCurrentTrack(), 47);
    EXPECT_EQ(grid->scrollPosition(), 40);
}

TEST_F(TrackGridInput, MoveCursorScrollsKeepingTheScreenRow) {
    grid->MoveCursor(5, 1);
    // The cursor is on row 5 and wants to stay there, so the view goes to 25 - 5 = 20.
    grid->MoveCursor(25, 1);
    EXPECT_EQ(grid->scrollPosition(), 20);
    EXPECT_EQ(grid->cursorRow(), 5);
    // Keeping row 5 would need a view position of 2 - 5 = -3. It is limited to 0, and the row
    // gives way and becomes 2.
    grid->MoveCursor(2, 1);
    EXPECT_EQ(grid->scrollPosition(), 0);
    EXPECT_EQ(grid->cursorRow(), 2);
    // The rows show the tracks of the new view.
    setSteps(30, {{0, 0xFF}});
    grid->MoveCursor(30, 1);
    // The cursor was left on row 2, so the view is 30 - 2 = 28 and track 30 appears on row 2.
    EXPECT_EQ(grid->scrollPosition(), 28);
    EXPECT_EQ(pictureShown(2, 0), 10);
}

TEST_F(TrackGridInput, MoveCursorIgnoresTracksOutsideThePatternAndClampsColumns) {
    grid->MoveCursor(3, 2);
    // Tracks run from 0 to 47. A track outside that range rejects the whole call, so column 4 is
    // not taken over either, whereas a bad column is merely limited.
    grid->MoveCursor(48, 4);
    grid->MoveCursor(-1, 4);
    EXPECT_EQ(grid->GetCurrentTrack(), 3);
    EXPECT_EQ(grid->cursorColumn(), 2);
    grid->MoveCursor(3, 0);
    EXPECT_EQ(grid->cursorColumn(), 1);
    grid->MoveCursor(3, 9);
    EXPECT_EQ(grid->cursorColumn(), 7);
}

TEST_F(TrackGridInput, MoveCursorInsideTheViewInvalidatesTwoRows) {
    grid->takeInvalidated();
    grid->MoveCursor(3, 1);
    // Only the row left and the row entered are repainted, labels and steps alike. Comparing
    // regions instead of bounding rectangles matters, as a rectangle would also take in rows 1 and
    // 2 between them.
    const QRegion expected = QRegion(QRect(QPoint(5, rowTop(0)), QPoint(600, rowTop(0) + 16))) +
                             QRegion(QRect(QPoint(5, rowTop(3)), QPoint(600, rowTop(3) + 16)));
    EXPECT_EQ(grid->takeInvalidated(), expected);
}

// Moving down with the key copies port, handle and message to the next track, but only if the
// track left has steps and the track entered has no steps, no handle and no name. Each failing
// case breaks exactly one of these conditions.
TEST_F(TrackGridInput, SettingsFollowTheCursorOntoAnEmptyUnassignedTrack) {
    std::uint16_t handle = 0;
    ASSERT_EQ(midi.openOutput(1, &handle), MidiResult::Ok);
    struct Case {
        const char* what;
        bool sourceHasSteps, targetHasSteps, targetHasHandle, targetNamed;
        bool copied;
    } cases[] = {
        {"programmed onto empty", true, false, false, false, true},
        {"source without steps", false, false, false, false, false},
        {"target with steps", true, true, false, false, false},
        {"target with a handle", true, false, true, false, false},
        // A drum of the new pattern's kit, on a port without a device.
        {"target with a name", true, false, false, true, false},
    };
    for (const Case& c : cases) {
        // Moves before the tracks are replaced, so whatever the last case left in them, or the
        // move changes, is overwritten below.
        grid->MoveCursor(0, 1);
        track(0) = track(20); // a fresh track after the kit: unnamed
        track(1) = track(20);
        // Cleared so that the target has a handle only in the case that asks for one.
        track(1).outHandle = 0;
        track(0).port = 2;
        track(0).outHandle = handle;
        track(0).message = 0x2699; // channel 10, note 38
        if (c.sourceHasSteps) {
            track(0).steps[3] = 0xE4;
        }
        if (c.targetHasSteps) {
            track(1).steps[9] = 0xE4;
        }
        if (c.targetHasHandle) {
            track(1).outHandle = 77;
        }
        if (c.targetNamed) {
            std::strcpy(track(1).name, "Snare");
        }
        key(Qt::Key_Down);
        ASSERT_EQ(grid->GetCurrentTrack(), 1);
        // Comparing each match with the expected flag tests both directions: the three settings
        // are copied together or not at all.
        EXPECT_EQ(track(1).port == 2, c.copied) << c.what;
        EXPECT_EQ(track(1).message == 0x2699u, c.copied) << c.what;
        EXPECT_EQ(track(1).outHandle == handle, c.copied) << c.what;
        // The labels show what the track now has.
        GridFixture::grid->RedrawTrack(0);
    }
}

TEST_F(TrackGridInput, SettingsFollowTheCursorAlsoWhenItScrolls) {
    track(8) = track(20); // unnamed, unlike the kit's crash
    track(8).outHandle = 0;
    grid->MoveCursor(7, 1);
    // Track 7 sits on the bottom row, so the key scrolls the view as well. The settings must reach
    // track 8 by its number, whatever row it ends up on.
    track(7).steps[0] = 0xE4;
    track(7).port = 3;
    track(7).message = 0x2899;
    key(Qt::Key_Down);
    EXPECT_EQ(grid->scrollPosition(), 1);
    EXPECT_EQ(track(8).port, 3);
    EXPECT_EQ(track(8).message, 0x2899u);
    // The header stays as it was: nothing is drawn for a row outside the view.
    const QImage before = image().copy(3, 1, 147, 16);
    grid->MoveCursor(1, 1); // row 0 of the view, track 1
    track(1).steps[0] = 0xE4;
    key(Qt::Key_Up); // onto track 0, above the view
    // Track 0 lies one row above the view at the moment of the move, where a label would land in
    // the header.
    EXPECT_EQ(image().copy(3, 1, 147, 16), before);
}

// ---- Values ---------------------------------------------------------------------------------

TEST_F(TrackGridInput, KeypadPlusAndMinusChangeTheCursorColumn) {
    struct Case {
        const char* what;
        int column;
        std::uint32_t message;
        int port;
        bool ctrl;
        Qt::Key key;
        std::uint32_t expectedMessage;
        int expectedPort;
    } cases[] = {
        {"port up", 1, 0x2490, 0, false, Qt::Key_Plus, 0x2490, 1},
        {"port stays at 16", 1, 0x2490, 16, false, Qt::Key_Plus, 0x2490, 16},
        {"port down stays at 0", 1, 0x2490, 0, false, Qt::Key_Minus, 0x2490, 0},
        {"channel up", 2, 0x2490, 0, false, Qt::Key_Plus, 0x2491, 0},
        {"channel stays at 16", 2, 0x249F, 0, false, Qt::Key_Plus, 0x249F, 0},
        {"note up", 3, 0x2490, 0, false, Qt::Key_Plus, 0x2590, 0},
        {"note down wraps", 3, 0x0090, 0, false, Qt::Key_Minus, 0x7F90, 0},
        {"octave up with Ctrl", 3, 0x2490, 0, true, Qt::Key_Plus, 0x3090, 0},
        {"octave up from 120 wraps to 4", 3, 0x7890, 0, true, Qt::Key_Plus, 0x0490, 0},
        {"note track becomes controller", 4, 0x2493, 0, false, Qt::Key_Plus, 0x24B3, 0},
        {"controller becomes note track", 4, 0x07B3, 0, false, Qt::Key_Minus, 0x0793, 0},
    };
    // The message keeps its status byte lowest and the note or controller number above it, so
    // 0x2490 is note 36 on channel 1. Notes wrap within 0 to 127: an octave up from 0x78 gives 120
    // + 12 - 128 = 4. Port and channel stop at their ends instead. The type changes between status
    // 0x90 and 0xB0 and keeps channel and number.
    for (const Case& c : cases) {
        track(0).message = c.message;
        track(0).port = static_cast<std::int16_t>(c.port);
        grid->MoveCursor(0, c.column);
        // Ctrl turns a semitone into an octave. It is set here and not in the key event, and
        // released again so that it does not leak into the next case.
        keys.setDown(vk::Control, c.ctrl);
        key(c.key, Qt::KeypadModifier);
        keys.setDown(vk::Control, false);
        EXPECT_EQ(track(0).message, c.expectedMessage) << c.what;
        EXPECT_EQ(track(0).port, c.expectedPort) << c.what;
    }
}

TEST_F(TrackGridInput, PlusOnTheTypeColumnShowsTheStepsEmpty) {
    setSteps(0, {{0, 0xFF}, {5, 0x40}});
    grid->RedrawTrack(0);
    grid->MoveCursor(0, 4);
    key(Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_TRUE(isControllerTrack(track(0).message));
    for (int i = 0; i < 32; ++i) {
        // The stored steps were velocities, which mean something else on a controller track, so
        // the switch clears both the data and the picture.
        EXPECT_EQ(step(0, i), 0);
        EXPECT_EQ(pictureShown(0, i), 0) << i;
    }
}

TEST_F(TrackGridInput, GroupMuteAndSoloRedrawTheTracksTheyChange) {
    // Group: track 0 joins group 1 of track 2 and takes its steps.
    track(2).group = 1;
    setSteps(2, {{4, 0xFF}});
    grid->MoveCursor(0, 5);
    key(Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(track(0).group, 1);
    EXPECT_EQ(pictureShown(0, 4), 10);

    // Mute: the grouped track 2 is muted along and its label redrawn.
    const QImage mutedLabel = image().copy(127, cellY(2), 9, 13);
    grid->MoveCursor(0, 6);
    key(Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(state->trackMute[0], 1);
    EXPECT_EQ(state->trackMute[2], 1);
    // The copy was taken before the mute, so a difference proves that row 2 was drawn again
    // although the key acted on row 0.
    EXPECT_NE(image().copy(127, cellY(2), 9, 13), mutedLabel);
    key(Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(state->trackMute[2], 0);

    // Solo: every visible row's labels change.
    const QImage row5 = image().copy(127, cellY(5), 20, 13);
    grid->MoveCursor(0, 7);
    key(Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(state->soloActive, 1);
    // Solo silences the other tracks with 2, apart from the 1 of a track's own mute. Ending the
    // solo can therefore take back its part alone.
    EXPECT_EQ(state->trackMute[5], 2);
    EXPECT_NE(image().copy(127, cellY(5), 20, 13), row5);
    key(Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(state->soloActive, 0);
    EXPECT_EQ(image().copy(127, cellY(5), 20, 13), row5);
}

TEST_F(TrackGridInput, ChangeValueSendsTheReleaseOfASoundingTrack) {
    std::uint16_t handle = 0;
    ASSERT_EQ(midi.openOutput(0, &handle), MidiResult::Ok);
    track(0).outHandle = handle;
    // Marks the track's note as still on, which is what makes a change of the note send a release
    // first.
    track(0).sounding = 1;
    grid->MoveCursor(0, 3);
    grid->ChangeValue(3, 1);
    EXPECT_EQ(track(0).sounding, 0);
    const auto sent = backend.sent(0);
    ASSERT_EQ(sent.size(), 1u);
    // The release is a note-on with velocity 0 for note 0x24, the old note. Sent after the change
    // it would name 0x25, and note 0x24 would go on sounding.
    EXPECT_EQ(sent[0].bytes, (std::vector<std::uint8_t>{0x90, 0x24, 0x00}));
}

// ---- Scrolling ------------------------------------------------------------------------------

TEST_F(TrackGridInput, ScrollCodes) {
    struct Case {
        const char* what;
        int startScroll, startRow;
        ScrollCode code;
        int scroll, row;
    } cases[] = {
        {"line down", 0, 3, ScrollCode::LineDown, 1, 2},
        {"line up", 5, 3, ScrollCode::LineUp, 4, 4},
        {"line up at the top still moves the cursor down", 0, 3, ScrollCode::LineUp, 0, 4},
        {"line up on the bottom row", 5, 7, ScrollCode::LineUp, 4, 7},
        {"line down at the end", 40, 3, ScrollCode::LineDown, 40, 2},
        {"line down on the top row", 5, 0, ScrollCode::LineDown, 6, 0},
        {"page down", 0, 2, ScrollCode::PageDown, 8, 2},
        {"page down stops at 40", 36, 2, ScrollCode::PageDown, 40, 2},
        {"page up stops at 0", 5, 2, ScrollCode::PageUp, 0, 2},
        {"thumb track is ignored", 5, 2, ScrollCode::ThumbTrack, 5, 2},
        {"thumb position is ignored", 5, 2, ScrollCode::ThumbPosition, 5, 2},
        {"top is ignored", 5, 2, ScrollCode::Top, 5, 2},
        {"bottom is ignored", 5, 2, ScrollCode::Bottom, 5, 2},
        {"end of scroll is ignored", 5, 2, ScrollCode::EndScroll, 5, 2},
    };
    // Line codes move the view by one and the cursor row the other way, so the cursor's track
    // stays: view 0, row 3 becomes view 1, row 2. At an end only the row moves. Page codes move
    // the view by up to 8 and keep the row, so 36 + 8 is cut to 40.
    for (const Case& c : cases) {
        while (grid->scrollPosition() > 0) {
            grid->handleScroll(ScrollCode::PageUp);
        }
        scrollTo(c.startScroll);
        // The target lies inside the view that scrollTo left, so this sets the row without
        // scrolling; the two checks below confirm it.
        grid->MoveCursor(c.startScroll + c.startRow, 1);
        ASSERT_EQ(grid->scrollPosition(), c.startScroll) << c.what;
        ASSERT_EQ(grid->cursorRow(), c.startRow) << c.what;
        grid->handleScroll(c.code);
        EXPECT_EQ(grid->scrollPosition(), c.scroll) << c.what;
        EXPECT_EQ(grid->cursorRow(), c.row) << c.what;
        EXPECT_EQ(grid->findChild<QScrollBar*>()->value(), c.scroll) << c.what;
    }
}

TEST_F(TrackGridInput, ScrollingRedrawsTheRows) {
    setSteps(9, {{3, 0xFF}});
    grid->handleScroll(ScrollCode::PageDown);
    // Paging down by 8 brings track 9 to row 1.
    EXPECT_EQ(pictureShown(1, 3), 10);
    EXPECT_EQ(grid->GetCurrentTrack(), 8);
}

TEST_F(TrackGridInput, ScrollBarArrowsScrollAndTheThumbDoesNot) {
    auto* bar = grid->findChild<QScrollBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->minimum(), 0);
    // The largest position is 48 tracks less the 8 visible rows.
    EXPECT_EQ(bar->maximum(), 40);
    EXPECT_EQ(bar->geometry(), QRect(606, 0, 17, 150));
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(grid->scrollPosition(), 1);
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(grid->scrollPosition(), 9);
    // Dragging the thumb: it follows the mouse, and snaps back when let go.
    bar->setSliderDown(true);
    bar->setSliderPosition(30);
    bar->setSliderDown(false);
    // The thumb was dragged to 30, but neither the view nor, after the release, the bar may keep
    // that value.
    EXPECT_EQ(grid->scrollPosition(), 9);
    EXPECT_EQ(bar->value(), 9);
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(grid->scrollPosition(), 9);
    // Qt moves the bar to its maximum by itself for this action. The grid ignores the request, so
    // the bar has to be set back to the view's position.
    EXPECT_EQ(bar->value(), 9);
}

// ---- The wheel ------------------------------------------------------------------------------

TEST_F(TrackGridInput, WheelMovesTheCursorTheWayItTurns) {
    auto* bar = grid->findChild<QScrollBar*>();
    const int rows = grid->rowCount();
    struct Case {
        const char* what;
        bool overTheBar;
        int startTrack, delta, expectedTrack, expectedScroll;
    } cases[] = {
        {"up a notch moves up a track", false, 3, 120, 2, 0},
        {"down a notch moves down a track", false, 3, -120, 4, 0},
        {"two notches at once move two tracks", false, 3, 240, 1, 0},
        {"up on the first track stays there", false, 0, 120, 0, 0},
        {"down on the last track stays there", false, 47, -120, 47, 48 - rows},
        {"down off the last visible row scrolls the view", false, rows - 1, -120, rows, 1},
        {"over the scroll bar as over the grid", true, 3, 120, 2, 0},
        {"over the scroll bar, down", true, 3, -120, 4, 0},
    };
    for (const Case& c : cases) {
        grid->MoveCursor(0, 2);
        // The move to track 0 brings the view back to the top first. Starting from there, track 47
        // puts the view at 48 - rows, and track rows - 1 fits without scrolling.
        grid->MoveCursor(c.startTrack, 2);
        // Over an empty step, or the bar's middle.
        const QPoint at = c.overTheBar ? QPoint(bar->width() / 2, bar->height() / 2)
                                       : QPoint(stepX(20) + 6, cellY(2) + 6);
        // A scroll bar would normally answer the wheel by changing its own value. Here it must
        // move the cursor like the grid does, with the bar following only when the view scrolls.
        wheel(c.overTheBar ? static_cast<QWidget*>(bar) : grid, at, c.delta);
        EXPECT_EQ(grid->GetCurrentTrack(), c.expectedTrack) << c.what;
        EXPECT_EQ(grid->scrollPosition(), c.expectedScroll) << c.what;
        EXPECT_EQ(bar->value(), c.expectedScroll) << c.what;
        EXPECT_EQ(grid->cursorColumn(), 2) << c.what;
    }
}

TEST_F(TrackGridInput, PartsOfANotchAddUpWithinATurn) {
    grid->MoveCursor(4, 1);
    const QPoint at(10, cellY(1) + 4); // the track number, which the wheel never edits
    wheel(grid, at, 40, 1000);
    // A full notch is 120, so these two parts make 80 and nothing moves yet. The third one, 10 ms
    // later, completes the notch.
    wheel(grid, at, 40, 1010);
    EXPECT_EQ(grid->GetCurrentTrack(), 4);
    wheel(grid, at, 40, 1020);
    EXPECT_EQ(grid->GetCurrentTrack(), 3);
    // A part left over is forgotten once the wheel has rested.
    wheel(grid, at, 80, 1030);
    // 80 and 40 would make a full notch, but the wheel rested for 3970 ms in between, so the
    // earlier 80 no longer counts.
    wheel(grid, at, 40, 5000);
    EXPECT_EQ(grid->GetCurrentTrack(), 3);
}

TEST_F(TrackGridInput, WheelOverASetStepChangesItsVelocity) {
    struct Case {
        const char* what;
        std::uint8_t before;
        int delta;
        bool ctrl;
        std::uint8_t after;
    } cases[] = {
        {"up a notch: louder by 5", 100 | kStepEndBit, 120, false, 105 | kStepEndBit},
        {"down a notch: softer by 5", 100 | kStepEndBit, -120, false, 95 | kStepEndBit},
        {"with Ctrl by one", 100 | kStepEndBit, -120, true, 99 | kStepEndBit},
        {"three notches at once", 60 | kStepEndBit, 360, false, 75 | kStepEndBit},
        {"no louder than 127", 125 | kStepEndBit, 120, false, 127 | kStepEndBit},
        {"no softer than 1: the step stays set", 3 | kStepEndBit, -120, false, 1 | kStepEndBit},
        // A trigger held on over the next step goes on holding.
        {"a held trigger keeps its hold", 100, 120, false, 105},
    };
    const QPoint at(stepX(6) + 6, cellY(2) + 6);
    for (const Case& c : cases) {
        // Without the end bit on step 6 the note runs on, so step 7 must carry the bit to close
        // it. With the bit set on step 6, step 7 is simply empty.
        setSteps(2, {{6, c.before}, {7, c.before & kStepEndBit ? 0 : kStepEndBit}});
        grid->RedrawTrack(2);
        // Parks the cursor on another track and column, to show that editing a step by wheel
        // leaves it where it is.
        grid->MoveCursor(5, 3);
        // Each case is a turn of its own, and Ctrl travels in the event here, unlike for clicks
        // and keypad keys.
        wheel(grid, at, c.delta, nextTurn(), c.ctrl ? Qt::ControlModifier : Qt::NoModifier);
        EXPECT_EQ(step(2, 6), c.after) << c.what;
        EXPECT_EQ(step(2, 7), c.before & kStepEndBit ? 0 : kStepEndBit) << c.what;
        EXPECT_EQ(grid->GetCurrentTrack(), 5) << c.what << ": the cursor stays";
    }
    EXPECT_EQ(state->defaultVelocity, 110) << "the default velocity is not the wheel's";
}

TEST_F(TrackGridInput, WheelOverAStepOfAGroupChangesTheGroupAndShowsIt) {
    track(1).group = 2;
    track(3).group = 2;
    setSteps(1, {{0, 40 | kStepEndBit}});
    setSteps(3, {{0, 40 | kStepEndBit}});
    grid->RedrawTrack(1);
    grid->RedrawTrack(3);
    const QImage before = cellOf(3, 0);
    // Sixteen notches of 5 add 80, taking both tracks of the group from 40 to 120, though the
    // pointer is only ever over track 1.
    for (int i = 0; i < 16; ++i) {
        wheel(grid, QPoint(stepX(0) + 6, cellY(1) + 6), 120, nextTurn());
    }
    EXPECT_EQ(step(1, 0), 120 | kStepEndBit);
    EXPECT_EQ(step(3, 0), 120 | kStepEndBit);
    EXPECT_NE(cellOf(3, 0), before) << "the linked track's picture shows the new velocity";
}

TEST_F(TrackGridInput, AWheelTurnThatMovesTheCursorEditsNothingItPasses) {
    // The cursor on the top row, the pointer resting over step 0 of that row: each notch up
    // scrolls the view by a track, and track 9's set step comes under the pointer on the way.
    grid->MoveCursor(12, 1);
    ASSERT_EQ(grid->scrollPosition(), 12);
    ASSERT_EQ(grid->cursorRow(), 0);
    setSteps(9, {{0, 50 | kStepEndBit}});
    std::uint64_t time = 1000;
    // The notches are 50 ms apart and so form one turn. After three of them the view is at 9 and
    // track 9's set step lies under the pointer; the other three must still move the cursor and
    // not raise that velocity.
    for (int i = 0; i < 6; ++i) {
        wheel(grid, QPoint(stepX(0) + 6, cellY(0) + 6), 120, time += 50);
    }
    EXPECT_EQ(grid->GetCurrentTrack(), 6);
    EXPECT_EQ(grid->scrollPosition(), 6);
    EXPECT_EQ(step(9, 0), 50 | kStepEndBit);
    // Once the wheel has rested, a new turn edits what lies under the pointer: track 9, row 3.
    wheel(grid, QPoint(stepX(0) + 6, cellY(3) + 6), 120, time += 1000);
    // The view is at 6, so row 3 shows track 9, and a full second of rest let a new turn begin:
    // one notch takes 50 to 55.
    EXPECT_EQ(step(9, 0), 55 | kStepEndBit);
    EXPECT_EQ(grid->GetCurrentTrack(), 6);
}

// ---- Every label value with the mouse or the main keyboard ------------------------------------

TEST_F(TrackGridInput, EveryValueChangesWithoutAKeypad) {
    // The two wheel ways must stay last, because the check at the end treats everything from
    // WheelUp on as the wheel.
    enum class Way {
        KeypadPlus,
        KeypadMinus,
        EqualsKey, // the main keyboard's plus key, unshifted
        PlusKey,   // the same key with Shift, or a layout's own plus key
        MinusKey,
        UnderscoreKey,
        LeftClickOnTheCursor,
        RightClickOnTheCursor,
        FirstClick, // on a cell the cursor is not on: it only moves there
        WheelUp,
        WheelDown,
    };
    // The expected result of an action. Toggled needs no direction, since plus and minus both flip
    // a toggle.
    enum Effect { Up, Down, Toggled, Same };
    // Where each column's cell is clicked or wheeled.
    const int centre[col::kCount] = {15, 37, 60, 85, 106, 120, 131, 141};
    // Reads one column's value of track 0 as a number. Mute looks at its own bit only, as solo
    // writes into the same field, and the default branch is left for solo alone because the loop
    // runs from port to solo.
    auto valueOf = [&](int column) {
        switch (column) {
        case col::Port:
            return int(track(0).port);
        case col::Channel:
            return int(messageStatus(track(0).message) & 0x0F);
        case col::Note:
            return int(messageData1(track(0).message));
        case col::Kind:
            return int(isControllerTrack(track(0).message));
        case col::Group:
            return int(track(0).group);
        case col::Mute:
            return int(state->trackMute[0] & 1);
        default:
            return int(state->soloActive);
        }
    };
    struct Case {
        Way way;
        Effect counting; // on port, channel, note and group
        Effect toggle;   // on type, mute and solo
    } cases[] = {
        {Way::KeypadPlus, Up, Toggled},
        {Way::KeypadMinus, Down, Toggled},
        {Way::EqualsKey, Up, Toggled},
        {Way::PlusKey, Up, Toggled},
        {Way::MinusKey, Down, Toggled},
        {Way::UnderscoreKey, Down, Toggled},
        {Way::LeftClickOnTheCursor, Up, Toggled},
        {Way::RightClickOnTheCursor, Down, Toggled},
        {Way::FirstClick, Same, Same},
        // A toggle under the wheel would flip back and forth with every notch.
        {Way::WheelUp, Up, Same},
        {Way::WheelDown, Down, Same},
    };
    for (const Case& c : cases) {
        for (int column = col::Port; column <= col::Solo; ++column) {
            const auto what = ::testing::Message() << "way " << int(c.way) << ", column " << column;
            // Parks the cursor on track 3, so that a first click or a wheel turn really meets a
            // cell on row 0 without the cursor.
            grid->MoveCursor(3, 1);
            {
                // A note track on port 2, channel 6, note 40, group 3, neither muted nor soloed.
                track(0).port = 2;
                track(0).message = 0x2895;
                track(0).group = 3;
                state->trackMute[0] = 0;
                state->soloActive = 0;
                // Solo marks the other tracks too, so all of them have to be cleared and not just
                // track 0, or one case would disturb the next.
                for (int t = 0; t < kTracksPerPattern; ++t) {
                    state->trackMute[t] = 0;
                }
            }
            const int before = valueOf(column);
            const QPoint cell(centre[column], cellY(0) + 6);
            // The keys and the clicks on the cursor need it on the cell beforehand. The remaining
            // ways are defined by it being elsewhere.
            if (c.way != Way::FirstClick && c.way != Way::WheelUp && c.way != Way::WheelDown) {
                grid->MoveCursor(0, column);
            }
            switch (c.way) {
            case Way::KeypadPlus:
                key(Qt::Key_Plus, Qt::KeypadModifier);
                break;
            case Way::KeypadMinus:
                key(Qt::Key_Minus, Qt::KeypadModifier);
                break;
            case Way::EqualsKey:
                key(Qt::Key_Equal);
                break;
            case Way::PlusKey:
                key(Qt::Key_Plus, Qt::ShiftModifier);
                break;
            case Way::MinusKey:
                key(Qt::Key_Minus);
                break;
            case Way::UnderscoreKey:
                key(Qt::Key_Underscore, Qt::ShiftModifier);
                break;
            case Way::LeftClickOnTheCursor:
            // Both ways send the same left click. Whether it counts up or merely selects the cell
            // depends only on where the cursor was before.
            case Way::FirstClick:
                click(cell.x(), cell.y());
                break;
            case Way::RightClickOnTheCursor:
                click(cell.x(), cell.y(), Qt::RightButton);
                break;
            case Way::WheelUp:
                wheel(grid, cell, 120, nextTurn());
                break;
            case Way::WheelDown:
                wheel(grid, cell, -120, nextTurn());
                break;
            }
            const bool counting = column != col::Kind && column != col::Mute && column != col::Solo;
            // Each way has two expected effects, and the column decides which one applies. The
            // wheel, for instance, counts on port but leaves mute as it was.
            switch (counting ? c.counting : c.toggle) {
            case Up:
                EXPECT_EQ(valueOf(column), before + 1) << what;
                break;
            case Down:
                EXPECT_EQ(valueOf(column), before - 1) << what;
                break;
            case Toggled:
                EXPECT_NE(valueOf(column), before) << what;
                break;
            case Same:
                EXPECT_EQ(valueOf(column), before) << what;
                break;
            }
            // A first click always takes the cursor to the cell, and so does the wheel over a
            // counting column. For the wheel over a toggle only the unchanged value is checked.
            if (c.way == Way::FirstClick ||
                (counting && c.counting != Same && c.way >= Way::WheelUp)) {
                EXPECT_EQ(grid->GetCurrentTrack(), 0) << what << ": the cursor went to the cell";
                EXPECT_EQ(grid->cursorColumn(), column) << what;
            }
        }
    }
}

TEST_F(TrackGridInput, InNameModeTheHiddenValuesAreNotEditedByTheMouse) {
    track(0).port = 2;
    track(0).message = 0x2895;
    // In name mode the name takes up x = 25 to 99 of the row, which covers the port, channel and
    // note cells aimed at below.
    grid->handleKey(vk::F2);
    for (int column : {col::Port, col::Channel, col::Note}) {
        const int x = column == col::Port ? 37 : column == col::Channel ? 60 : 85;
        grid->MoveCursor(0, column);
        click(x, cellY(0) + 6);
        click(x, cellY(0) + 6, Qt::RightButton);
        grid->MoveCursor(3, column);
        wheel(grid, QPoint(x, cellY(0) + 6), 120, nextTurn());
        // With no value to edit under the pointer, the notch up falls back to moving the cursor,
        // from track 3 to track 2.
        EXPECT_EQ(grid->GetCurrentTrack(), 2) << column << ": the wheel moved the cursor instead";
    }
    EXPECT_EQ(track(0).port, 2);
    EXPECT_EQ(track(0).message, 0x2895u);
    // The keys still act on the column under the cursor, as the keypad's always did.
    grid->MoveCursor(0, col::Port);
    key(Qt::Key_Equal);
    // The mouse goes by what is visible, the keys by the cursor's column, so port still rises from
    // 2 to 3 while it is hidden.
    EXPECT_EQ(track(0).port, 3);
}

// ---- Locking --------------------------------------------------------------------------------

TEST_F(TrackGridInput, EntryPointsWorkWhileTheCallerHoldsTheLock) {
    panel->show();
    setSteps(2, {{1, 0xFF}});
    {
        // This thread already owns the lock for all five calls, so none of them may wait for it
        // again, or the test would hang.
        SequencerGuard guard(lock);
        grid->SetPattern(pattern);
        grid->RedrawTrack(2);
        grid->MoveCursor(2, 3);
        grid->ChangeValue(3, 1);
        grid->AdvanceStepCursor();
        // The calls must also leave the lock with the caller and not release it on their way out.
        EXPECT_TRUE(lock.heldByThisThread());
    }
    EXPECT_FALSE(lock.heldByThisThread());
    EXPECT_EQ(pictureShown(2, 1), 10);
    EXPECT_EQ(grid->cursorRow(), 2);
    EXPECT_EQ(messageData1(track(2).message), gm::kClosedHiHat + 1);
    // The first advance after the pattern is set lands on step 0.
    EXPECT_EQ(state->stepCursor, 0);
    // And the lock is free again for everyone.
    EXPECT_TRUE(lock.try_lock());
    // Gives back what try_lock took, so that the fixture is torn down with the lock free.
    lock.unlock();
}

// ---- Focus ----------------------------------------------------------------------------------

TEST_F(TrackGridInput, FocusRepaintsTheCursorRow) {
    panel->show();
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    grid->MoveCursor(2, 1);
    // Activating the window may already have given the grid the focus.
    grid->clearFocus();
    ASSERT_FALSE(grid->focusFlag());
    // Drops the repaints of the cursor move and the lost focus, leaving only what gaining the
    // focus causes.
    grid->takeInvalidated();
    grid->setFocus();
    EXPECT_TRUE(grid->focusFlag());
    EXPECT_EQ(grid->takeInvalidated(),
              QRegion(QRect(QPoint(5, rowTop(2)), QPoint(600, rowTop(2) + 16))));
    grid->clearFocus();
    EXPECT_FALSE(grid->focusFlag());
    EXPECT_EQ(grid->takeInvalidated(),
              QRegion(QRect(QPoint(5, rowTop(2)), QPoint(600, rowTop(2) + 16))));
}

// ---- Names ----------------------------------------------------------------------------------

// Acts on the name dialog once it is up: types `text` (if any) and presses OK or Cancel.
void answerNameDialog(const QString& text, bool ok, QString* shown = nullptr) {
    // The modal dialog blocks whoever opens it, so this has to be queued before the key that opens
    // it. The zero timer fires once the dialog's own event loop runs. `text` is copied, but
    // `shown` is a plain pointer and its string must outlive the dialog.
    QTimer::singleShot(0, [=] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        auto* edit = dialog->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        if (shown) {
            *shown = edit->text();
        }
        // A null string leaves the field as it is. Otherwise the old name is selected first, so
        // that typing replaces it and does not add to it.
        if (!text.isNull()) {
            edit->selectAll();
            QTest::keyClicks(edit, text);
        }
        for (auto* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == (ok ? "OK" : "Cancel")) {
                button->click();
            }
        }
    });
}

TEST_F(TrackGridInput, EnterInNameModeEditsTheTrackName) {
    std::strcpy(track(3).name, "Kick");
    grid->MoveCursor(3, 2);
    grid->handleKey(vk::F2);
    QString shown;
    answerNameDialog("Bass Drum", true, &shown);
    // 13 is the Enter key. The call returns only after the queued answer has closed the dialog, so
    // the checks can follow directly.
    grid->handleForwardedKey(13);
    EXPECT_EQ(shown, "Kick");
    EXPECT_STREQ(track(3).name, "Bass Drum");
    EXPECT_EQ(grid->nameDialog().numberMode, 0);
    EXPECT_EQ(grid->nameDialog().textLimit, 25);
    // The label shows the new name.
    BitImage reference(606, 150);
    // Draws the expected name separately with the same font, cell and alignment, so the label can
    // be compared pixel by pixel.
    reference.fill(QRect(25, cellY(3), 75, 13), Ink::White);
    reference.drawText(QRect(25, cellY(3), 75, 13), "Bass Drum", CTrackGrid::cellFont(),
                       TextAlign::Left);
    EXPECT_EQ(image().copy(25, cellY(3), 75, 13), reference.image().copy(25, cellY(3), 75, 13));
}

TEST_F(TrackGridInput, NameIsLimitedTo25Characters) {
    grid->handleKey(vk::F2);
    answerNameDialog("abcdefghijklmnopqrstuvwxyz0123", true);
    grid->handleKey(vk::Return);
    // Of the 30 typed characters the first 25 remain, so the name ends with y.
    EXPECT_STREQ(track(0).name, "abcdefghijklmnopqrstuvwxy");
}

TEST_F(TrackGridInput, PostedEnterReachesTheNameDialogAndTheGridTakesTheFocusBack) {
    auto* other = new QLineEdit(panel.get());
    other->setGeometry(5, 200, 100, 20);
    other->setFocus();
    // The panel is not shown, so this asks which child would have the focus, and that works
    // without an active window.
    ASSERT_EQ(panel->focusWidget(), other);
    grid->handleKey(vk::F2);
    for (bool ok : {true, false}) {
        other->setFocus();
        answerNameDialog("Hat", ok);
        // The event queue takes ownership of the posted event and deletes it, so it must be
        // created with new and not kept.
        QCoreApplication::postEvent(grid, new PostedMessageEvent(wm::ForwardedKey, 13, 0));
        // Delivers the posted message right now; the dialog opens and closes inside this call.
        QCoreApplication::sendPostedEvents(grid);
        // The name is the same in both rounds: OK stores it in the first, and Cancel keeps it in
        // the second.
        EXPECT_STREQ(track(0).name, "Hat");
        EXPECT_EQ(panel->focusWidget(), grid) << ok;
    }
}

TEST_F(TrackGridInput, CancelOrEnterOutsideNameModeLeavesTheName) {
    std::strcpy(track(0).name, "Kick");
    // Outside name mode no dialog opens: a dialog would hang this test.
    grid->handleForwardedKey(13);
    grid->handleKey(vk::Return);
    EXPECT_STREQ(track(0).name, "Kick");
    // Turns name mode on, which the check at the end relies on as well.
    grid->handleKey(vk::F2);
    answerNameDialog("Snare", false);
    grid->handleForwardedKey(13);
    EXPECT_STREQ(track(0).name, "Kick");
    // Other forwarded keys are not used.
    grid->handleForwardedKey(vk::F2);
    // Had the forwarded F2 been handled like a pressed one, it would have switched name mode off
    // again.
    EXPECT_TRUE(grid->nameMode());
}

TEST_F(TrackGridInput, UnusedKeysGoToTheParent) {
    // A result of false tells the caller that the key was not used and may go further up. The
    // keypad's plus is used, so it returns true.
    EXPECT_FALSE(grid->handleKey(vk::KeyA));
    EXPECT_FALSE(grid->handleKey(vk::Space));
    EXPECT_TRUE(grid->handleKey(vk::Add));
}

} // namespace
} // namespace kw
