// What the window thread pays to follow playback, on the headless platform with painting on.
//
//   DisplayRefresh            one WM_TIMER from the engine: loop number, playing pattern's name and
//                             the step lamp, delivered through the event queue as in play
//   DisplayRefreshNewPattern  the same while following, when the engine has moved to another
//                             pattern: the panel switches its lists, fields and the whole grid
//   FullGridRedraw            the grid drawn anew for a pattern (all 48 tracks programmed) and
//                             painted
//
// At 250 BPM the engine posts at most one refresh per step, every 60 ms at the fastest timing;
// the figures show how much of that the window thread spends.
#include "callback/EngineContext.h"
#include "grid/StepIndicator.h"
#include "grid/TrackGrid.h"
#include "panel/ZelbView.h"
#include "platform/Clock.h"
#include "platform/KeyState.h"
#include "platform/MidiService.h"
#include "platform/Timer.h"
#include "platform/VirtualMidi.h"
#include "platform/qt/HelpService.h"
#include "platform/qt/MessageBox.h"
#include "platform/qt/WindowRegistry.h"
#include "sequencer/DeviceSetup.h"
#include "sequencer/Editing.h"
#include "sequencer/SequencerLock.h"
#include "sequencer/SequencerState.h"
#include "support/RecordingHelpService.h"
#include "support/RecordingMessageBoxService.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>

namespace kw {
namespace {

struct Playing {
    ManualClock clock;
    VirtualMidiBackend backend{clock, 1, 0};
    MidiService midi{backend, clock};
    ManualTimer timer;
    WindowRegistry windows;
    KeyState keys;
    RecordingMessageBoxService messages;
    RecordingHelpService help;
    SequencerLock lock;
    EngineContext engine{nullptr, midi, timer, windows, lock, clock};
    QWidget frame;
    CZelbView* view = nullptr;

    Playing() {
        view = new CZelbView(
            PanelServices{midi, timer, windows, keys, messages, help, lock, engine, nullptr, {}},
            &frame);
        if (!view->Create()) {
            std::abort();
        }
        view->OnInitialUpdate();
        frame.show();
        SequencerState* s = view->seqState();
        AddPattern(s, "Second");
        view->FillPatternLists();
        reselectDevices(midi, lock, s, {{0}, {}}, {});
        {
            SequencerGuard guard(lock);
            for (int p = 0; p < 2; ++p) {
                Pattern* pattern = patternAt(s, p);
                for (int t = 0; t < kTracksPerPattern; ++t) {
                    pattern->tracks[t].port = 1;
                    for (int step = 0; step < kStepsPerTrack; step += 1 + t % 3) {
                        EditStep(EditServices{midi, keys}, pattern, t, step, StepSet,
                                 20 + (t * 7 + step) % 100);
                    }
                }
            }
            ResolvePorts(s);
        }
        view->StartPlayback();
        QCoreApplication::processEvents();
    }
    ~Playing() { view->StopPlayback(); }

    void refresh(int step, int pattern) {
        SequencerState* s = view->seqState();
        {
            SequencerGuard guard(lock);
            s->currentStep = static_cast<std::int16_t>(step);
            s->loopNumber = static_cast<std::int16_t>(1 + step / 8);
            s->currentPattern = static_cast<std::int16_t>(pattern);
        }
        windows.post(s->notifyWindow, wm::Timer, 0, 0);
        QCoreApplication::processEvents();
    }
};

void DisplayRefresh(benchmark::State& state) {
    Playing p;
    int step = 0;
    for (auto _ : state) {
        p.refresh(step, 0);
        step = (step + 1) % kStepsPerTrack;
    }
    if (p.view->stepIndicator()->litStep() < 0) {
        state.SkipWithError("the lamp did not follow");
    }
}
BENCHMARK(DisplayRefresh)->Unit(benchmark::kMicrosecond);

void DisplayRefreshNewPattern(benchmark::State& state) {
    Playing p;
    int pattern = 0;
    for (auto _ : state) {
        pattern = 1 - pattern;
        p.refresh(0, pattern);
    }
    if (p.view->shownIndex() != pattern) {
        state.SkipWithError("the panel did not follow the pattern");
    }
}
BENCHMARK(DisplayRefreshNewPattern)->Unit(benchmark::kMicrosecond);

void FullGridRedraw(benchmark::State& state) {
    Playing p;
    CTrackGrid* grid = p.view->trackGrid();
    Pattern* pattern = patternAt(p.view->seqState(), 0);
    for (auto _ : state) {
        grid->SetPattern(pattern);
        grid->repaint();
    }
}
BENCHMARK(FullGridRedraw)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kw

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
