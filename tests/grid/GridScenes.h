// A few patterns that together use every picture the track grid draws: all ten velocity levels,
// hold bars and end marks, controller bars, link groups, mutes and a solo, names, two timing
// presets, the last-step shading and the step-entry frame, with and without the focus. The
// drawing tests render them at several sizes and scales.
#pragma once

#include "grid/TrackGrid.h"
#include "sequencer/Records.h"

#include <QApplication>
#include <QFocusEvent>
#include <QString>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace kw {

inline void sendFocus(QWidget* w, bool in) {
    QFocusEvent event(in ? QEvent::FocusIn : QEvent::FocusOut, Qt::OtherFocusReason);
    QApplication::sendEvent(w, &event);
}

// Fills every track of `pattern` with a varied drum part, so that whichever rows a grid shows
// hold something to look at.
inline void fillVariedPattern(SequencerState* state, Pattern* pattern) {
    const char* names[] = {"Kick",   "Snare", "Closed Hat", "Open Hat", "Clap",    "Tom",
                           "Cutoff", "Rim",   "Ride",       "Crash",    "Cowbell", "Shaker"};
    for (int t = 0; t < kTracksPerPattern; ++t) {
        Track& track = pattern->tracks[t];
        std::memset(track.steps, 0, kStepsPerTrack);
        std::snprintf(track.name, kTrackNameSize, "%s %d", names[t % 12], t + 1);
        track.port = static_cast<std::int16_t>(1 + t % 3);
        track.message = 0x0099u | (std::uint32_t(35 + t) << 8);
        track.group = 0;
        switch (t % 6) {
        case 0: // every velocity level, with and without end marks
            for (int i = 0; i < kStepsPerTrack; i += 3) {
                track.steps[i] = static_cast<std::uint8_t>((i % 2 ? 0x80 : 0) | (1 + i * 4));
            }
            break;
        case 1: // notes held over rests up to their end marks
            track.steps[0] = 0x70;
            track.steps[3] = 0x80;
            track.steps[8] = 0x20;
            track.steps[12] = 0xF0;
            track.steps[20] = 0x40;
            track.steps[22] = 0x80;
            break;
        case 2: // a controller sweep
            track.message = 0x00B0u | (std::uint32_t(70 + t) << 8);
            for (int i = 0; i < kStepsPerTrack; ++i) {
                track.steps[i] = static_cast<std::uint8_t>(i * 4);
            }
            break;
        case 3: // a linked pair
        case 4:
            track.group = static_cast<std::int16_t>(1 + t % 8);
            for (int i = 2; i < kStepsPerTrack; i += 8) {
                track.steps[i] = 0xD0;
            }
            break;
        default: // loud and soft off-beats
            for (int i = 1; i < kStepsPerTrack; i += 2) {
                track.steps[i] = static_cast<std::uint8_t>(i % 4 == 1 ? 0x7F : 0x8C);
            }
            break;
        }
        state->trackMute[t] = static_cast<std::int16_t>(t % 7 == 5 ? 1 + t % 3 : 0);
    }
    state->soloActive = 1;
}

// One way of looking at the varied pattern.
struct GridScene {
    const char* name;
    int preset;
    int lastStep;
    int stepCursor;
    int cursorTrack;
    int cursorColumn;
    bool focus;
    bool nameMode;
};

inline constexpr GridScene kGridScenes[] = {
    {"focused", 0, 27, 9, 2, 3, true, false},
    {"names-scrolled", 1, 31, -1, 13, 2, false, true},
    {"short-pattern", 8, 0, 0, 47, 7, true, false},
    {"names-focused", 6, 15, 12, 40, 1, true, true},
};

// Shows `scene` on `grid`, which shows `pattern` of `state`.
inline void showScene(CTrackGrid* grid, SequencerState* state, Pattern* pattern,
                      const GridScene& scene) {
    pattern->timingPreset = static_cast<std::int16_t>(scene.preset);
    pattern->lastStep = static_cast<std::int16_t>(scene.lastStep);
    if (grid->nameMode() != scene.nameMode) {
        grid->handleKey(vk::F2);
    }
    grid->SetPattern(pattern);
    grid->MoveCursor(scene.cursorTrack, scene.cursorColumn);
    state->stepCursor = static_cast<std::int16_t>(scene.stepCursor);
    sendFocus(grid, scene.focus);
}

} // namespace kw
