// A main panel on the virtual devices and the manual timer, in a window of its own, with every
// message box and help request recorded. Shared by the panel and application tests.
#pragma once

#include "callback/EngineContext.h"
#include "panel/ZelbView.h"
#include "platform/Clock.h"
#include "platform/KeyState.h"
#include "platform/MidiService.h"
#include "platform/Timer.h"
#include "platform/VirtualMidi.h"
#include "platform/qt/FileDialogService.h"
#include "platform/qt/HelpService.h"
#include "platform/qt/KeyMapping.h"
#include "platform/qt/MessageBox.h"
#include "platform/qt/WindowRegistry.h"
#include "sequencer/DeviceSetup.h"
#include "sequencer/SequencerLock.h"
#include "sequencer/SequencerState.h"
#include "support/RecordingHelpService.h"
#include "support/RecordingMessageBoxService.h"
#include "support/ScriptedFileDialogService.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>
#include <memory>

namespace kw::testing {

// Bumped when a test's world goes away, so that a dialog hook still waiting from a test whose
// dialog never came does not run into the next test with dangling references.
inline int& hookGeneration() {
    static int generation = 0;
    return generation;
}

struct PanelWorld {
    ManualClock clock;
    VirtualMidiBackend backend{clock, 2, 2};
    MidiService midi{backend, clock};
    ManualTimer timer;
    WindowRegistry windows;
    KeyState keys;
    KeyStateTracker tracker{keys};
    RecordingMessageBoxService messages;
    RecordingHelpService help;
    ScriptedFileDialogService fileDialogs;
    SynthSettings synth; // what Export Audio sounds like
    SequencerLock lock;
    EngineContext engine{nullptr, midi, timer, windows, lock, clock};

    PanelWorld() { qApp->installEventFilter(&tracker); }
    ~PanelWorld() {
        qApp->removeEventFilter(&tracker);
        ++hookGeneration();
    }

    PanelServices services(const DialogTemplate* form = nullptr) {
        PanelServices s{midi, timer, windows, keys, messages, help, lock, engine, form, {}};
        s.fileDialogs = &fileDialogs;
        s.synthSettings = [this] { return synth; };
        return s;
    }

    // Opens virtual outputs 0..count-1 as ports 1..count, as the set-up dialog would.
    void openOutputs(SequencerState* state, int count) {
        DeviceSelection devices;
        for (int i = 0; i < count; ++i) {
            devices.outputs.push_back(i);
        }
        reselectDevices(midi, lock, state, devices, {});
    }
    // Leaves the state without any output port, as the set-up dialog with nothing selected does
    // (a new bank has the built-in synth as its port 1).
    void chooseNoOutput(SequencerState* state) {
        SequencerGuard guard(lock);
        for (int i = 0; i < kMaxPorts; ++i) {
            if (i < state->outCount) {
                midi.closeOutput(state->outHandles[i]);
            }
            state->outDeviceIds[i] = -1;
            state->outHandles[i] = 0;
        }
        state->outCount = 0;
        ResolvePorts(state);
    }
};

// Runs `act` on the modal dialog of type D once it is shown, from the event loop.
template <typename D>
void whenModal(std::function<void(D*)> act, int attempts = 200, int generation = -1) {
    if (generation < 0) {
        generation = hookGeneration();
    }
    QTimer::singleShot(0, [act, attempts, generation] {
        if (generation != hookGeneration()) {
            return;
        }
        if (auto* d = qobject_cast<D*>(QApplication::activeModalWidget())) {
            act(d);
        } else if (attempts > 0) {
            whenModal<D>(act, attempts - 1, generation);
        }
    });
}

// A panel in a top-level window, created and initially updated.
struct PanelWindow {
    explicit PanelWindow(PanelWorld& world, const DialogTemplate* form = nullptr)
        : frame(std::make_unique<QWidget>()) {
        view = new CZelbView(world.services(form), frame.get());
        created = view->Create();
        if (created) {
            view->OnInitialUpdate();
        }
    }
    std::unique_ptr<QWidget> frame;
    CZelbView* view = nullptr;
    bool created = false;
};

} // namespace kw::testing
