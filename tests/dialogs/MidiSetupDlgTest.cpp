#include "dialogs/MidiSetupDlg.h"

#include "callback/Engine.h"
#include "callback/EngineContext.h"
#include "platform/Clock.h"
#include "platform/SynthDevice.h"
#include "platform/Timer.h"
#include "platform/VirtualMidi.h"
#include "platform/qt/HelpService.h"
#include "platform/qt/MessageBox.h"
#include "resources/ResourceIds.h"
#include "resources/Strings.h"
#include "sequencer/SequencerState.h"
#include "widgets/DialogBuilder.h"
#include "widgets/ThreeDControls.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

namespace kw {
namespace {

struct World {
    explicit World(int outputs = 2, int inputs = 2) : backend(clock, outputs, inputs) {
        state = CreateSequencerState();
        engine.state = state;
    }
    ~World() { FreeSequencerState(midi, state); }

    MidiSetupServices services() {
        return MidiSetupServices{midi, lock, messages, help, EngineMidiInput, &engine, {}};
    }

    ManualClock clock;
    VirtualMidiBackend backend;
    MidiService midi{backend, clock};
    ManualTimer timer;
    RecordingPoster poster;
    SequencerLock lock;
    RecordingMessageBoxService messages;
    RecordingHelpService help;
    SequencerState* state = nullptr;
    EngineContext engine{nullptr, midi, timer, poster, lock, clock};
};

QListWidget* outputs(QDialog* d) {
    return findControlAs<QListWidget>(d, ctl::OutputList);
}
QListWidget* inputs(QDialog* d) {
    return findControlAs<QListWidget>(d, ctl::InputList);
}
QLineEdit* field(QDialog* d, int id) {
    return findControlAs<QLineEdit>(d, id);
}

// Runs the dialog modally; `act` runs on it once it is shown. Returns the dialog's result.
int run(CMidiSetupDlg& dialog, const std::function<void(CMidiSetupDlg*)>& act) {
    QTimer::singleShot(0, &dialog, [&dialog, act] { act(&dialog); });
    return dialog.exec();
}

void select(QListWidget* list, std::initializer_list<int> rows) {
    list->clearSelection();
    for (int r : rows) {
        list->item(r)->setSelected(true);
    }
}

TEST(MidiSetupDlg, ShowsTheDevicesAndTheStateChoices) {
    World w;
    w.state->followExtClock = 1;
    w.state->extStartStop = 0;
    w.state->controllerPort = 1;
    w.state->controllerChannel = 9;
    w.state->outCount = 1;
    w.state->outDeviceIds[0] = 1;
    w.state->inCount = 2;
    w.state->inDeviceIds[0] = 0;
    w.state->inDeviceIds[1] = 1;
    CMidiSetupDlg dialog(w.services());
    dialog.setSequencerState(w.state);
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Midi Device Selection");
    const int result = run(dialog, [](CMidiSetupDlg* d) {
        ASSERT_EQ(outputs(d)->count(), 2);
        EXPECT_EQ(outputs(d)->item(0)->text().toStdString(), "Virtual Out 1");
        EXPECT_EQ(outputs(d)->item(1)->text().toStdString(), "Virtual Out 2");
        EXPECT_FALSE(outputs(d)->item(0)->isSelected());
        EXPECT_TRUE(outputs(d)->item(1)->isSelected());
        EXPECT_TRUE(inputs(d)->item(0)->isSelected());
        EXPECT_TRUE(inputs(d)->item(1)->isSelected());
        EXPECT_EQ(findControlAs<Check3D>(d, ctl::FollowClock)->value(), 1);
        EXPECT_EQ(findControlAs<Check3D>(d, ctl::ExtStartStop)->value(), 0);
        EXPECT_EQ(field(d, ctl::ControllerPort)->text().toStdString(), "1");
        EXPECT_EQ(field(d, ctl::ControllerChannel)->text().toStdString(), "10");
        d->reject();
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_TRUE(w.messages.texts().isEmpty());
}

TEST(MidiSetupDlg, WithoutDevicesBothListsAreReportedEmpty) {
    World w(0, 0);
    CMidiSetupDlg dialog(w.services());
    dialog.setSequencerState(w.state);
    run(dialog, [](CMidiSetupDlg* d) {
        EXPECT_EQ(outputs(d)->count(), 0);
        EXPECT_EQ(inputs(d)->count(), 0);
        d->reject();
    });
    ASSERT_EQ(w.messages.texts().size(), 2);
    EXPECT_EQ(w.messages.texts().at(0).toStdString(), text::kNoOutputDevices);
    EXPECT_EQ(w.messages.texts().at(1).toStdString(), text::kNoInputDevices);
}

// The controller port against two selected inputs.
struct PortCase {
    const char* name;
    const char* port;
    bool accepted;
};
void PrintTo(const PortCase& c, std::ostream* os) {
    *os << c.name;
}

class MidiSetupPort : public ::testing::TestWithParam<PortCase> {};

TEST_P(MidiSetupPort, IsCheckedAgainstTheSelectedInputs) {
    const PortCase& c = GetParam();
    World w;
    CMidiSetupDlg dialog(w.services());
    dialog.setSequencerState(w.state);
    bool stayedOpen = false;
    const int result = run(dialog, [&](CMidiSetupDlg* d) {
        select(outputs(d), {0});
        select(inputs(d), {0, 1});
        field(d, ctl::ControllerPort)->setText(QString::fromLatin1(c.port));
        d->accept();
        stayedOpen = d->isVisible();
        if (stayedOpen) {
            d->reject();
        }
    });
    EXPECT_EQ(result == QDialog::Accepted, c.accepted);
    EXPECT_EQ(stayedOpen, !c.accepted);
    if (c.accepted) {
        EXPECT_TRUE(w.messages.texts().isEmpty());
        EXPECT_EQ(w.state->controllerPort, QString::fromLatin1(c.port).toInt());
        EXPECT_EQ(w.state->inCount, 2);
    } else {
        ASSERT_EQ(w.messages.texts().size(), 1);
        EXPECT_EQ(w.messages.texts().at(0).toStdString(), text::kBadControllerPort);
        // Nothing has changed yet: no device was opened or closed, and the new bank's one port
        // (the built-in synth) is still its port.
        EXPECT_EQ(w.state->outCount, 1);
        EXPECT_EQ(w.state->outDeviceIds[0], kSynthDeviceId);
        EXPECT_EQ(w.state->inCount, 0);
        EXPECT_EQ(w.midi.openInputCount(), 0);
        EXPECT_EQ(w.midi.openOutputCount(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MidiSetupPort,
                         ::testing::Values(PortCase{"NoController", "0", true},
                                           PortCase{"FirstInput", "1", true},
                                           PortCase{"LastInput", "2", true},
                                           PortCase{"BeyondTheInputs", "3", false},
                                           // Compared as unsigned: negative is far too large.
                                           PortCase{"Negative", "-1", false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(MidiSetupDlg, OkReopensEveryDeviceAndResolvesTheTracks) {
    World w;
    Pattern* p = patternAt(w.state, 0);
    p->tracks[0].port = 1;
    p->tracks[1].port = 2;
    CMidiSetupDlg dialog(w.services());
    dialog.setSequencerState(w.state);
    const int result = run(dialog, [](CMidiSetupDlg* d) {
        select(outputs(d), {0, 1});
        select(inputs(d), {1});
        findControlAs<Check3D>(d, ctl::FollowClock)->setValue(1);
        findControlAs<Check3D>(d, ctl::ExtStartStop)->setValue(1);
        field(d, ctl::ControllerPort)->setText(QStringLiteral("1"));
        field(d, ctl::ControllerChannel)->setText(QStringLiteral("10"));
        d->accept();
    });
    ASSERT_EQ(result, QDialog::Accepted);
    EXPECT_TRUE(w.messages.texts().isEmpty());
    EXPECT_EQ(w.state->outCount, 2);
    EXPECT_EQ(w.state->outDeviceIds[0], 0);
    EXPECT_EQ(w.state->outDeviceIds[1], 1);
    EXPECT_NE(w.state->outHandles[0], 0);
    EXPECT_NE(w.state->outHandles[1], 0);
    EXPECT_EQ(w.state->inCount, 1);
    EXPECT_EQ(w.state->inDeviceIds[0], 1);
    EXPECT_NE(w.state->inHandles[0], 0);
    EXPECT_EQ(w.state->followExtClock, 1);
    EXPECT_EQ(w.state->extStartStop, 1);
    EXPECT_EQ(w.state->controllerPort, 1);
    EXPECT_EQ(w.state->controllerChannel, 9);
    EXPECT_EQ(w.state->controllerHandle, w.state->inHandles[0]);
    EXPECT_EQ(p->tracks[0].outHandle, w.state->outHandles[0]);
    EXPECT_EQ(p->tracks[1].outHandle, w.state->outHandles[1]);
    EXPECT_EQ(w.backend.openOutputs(0), 1);
    EXPECT_EQ(w.backend.openInputs(1), 1);
    // The input is started with the engine's handler: an injected note reaches the ring.
    EXPECT_TRUE(w.backend.inject(1, {0x90, 60, 100}));
    const std::uint32_t waiting = ringOf(w.state)->waitingCount; // packed: copy, never bind
    EXPECT_EQ(waiting, 1u);

    // Opening again shows the choices just made; OK with the same selection reopens everything.
    run(dialog, [](CMidiSetupDlg* d) {
        EXPECT_EQ(field(d, ctl::ControllerChannel)->text().toStdString(), "10");
        EXPECT_TRUE(outputs(d)->item(0)->isSelected());
        EXPECT_TRUE(inputs(d)->item(1)->isSelected());
        d->accept();
    });
    EXPECT_EQ(w.backend.openOutputs(0), 1) << "the old handle was closed";
    EXPECT_EQ(w.midi.openOutputCount(), 2);
    EXPECT_EQ(w.midi.openInputCount(), 1);
    EXPECT_EQ(p->tracks[0].outHandle, w.state->outHandles[0]);
}

TEST(MidiSetupDlg, NoOutputSelectedSilencesEveryTrack) {
    World w;
    ASSERT_EQ(AddPattern(w.state, "Second"), 1);
    patternAt(w.state, 0)->tracks[3].port = 1;
    patternAt(w.state, 1)->tracks[47].port = 2;
    CMidiSetupDlg dialog(w.services());
    dialog.setSequencerState(w.state);
    run(dialog, [](CMidiSetupDlg* d) {
        select(outputs(d), {0, 1});
        d->accept();
    });
    ASSERT_EQ(w.state->outCount, 2);
    run(dialog, [](CMidiSetupDlg* d) {
        outputs(d)->clearSelection();
        d->accept();
    });
    EXPECT_EQ(w.state->outCount, 0);
    EXPECT_EQ(w.midi.openOutputCount(), 0);
    for (int i = 0; i < 2; ++i) {
        for (const Track& t : patternAt(w.state, i)->tracks) {
            EXPECT_EQ(t.port, 0);
            EXPECT_EQ(t.outHandle, 0);
        }
    }
}

TEST(MidiSetupDlg, EachDeviceThatFailsToOpenIsReportedOnce) {
    World w;
    w.backend.setOutputRefusesOpen(0, true);
    w.backend.setOutputRefusesOpen(1, true);
    w.backend.setInputRefusesOpen(0, true);
    CMidiSetupDlg dialog(w.services());
    dialog.setSequencerState(w.state);
    const int result = run(dialog, [](CMidiSetupDlg* d) {
        select(outputs(d), {0, 1});
        select(inputs(d), {0, 1});
        d->accept();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    const QStringList expected{QString::fromLatin1(text::kInputOpenFailed),
                               QString::fromLatin1(text::kOutputOpenFailed),
                               QString::fromLatin1(text::kOutputOpenFailed)};
    EXPECT_EQ(w.messages.texts(), expected);
    // A failed open still counts as a port, without a handle.
    EXPECT_EQ(w.state->outCount, 2);
    EXPECT_EQ(w.state->outHandles[0], 0);
    EXPECT_EQ(w.state->inCount, 2);
    EXPECT_EQ(w.state->inHandles[0], 0);
    EXPECT_NE(w.state->inHandles[1], 0);
}

TEST(MidiSetupDlg, CancelChangesNothing) {
    World w;
    CMidiSetupDlg dialog(w.services());
    dialog.setSequencerState(w.state);
    run(dialog, [](CMidiSetupDlg* d) {
        select(outputs(d), {0, 1});
        field(d, ctl::ControllerChannel)->setText(QStringLiteral("5"));
        d->reject();
    });
    EXPECT_EQ(w.state->outCount, 1);
    EXPECT_EQ(w.state->outDeviceIds[0], kSynthDeviceId);
    EXPECT_EQ(w.state->controllerChannel, 0);
    EXPECT_EQ(w.midi.openOutputCount(), 0);
}

TEST(MidiSetupDlg, HelpOpensItsTopic) {
    World w;
    CMidiSetupDlg dialog(w.services());
    dialog.setSequencerState(w.state);
    run(dialog, [](CMidiSetupDlg* d) {
        findControlAs<QPushButton>(d, ctl::Help)->click();
        d->reject();
    });
    EXPECT_EQ(w.help.shown(), std::vector<int>{help::MidiSetup});
}

TEST(MidiSetupDlg, SoundingNotesAreReleasedBeforeTheirDeviceCloses) {
    World w;
    CMidiSetupDlg dialog(w.services());
    dialog.setSequencerState(w.state);
    run(dialog, [](CMidiSetupDlg* d) {
        select(outputs(d), {0});
        d->accept();
    });
    Track& t = patternAt(w.state, 0)->tracks[0];
    t.port = 1;
    t.message = makeShortMessage(0x99, 38, 0);
    t.outHandle = w.state->outHandles[0];
    t.sounding = 1;
    w.backend.clearSent();
    run(dialog, [](CMidiSetupDlg* d) {
        select(outputs(d), {1});
        d->accept();
    });
    const auto sent = w.backend.sent(0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, (std::vector<std::uint8_t>{0x99, 38, 0}));
    EXPECT_EQ(t.sounding, 0);
    // The track keeps port 1, which now is the other device.
    EXPECT_EQ(w.state->outDeviceIds[0], 1);
    EXPECT_EQ(t.outHandle, w.state->outHandles[0]);
}

TEST(MidiSetupDlg, PortsChangedIsToldAfterOk) {
    World w;
    int told = 0;
    MidiSetupServices services = w.services();
    services.portsChanged = [&](const SequencerState& s) { told = s.outCount; };
    CMidiSetupDlg dialog(services);
    dialog.setSequencerState(w.state);
    run(dialog, [](CMidiSetupDlg* d) {
        select(outputs(d), {0, 1});
        d->accept();
    });
    EXPECT_EQ(told, 2);
}

} // namespace
} // namespace kw
