// The main panel leading the JACK transport, on a JACK server of the test's own: Start starts the
// transport, playback begins when it rolls and the controls show it; another client sees our bars
// at the BPM field's tempo; Stop stops the transport for everyone.
#include "callback/EngineContext.h"
#include "panel/ZelbView.h"
#include "platform/JackMidiBackend.h"
#include "platform/JackTestServer.h"
#include "platform/JackTransport.h"
#include "platform/KeyState.h"
#include "platform/MidiService.h"
#include "platform/PeriodicTimer.h"
#include "platform/qt/WindowRegistry.h"
#include "resources/ResourceIds.h"
#include "sequencer/DeviceSetup.h"
#include "sequencer/SequencerState.h"
#include "support/RecordingHelpService.h"
#include "support/RecordingMessageBoxService.h"
#include "widgets/DialogBuilder.h"

#include <QApplication>
#include <QPushButton>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace kw {
namespace {

// Alternates Qt event processing with 5 ms sleeps until pred holds or ten seconds pass. Posted
// messages and timers on this thread run only while events are processed, so a plain sleep would
// never let the panel react. The predicate is evaluated once more at the end, so a condition met
// just at the deadline still counts.
template <typename Pred> bool pumpUntil(Pred pred) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred() && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

TEST(JackTransportPanel, StartAndStopMoveTheTransportThatPlaybackFollows) {
    if (!test::onPath("jackd")) {
        GTEST_SKIP() << "jackd is not installed";
    }
    // Declared before the JACK clients, so it is destroyed after them.
    test::JackTestServer server;
    ASSERT_TRUE(server.start(256)) << "the JACK server on the dummy driver did not come up";
    test::JackRecorder recorder;
    ASSERT_TRUE(recorder.open());
    SteadyClock clock;
    JackMidiBackend backend(clock);
    MidiService midi(backend, clock);
    PeriodicTimer timer;
    WindowRegistry windows;
    KeyState keys;
    RecordingMessageBoxService messages;
    RecordingHelpService help;
    SequencerLock lock;
    EngineContext engine{nullptr, midi, timer, windows, lock, clock};
    // A separate client from the panel's own, so its queries show what other programs on the
    // server see.
    JackTransport daw(clock, "KwDaw");
    ASSERT_TRUE(daw.open());
    {
        PanelServices services{midi, timer, windows, keys,    messages,
                               help, lock,  engine,  nullptr, {}};
        SyncSettings sync;
        sync.jackTransport = JackTransportChoice::Lead;
        // The lambda holds its own copy of sync; changing the local afterwards would not reach the
        // panel.
        services.sync = [sync] { return sync; };
        auto frame = std::make_unique<QWidget>();
        auto* view = new CZelbView(services, frame.get());
        ASSERT_TRUE(view->Create());
        view->OnInitialUpdate();
        // Stays -1 if no output carries the recorder's port name, which the assertion below turns
        // into a failure before the id is used.
        int recorderId = -1;
        for (int d = 0; d < midi.outDeviceCount(); ++d) {
            if (midi.outDeviceName(d) == recorder.clientName() + ":in") {
                recorderId = d;
            }
        }
        ASSERT_GE(recorderId, 0);
        DeviceSelection devices;
        devices.outputs.push_back(recorderId);
        // An output must be selected before StartPlayback; with none, starting leads to the device
        // set-up instead of playing.
        reselectDevices(midi, lock, view->seqState(), devices, {});
        view->bpmField().SetValue(96);
        auto* start = findControlAs<QPushButton>(view, ctl::Start);

        view->StartPlayback();
        ASSERT_TRUE(pumpUntil([&] { return !start->isEnabled(); }))
            << "the controls never showed playback";
        EXPECT_TRUE(daw.query().rolling);
        // Waited for apart from rolling, since the transport can roll before a position with bars
        // and tempo is published.
        ASSERT_TRUE(pumpUntil([&] { return daw.query().hasBbt; }));
        EXPECT_DOUBLE_EQ(daw.query().bpm, 96);
        {
            // The scope releases the lock before StopPlayback runs.
            SequencerGuard guard(lock);
            EXPECT_NE(view->seqState()->playing, 0);
        }
        view->StopPlayback();
        EXPECT_TRUE(pumpUntil([&] { return !daw.query().rolling; })) << "the transport rolls on";
        EXPECT_TRUE(start->isEnabled());
        {
            SequencerGuard guard(lock);
            EXPECT_EQ(view->seqState()->playing, 0);
        }
        // Another program rolls the transport: playback follows, and the controls with it.
        daw.start();
        // StartPlayback is not called here, so a disabled Start button can only come from
        // following the other client.
        EXPECT_TRUE(pumpUntil([&] { return !start->isEnabled(); }));
        daw.stop();
        EXPECT_TRUE(pumpUntil([&] { return start->isEnabled(); }));
        EXPECT_TRUE(messages.texts().empty())
            << messages.texts().join(QStringLiteral(" | ")).toStdString();
        // Destroys the frame and the view parented to it while the services they use still exist.
        frame.reset();
    }
}

} // namespace
} // namespace kw
