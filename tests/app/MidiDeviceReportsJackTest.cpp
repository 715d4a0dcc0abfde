// What the desktop program tells its user when its JACK server goes away and comes back: the
// desktop's own MIDI wiring (port names kept in a profile, the service, the reports) on a real
// JACK server of the test's own.
#include "app/MidiDeviceReports.h"
#include "platform/JackTestServer.h"
#include "platform/MidiService.h"
#include "platform/NamedPortBackend.h"
#include "platform/qt/MessageBox.h"
#include "support/RecordingMessageBoxService.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace kw {
namespace {

// Runs the event loop until `pred` holds or ten seconds have passed.
template <typename Pred> bool pumpUntil(Pred pred) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred() && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

void pumpFor(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int idOf(MidiService& midi, bool output, const std::string& name) {
    const int count = output ? midi.outDeviceCount() : midi.inDeviceCount();
    for (int id = 0; id < count; ++id) {
        if ((output ? midi.outDeviceName(id) : midi.inDeviceName(id)) == name) {
            return id;
        }
    }
    return -1;
}

void ignoreInput(std::uint16_t, std::uint32_t, std::uint64_t, void*) {}

// One device gets a sentence of its own; several are listed in one.
TEST(MidiDeviceReportsText, OneSentenceForOneDeviceOrForSeveral) {
    using D = MidiDeviceLoss::Direction;
    const std::vector<MidiDeviceLoss> one = {{D::Output, 1, "synth:in"}};
    const std::vector<MidiDeviceLoss> three = {
        {D::Output, 1, "synth:in"}, {D::Output, 2, "drums:in"}, {D::Input, 65, "keys:out"}};
    EXPECT_EQ(devicesLostText(one),
              QStringLiteral("The MIDI device \"synth:in\" is no longer available and has been "
                             "closed. It is opened again when it comes back."));
    EXPECT_EQ(devicesLostText(three),
              QStringLiteral("The MIDI devices \"synth:in\", \"drums:in\", \"keys:out\" are no "
                             "longer available and have been closed. They are opened again when "
                             "they come back."));
    EXPECT_EQ(devicesBackText(one),
              QStringLiteral("The MIDI device \"synth:in\" is available again and has been "
                             "reopened."));
}

// One message for all the devices that went, one for all that came back, and the old handles play
// again: no Midi Set-up needed.
TEST(MidiDeviceReportsJack, TheDesktopSaysWhenItsServerGoesAndOnceWhenItIsBack) {
    if (!test::onPath("jackd")) {
        GTEST_SKIP() << "jackd is not installed";
    }
    test::JackTestServer server; // declared first: stopped after every client has gone
    ASSERT_TRUE(server.start(256)) << "the JACK server on the dummy driver did not come up";
    test::JackRecorder recorder;
    ASSERT_TRUE(recorder.open());
    QTemporaryDir dir;
    SteadyClock clock;
    auto backend = makeNamedMidiBackend(MidiApi::Jack, clock,
                                        dir.filePath(QStringLiteral("zelb.ini")).toStdString());
    MidiService midi(*backend, clock);
    RecordingMessageBoxService messages;
    MidiDeviceReports reports(midi, messages);

    std::uint16_t out = 0;
    std::uint16_t in = 0;
    ASSERT_EQ(midi.openOutput(idOf(midi, true, "KwRecorder:in"), &out), MidiResult::Ok);
    ASSERT_EQ(midi.openInput(idOf(midi, false, "KwRecorder:out"), &ignoreInput, nullptr, &in),
              MidiResult::Ok);
    ASSERT_EQ(midi.startInput(in), MidiResult::Ok);

    recorder.close();
    server.stop();
    EXPECT_TRUE(pumpUntil([&] { return !messages.texts().isEmpty(); }));
    pumpFor(std::chrono::milliseconds(500)); // a second message would come by now
    EXPECT_EQ(messages.take(),
              QStringList{QStringLiteral("The MIDI devices \"KwRecorder:in\", \"KwRecorder:out\" "
                                         "are no longer available and have been closed. They are "
                                         "opened again when they come back.")});

    ASSERT_TRUE(server.start(256));
    ASSERT_TRUE(recorder.open());
    EXPECT_TRUE(pumpUntil([&] { return !messages.texts().isEmpty(); }));
    pumpFor(std::chrono::milliseconds(500)); // a second message would come by now
    EXPECT_EQ(messages.take(),
              QStringList{QStringLiteral("The MIDI devices \"KwRecorder:in\", \"KwRecorder:out\" "
                                         "are available again and have been reopened.")});
    EXPECT_EQ(midi.sendShort(out, 0x642490), MidiResult::Ok);
    EXPECT_TRUE(pumpUntil([&] { return recorder.arrivalCount() > 0; }));
    midi.closeInput(in);
    midi.closeOutput(out);
    recorder.close();
}

} // namespace
} // namespace kw
