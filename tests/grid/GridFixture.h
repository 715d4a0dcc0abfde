// A track grid on a headless panel, wired to virtual MIDI devices and a fresh sequencer state.
#pragma once

#include "grid/TrackGrid.h"
#include "platform/Clock.h"
#include "platform/KeyState.h"
#include "platform/MidiService.h"
#include "platform/VirtualMidi.h"
#include "platform/qt/MessageBox.h"
#include "sequencer/Records.h"
#include "sequencer/SequencerLock.h"
#include "sequencer/SequencerState.h"
#include "support/RecordingMessageBoxService.h"

#include <QImage>
#include <QWidget>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace kw {

// Lets tests check the grid's drawn pixels against the steps held in the sequencer state. The
// coordinate helpers turn a step or row into image positions. SetUp hands the grid a new state and
// its first pattern; tests then edit that pattern through track() and setSteps(), which write to
// its memory without calling the grid, and read the result from the grid's image.
constexpr int kStepX0 = 150;
constexpr int kPitch = 14;
inline int stepX(int step) {
    return kStepX0 + kPitch * step;
}
inline int cellY(int row) {
    return 18 + 16 * row;
}
inline int rowTop(int row) {
    return 17 + 16 * row;
}

inline bool isBlack(const QImage& image, int x, int y) {
    // qGray rounds down, so a nearly black pixel such as (2, 0, 0) counts too.
    return qGray(image.pixel(x, y)) == 0;
}

struct GridFixture : ::testing::Test {
    ManualClock clock;
    // Members are built in declaration order: clock must stay above backend, and both above midi.
    VirtualMidiBackend backend{clock, 2, 1};
    MidiService midi{backend, clock};
    KeyState keys;
    SequencerLock lock;
    RecordingMessageBoxService messages;
    SequencerState* state = nullptr;
    Pattern* pattern = nullptr;
    std::unique_ptr<QWidget> panel;
    CTrackGrid* grid = nullptr;

    void SetUp() override {
        state = CreateSequencerState();
        ASSERT_NE(state, nullptr);
        pattern = patternAt(state, 0);
        ASSERT_NE(pattern, nullptr);
        panel = std::make_unique<QWidget>();
        panel->resize(640, 240);
        grid =
            new CTrackGrid({midi, keys, lock, messages}, CTrackGrid::creationRect(0), panel.get());
        grid->SetSequencerState(state);
        grid->SetPattern(pattern);
    }
    void TearDown() override {
        // The panel is the grid's parent and deletes it, so the grid is gone before the state it
        // points to is freed.
        panel.reset();
        FreeSequencerState(midi, state);
    }

    Track& track(int t) { return pattern->tracks[t]; }
    void setSteps(int t, std::initializer_list<std::pair<int, std::uint8_t>> steps) {
        // Steps not listed end up 0, whatever an earlier call set.
        std::memset(track(t).steps, 0, kStepsPerTrack);
        for (const auto& [i, v] : steps) {
            track(t).steps[i] = v;
        }
    }
    std::uint8_t step(int t, int i) { return track(t).steps[i]; }
    const QImage& image() const { return grid->image(); }

    // Which of the strip's eleven pictures cell (row, step) shows, or -1 for none of them.
    int pictureShown(int row, int stepIndex) const {
        const QImage& img = grid->image();
        const QImage& strip = grid->cellStrip();
        for (int k = 0; k <= 10; ++k) {
            bool same = true;
            for (int dy = 0; dy < 13 && same; ++dy) {
                for (int dx = 0; dx < 13 && same; ++dx) {
                    // Strip pictures share the steps' 14-pixel pitch: for row 2, step 3, picture
                    // 5, the 13 by 13 square at (192, 50) is compared with the strip's at (220,
                    // 1).
                    same = img.pixel(stepX(stepIndex) + dx, cellY(row) + dy) ==
                           strip.pixel(stepX(k) + dx, 1 + dy);
                }
            }
            if (same) {
                return k;
            }
        }
        return -1;
    }
    QImage cellOf(int row, int stepIndex) const {
        return grid->image().copy(stepX(stepIndex), cellY(row), 13, 13);
    }
};

} // namespace kw
