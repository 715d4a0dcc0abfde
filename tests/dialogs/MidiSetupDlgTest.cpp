/*
 * Drives CMidiSetupDlg through its real modal loop and checks what reaches the sequencer state,
 * the MIDI service and the recorded messages. A fixture builds the state and the services over
 * virtual devices, and its services() hands them to the dialog, which is then given the state with
 * setSequencerState(). run() shows the dialog and lets a lambda work the controls and close it
 * with accept() or reject(). The effects are read after run() returns, from the same state and
 * fakes the dialog was given. Several tests run one dialog twice or more, so that the second
 * showing proves what the first one stored.
 */
#include "dialogs/MidiSetupDlg.h"

#include "callback/Engine.h"
#include "callback/EngineContext.h"
#include "platform/Clock.h"
#include "platform/NamedPortBackend.h"
#include "platform/SynthDevice.h"
#include "platform/SynthDeviceBackend.h"
#include "platform/Timer.h"
#include "platform/VirtualMidi.h"
#include "platform/qt/FileDialogService.h"
#include "platform/qt/HelpService.h"
#include "platform/qt/MessageBox.h"
#include "resources/ResourceIds.h"
#include "resources/Strings.h"
#include "sequencer/DeviceSetup.h"
#include "sequencer/SequencerState.h"
#include "support/RecordingHelpService.h"
#include "support/RecordingMessageBoxService.h"
#include "support/ScriptedFileDialogService.h"
#include "widgets/DialogBuilder.h"
#include "widgets/ThreeDControls.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>

namespace kw {
namespace {

// The member order matters: midi is built from backend and clock, and engine from midi, timer,
// poster, lock and clock, so each must be declared after what it is given. The state is created in
// the constructor body, when midi already exists, and that is why engine starts with a null state
// and is given the real one afterwards.
struct World {
    explicit World(int outputs = 2, int inputs = 2) : backend(clock, outputs, inputs) {
        state = CreateSequencerState();
        engine.state = state;
    }
    // The body runs before the members are destroyed, so midi is still alive when the state is
    // freed through it.
    ~World() { FreeSequencerState(midi, state); }

    // The result refers to members of this World, so a dialog made from it must not outlive the
    // World. The optional callbacks stay empty here; a test that needs one assigns it on the
    // returned copy before it builds the dialog.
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
    // The timer is armed before exec() but can fire only once an event loop runs, which here is
    // the dialog's own, so act finds the dialog shown. Since exec() blocks until the dialog
    // closes, act has to end in a successful accept() or in reject(), or the test hangs.
    QTimer::singleShot(0, &dialog, [&dialog, act] { act(&dialog); });
    return dialog.exec();
}

// Clearing first makes the selection exactly the given rows, whatever the dialog had selected from
// the state. The rows must exist, because item() gives null outside the list.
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
    // The state counts channels from 0 and the field from 1, so this 9 must appear as "10" below.
    // The controller port has no such shift: 1 is shown as "1".
    w.state->controllerChannel = 9;
    w.state->outCount = 1;
    // The virtual devices are numbered from 0 in list order, so device id 1 is row 1 and row 0 has
    // to stay unselected.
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
    // Both lists had devices, so showing the dialog had nothing to report.
    EXPECT_TRUE(w.messages.texts().isEmpty());
}

TEST(MidiSetupDlg, WithoutDevicesBothListsAreReportedEmpty) {
    // With no devices at all, the dialog still opens and can be closed as usual; it reports the
    // outputs first and the inputs second, one message for each list.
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
    // Becomes the last part of the test's name, so it must be unique among the cases and made of
    // characters that googletest allows there.
    const char* name;
    const char* port;
    // Whether OK closes the dialog. When it does not, the test expects one message and an
    // unchanged state.
    bool accepted;
};
// googletest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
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
        // Two selected inputs set the upper limit for the port. The limit comes from the selection
        // on screen, since the state of a new bank still has an input count of 0.
        select(inputs(d), {0, 1});
        field(d, ctl::ControllerPort)->setText(QString::fromLatin1(c.port));
        d->accept();
        // QDialog::accept() hides the dialog, so one that is still visible has refused the OK. It
        // must then be rejected by hand, or exec() would not return.
        stayedOpen = d->isVisible();
        if (stayedOpen) {
            d->reject();
        }
    });
    // The two checks are separate because a refused OK ends in reject(): the result tells how the
    // dialog closed in the end, stayedOpen what the first OK did.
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

// With two inputs selected the accepted range is 0 to 2: 0 stands for no controller, 1 and 2 for
// the selected inputs, and 3 is the first value past them. The lambda at the end names each test
// after its case.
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
    // Track ports count from 1 and index the handles from 0: port 1 resolves to outHandles[0] and
    // port 2 to outHandles[1], once OK has opened the devices.
    p->tracks[0].port = 1;
    p->tracks[1].port = 2;
    CMidiSetupDlg dialog(w.services());
    dialog.setSequencerState(w.state);
    const int result = run(dialog, [](CMidiSetupDlg* d) {
        select(outputs(d), {0, 1});
        // Just the second input is chosen, so the input ports are packed: device 1 becomes port 1
        // and sits in inDeviceIds[0]. The controller port entered below counts these ports, not
        // the rows of the list.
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
    // The field's "10" goes back to the zero-based 9.
    EXPECT_EQ(w.state->controllerChannel, 9);
    // Controller port 1 is the first selected input, so the handle is that of device 1 and not of
    // the first row in the list.
    EXPECT_EQ(w.state->controllerHandle, w.state->inHandles[0]);
    EXPECT_EQ(p->tracks[0].outHandle, w.state->outHandles[0]);
    EXPECT_EQ(p->tracks[1].outHandle, w.state->outHandles[1]);
    // These two ask the backend, not the state, and so prove that the devices themselves are open:
    // output 0 once, and input 1 once.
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
    // Two selected outputs give two open handles after the second OK as well; four would mean that
    // the first pair was left open.
    EXPECT_EQ(w.midi.openOutputCount(), 2);
    EXPECT_EQ(w.midi.openInputCount(), 1);
    // The handles may have changed with the reopening, so the tracks have to be resolved again or
    // they would hold a closed one.
    EXPECT_EQ(p->tracks[0].outHandle, w.state->outHandles[0]);
}

TEST(MidiSetupDlg, NoOutputSelectedSilencesEveryTrack) {
    World w;
    // The second pattern gets index 1. It is there to show that the ports are resolved in both
    // patterns and not just in the first.
    ASSERT_EQ(AddPattern(w.state, "Second"), 1);
    patternAt(w.state, 0)->tracks[3].port = 1;
    patternAt(w.state, 1)->tracks[47].port = 2;
    CMidiSetupDlg dialog(w.services());
    dialog.setSequencerState(w.state);
    // This first OK opens both outputs, so that the tracks on ports 1 and 2 have something to lose
    // in the second run.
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
    // With no ports left, the numbers 1 and 2 point at nothing. The port itself goes back to 0
    // along with the handle, in the two tracks set above as in the ones that had no port before.
    for (int i = 0; i < 2; ++i) {
        for (const Track& t : patternAt(w.state, i)->tracks) {
            EXPECT_EQ(t.port, 0);
            EXPECT_EQ(t.outHandle, 0);
        }
    }
}

TEST(MidiSetupDlg, EachDeviceThatFailsToOpenIsReportedOnce) {
    World w;
    // Both outputs and the first input refuse, while input 1 still opens. That gives three
    // failures and one success, enough to see that one failure does not stop the rest.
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
    // A device that fails to open does not hold the dialog back: OK has already taken the choices,
    // and the failures are told as messages.
    EXPECT_EQ(result, QDialog::Accepted);
    // The order is part of the check: the input's failure comes before those of the outputs. The
    // output text appears twice because each refusing output has its own message.
    const QStringList expected{QString::fromLatin1(text::kInputOpenFailed),
                               QString::fromLatin1(text::kOutputOpenFailed),
                               QString::fromLatin1(text::kOutputOpenFailed)};
    EXPECT_EQ(w.messages.texts(), expected);
    // A failed open still counts as a port, without a handle.
    EXPECT_EQ(w.state->outCount, 2);
    EXPECT_EQ(w.state->outHandles[0], 0);
    EXPECT_EQ(w.state->inCount, 2);
    EXPECT_EQ(w.state->inHandles[0], 0);
    // The second input keeps its own slot: the refused one before it leaves a zero handle in slot
    // 0 and does not move the others up.
    EXPECT_NE(w.state->inHandles[1], 0);
}

TEST(MidiSetupDlg, CancelChangesNothing) {
    World w;
    CMidiSetupDlg dialog(w.services());
    dialog.setSequencerState(w.state);
    // The selection and the typed channel stay in the controls until OK. The state therefore keeps
    // a new bank's single synth port and channel 0, and no device is opened.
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
    // Help leaves the dialog open, so it still has to be rejected. Comparing the whole vector also
    // proves that the topic was shown once.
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
    // The track is put by hand into the state of one that is playing: on port 1, with the handle
    // just opened, and a note sounding.
    Track& t = patternAt(w.state, 0)->tracks[0];
    t.port = 1;
    // In MIDI, 0x99 is a note-on for channel 10, and a velocity of 0 turns it into a release. The
    // track thus carries the message that ends its note, and the same three bytes are expected at
    // the device below.
    t.message = makeShortMessage(0x99, 38, 0);
    t.outHandle = w.state->outHandles[0];
    t.sounding = 1;
    // Drops whatever the first opening sent, so that the one message counted later can come just
    // from the change of device.
    w.backend.clearSent();
    run(dialog, [](CMidiSetupDlg* d) {
        select(outputs(d), {1});
        d->accept();
    });
    // The release has to arrive at device 0, where the note sounds. Sent after the close, or to
    // device 1, it would leave the note hanging.
    const auto sent = w.backend.sent(0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, (std::vector<std::uint8_t>{0x99, 38, 0}));
    EXPECT_EQ(t.sounding, 0);
    // The track keeps port 1, which now is the other device.
    EXPECT_EQ(w.state->outDeviceIds[0], 1);
    // The port number is unchanged but stands for another device now, so the handle in the track
    // must be the new one.
    EXPECT_EQ(t.outHandle, w.state->outHandles[0]);
}

TEST(MidiSetupDlg, PortsChangedIsToldAfterOk) {
    World w;
    int told = 0;
    MidiSetupServices services = w.services();
    // A new bank has one output port and told starts at 0, so a 2 can come just from a call made
    // after the state took the new selection.
    services.portsChanged = [&](const SequencerState& s) { told = s.outCount; };
    CMidiSetupDlg dialog(services);
    dialog.setSequencerState(w.state);
    run(dialog, [](CMidiSetupDlg* d) {
        select(outputs(d), {0, 1});
        d->accept();
    });
    EXPECT_EQ(told, 2);
}

// ---- The built-in synth: its row in the list and its settings ---------------------------------

// A synth port that only counts what it is sent.
class QuietSynthPort final : public MidiOutPort {
public:
    // Reports success and drops the bytes, so that opening the synth needs no sound hardware.
    bool send(std::span<const std::uint8_t>) override { return true; }
};

// The two virtual outputs and inputs with Kettlewerk Synth after them, wired as the program wires
// it: the settings live here (the profile's part), and new settings give the synth a new factory,
// which records the settings of every opening.
struct SynthWorld {
    // The raw pointer is taken before the move because inner is null afterwards. It does not own
    // the devices; it stays usable while backend lives and lets a test look at what the virtual
    // outputs were sent. Members declared further down, such as settings and opensWith, are
    // already constructed when this body runs.
    SynthWorld() {
        auto inner = std::make_unique<VirtualMidiBackend>(clock, 2, 2);
        virtualDevices = inner.get();
        backend = std::make_unique<SynthDeviceBackend>(std::move(inner), factoryFor(settings));
        midi = std::make_unique<MidiService>(*backend, clock);
        state = CreateSequencerState();
    }
    ~SynthWorld() { FreeSequencerState(*midi, state); }

    // The settings are copied into the factory, so a later change to the settings member does not
    // reach a factory already handed out. The failure text is read through this at each opening
    // instead, which lets a test set it after the fixture is built.
    SynthPortFactory factoryFor(const SynthSettings& s) {
        return [this, s](std::string* error) -> std::unique_ptr<MidiOutPort> {
            // Recorded before the failure check, so an opening that fails counts too.
            opensWith.push_back(s);
            if (!failure.empty()) {
                *error = failure;
                return nullptr;
            }
            return std::make_unique<QuietSynthPort>();
        };
    }

    MidiSetupServices services() {
        // The input callback and its context are null because the tests on this fixture inject no
        // input.
        MidiSetupServices s{*midi, lock, messages, help, nullptr, nullptr, {}};
        s.synth.get = [this] { return settings; };
        // Stands in for the profile. It keeps the choice for the next get() and installs a factory
        // that carries it. The new settings are heard when the synth is next opened through that
        // factory, so the dialog has to reopen a synth that is already in use.
        s.synth.set = [this](const SynthSettings& chosen) {
            written.push_back(chosen);
            settings = chosen;
            backend->setFactory(factoryFor(chosen));
        };
        s.fileDialogs = &fileDialogs;
        return s;
    }

    ManualClock clock;
    VirtualMidiBackend* virtualDevices = nullptr;
    std::unique_ptr<SynthDeviceBackend> backend;
    // Declared after backend so that it is destroyed first, as it works on that backend.
    std::unique_ptr<MidiService> midi;
    SequencerLock lock;
    RecordingMessageBoxService messages;
    RecordingHelpService help;
    ScriptedFileDialogService fileDialogs;
    SequencerState* state = nullptr;
    SynthSettings settings;
    std::string failure; // what the factory says when it cannot open; empty: it opens
    // One entry for each call of a factory: the size counts the openings, and the entry holds the
    // settings that were in force.
    std::vector<SynthSettings> opensWith;
    // One entry for each time the dialog hands over settings. It stays empty when OK finds nothing
    // changed.
    std::vector<SynthSettings> written;
};

constexpr int kSynthRow = 2; // after Virtual Out 1 and 2

Check3D* generalMidiBox(QDialog* d) {
    return findControlAs<Check3D>(d, ctl::SynthGeneralMidi);
}

TEST(MidiSetupDlgSynth, TheSynthRowStandsForItsIdBothWays) {
    SynthWorld w;
    CMidiSetupDlg dialog(w.services());
    dialog.setSequencerState(w.state);
    // A new bank names the synth as its port 1: its row is selected, though the row is not 1000.
    run(dialog, [](CMidiSetupDlg* d) {
        ASSERT_EQ(outputs(d)->count(), 3);
        EXPECT_EQ(outputs(d)->item(kSynthRow)->text().toStdString(), kSynthDeviceName);
        EXPECT_TRUE(outputs(d)->item(kSynthRow)->isSelected());
        EXPECT_FALSE(outputs(d)->item(0)->isSelected());
        EXPECT_FALSE(outputs(d)->item(1)->isSelected());
        // A mixed choice: row 1 has the id 1, while the synth's row 2 must be stored as
        // kSynthDeviceId. Storing row numbers would be right for the first and wrong for the
        // second.
        select(outputs(d), {1, kSynthRow});
        select(inputs(d), {1});
        d->accept();
    });
    ASSERT_EQ(w.state->outCount, 2);
    EXPECT_EQ(w.state->outDeviceIds[0], 1);
    EXPECT_EQ(w.state->outDeviceIds[1], kSynthDeviceId);
    EXPECT_NE(w.state->outHandles[0], 0);
    EXPECT_NE(w.state->outHandles[1], 0);
    // OK opened the synth once; filling the list and showing its row did not open it.
    EXPECT_EQ(w.opensWith.size(), 1u);
    EXPECT_EQ(w.state->inDeviceIds[0], 1);
    EXPECT_TRUE(w.messages.texts().isEmpty());
    // And back: the rows of the ids just stored are selected.
    run(dialog, [](CMidiSetupDlg* d) {
        EXPECT_FALSE(outputs(d)->item(0)->isSelected());
        EXPECT_TRUE(outputs(d)->item(1)->isSelected());
        EXPECT_TRUE(outputs(d)->item(kSynthRow)->isSelected());
        EXPECT_TRUE(inputs(d)->item(1)->isSelected());
        d->reject();
    });
}

TEST(MidiSetupDlgSynth, ASynthThatCannotSoundSaysWhyAndTheOtherDevicesOpen) {
    SynthWorld w;
    w.failure = "no sound card was found";
    CMidiSetupDlg dialog(w.services());
    dialog.setSequencerState(w.state);
    const int result = run(dialog, [](CMidiSetupDlg* d) {
        select(outputs(d), {0, kSynthRow});
        d->accept();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    // The usual text for a failed output comes first, then after a blank line the device's name
    // and the reason given by the factory.
    const QString expected = QString::fromLatin1(text::kOutputOpenFailed) +
                             QStringLiteral("\n\nKettlewerk Synth: no sound card was found");
    EXPECT_EQ(w.messages.texts(), QStringList{expected});
    EXPECT_NE(w.state->outHandles[0], 0);
    EXPECT_EQ(w.state->outHandles[1], 0) << "the synth keeps its port, silent";
    // The message is packed from the low byte up: 0x90, 0x40, 0x64, a note-on for key 64 with
    // velocity 100. It shows that the handle opened next to the failed synth really works.
    EXPECT_EQ(w.midi->sendShort(w.state->outHandles[0], 0x644090), MidiResult::Ok);
    EXPECT_EQ(w.virtualDevices->sent(0).size(), 1u);
}

TEST(MidiSetupDlgSynth, NewSettingsAreWrittenAndTheOpenSynthOpensWithThem) {
    SynthWorld w;
    // Opens the new bank's synth port with the default settings before the dialog is shown.
    // Without this there would be no open synth to reopen, and the count of two openings below
    // would not hold.
    ASSERT_TRUE(openStateDevices(*w.midi, w.lock, w.state, {}).empty());
    ASSERT_EQ(w.opensWith.size(), 1u);
    // The answer has to be in place before the Browse button is clicked, since the scripted
    // service gives it at once in place of a user.
    w.fileDialogs.answer(QStringLiteral("/home/me/sounds/kit.sf3"));
    CMidiSetupDlg dialog(w.services());
    dialog.setSequencerState(w.state);
    run(dialog, [](CMidiSetupDlg* d) {
        EXPECT_EQ(generalMidiBox(d)->value(), 0) << "drums on every channel by default";
        // An empty field means that no sound font is chosen; the placeholder is what the user sees
        // there instead.
        EXPECT_TRUE(field(d, ctl::SynthSoundFont)->text().isEmpty());
        EXPECT_FALSE(field(d, ctl::SynthSoundFont)->placeholderText().isEmpty());
        findControlAs<QPushButton>(d, ctl::SynthBrowse)->click();
        EXPECT_EQ(field(d, ctl::SynthSoundFont)->text().toStdString(), "/home/me/sounds/kit.sf3");
        generalMidiBox(d)->setValue(1);
        d->accept();
    });
    ASSERT_EQ(w.fileDialogs.requests().size(), 1u);
    EXPECT_EQ(w.fileDialogs.requests()[0].form, FileDialogRequest::Form::Open);
    // The filters are joined so that the check does not depend on which entry of the list holds
    // the patterns.
    EXPECT_TRUE(w.fileDialogs.requests()[0].filters.join(QString()).contains(
        QStringLiteral("*.sf2 *.sf3")));
    const SynthSettings chosen{SynthChannelMode::GeneralMidi, "/home/me/sounds/kit.sf3"};
    // Both changes arrive together in a single call, not one for the box and one for the path.
    EXPECT_EQ(w.written, std::vector<SynthSettings>{chosen});
    // The synth, still port 1, was closed and opened again with the new settings.
    ASSERT_EQ(w.opensWith.size(), 2u);
    EXPECT_EQ(w.opensWith[1], chosen);
    EXPECT_NE(w.state->outHandles[0], 0);
    // A count of 1 after two openings proves that the first handle was closed.
    EXPECT_EQ(w.midi->openOutputCount(), 1);
    // The dialog shows them when it opens again.
    run(dialog, [](CMidiSetupDlg* d) {
        EXPECT_EQ(generalMidiBox(d)->value(), 1);
        EXPECT_EQ(field(d, ctl::SynthSoundFont)->text().toStdString(), "/home/me/sounds/kit.sf3");
        d->reject();
    });
}

TEST(MidiSetupDlgSynth, SettingsLeftAsTheyWereOrCancelledAreNotWritten) {
    SynthWorld w;
    w.settings = {SynthChannelMode::GeneralMidi, "/sf/a.sf2"};
    CMidiSetupDlg dialog(w.services());
    dialog.setSequencerState(w.state);
    // First of three runs: OK with nothing touched. The values equal the ones that were read, so
    // there is nothing to write.
    run(dialog, [](CMidiSetupDlg* d) { d->accept(); });
    run(dialog, [](CMidiSetupDlg* d) {
        generalMidiBox(d)->setValue(0);
        field(d, ctl::SynthSoundFont)->setText(QStringLiteral("/sf/b.sf2"));
        d->reject();
    });
    // A chooser the user cancels leaves the field as it was.
    w.fileDialogs.cancel();
    run(dialog, [](CMidiSetupDlg* d) {
        // The box is on again although the cancelled run switched it off: each showing reads the
        // settings afresh and does not keep what the controls last held.
        EXPECT_EQ(generalMidiBox(d)->value(), 1);
        findControlAs<QPushButton>(d, ctl::SynthBrowse)->click();
        EXPECT_EQ(field(d, ctl::SynthSoundFont)->text().toStdString(), "/sf/a.sf2");
        d->accept();
    });
    // Two of the three runs ended in OK, but with the values they started from, so nothing may
    // have been written.
    EXPECT_TRUE(w.written.empty());
    ASSERT_EQ(w.fileDialogs.requests().size(), 1u);
    EXPECT_FALSE(w.fileDialogs.requests()[0].directory.isEmpty())
        << "the chooser starts in the folder of the current sound font";
}

TEST(MidiSetupDlgSynth, WithoutAPlaceForTheSettingsTheirControlsAreDisabled) {
    // This fixture leaves the synth's get and set empty, and that is what the dialog goes by when
    // it disables the three controls.
    World w;
    CMidiSetupDlg dialog(w.services());
    dialog.setSequencerState(w.state);
    run(dialog, [](CMidiSetupDlg* d) {
        EXPECT_FALSE(generalMidiBox(d)->isEnabled());
        EXPECT_FALSE(field(d, ctl::SynthSoundFont)->isEnabled());
        EXPECT_FALSE(findControlAs<QPushButton>(d, ctl::SynthBrowse)->isEnabled());
        d->reject();
    });
}

} // namespace
} // namespace kw

namespace kw {
namespace {

TEST(MidiSetupDlg, ClockPortsAreChosenByNameAndNamesNotListedAreKept) {
    World w;
    SyncSettings kept;
    // One name matches a listed output and the other matches none. The second cannot be shown as a
    // row, so the dialog has to carry it along unseen or OK would lose it.
    kept.clockOutPorts = {"Virtual Out 2", "synth of another MIDI system"};
    // Being optional, it tells a callback that was not called from one that was called with
    // default settings.
    std::optional<SyncSettings> told;
    MidiSetupServices services = w.services();
    services.sync = [&kept] { return kept; };
    services.syncChanged = [&told](const SyncSettings& s) { told = s; };
    CMidiSetupDlg dialog(services);
    dialog.setSequencerState(w.state);
    const int result = run(dialog, [](CMidiSetupDlg* d) {
        auto* clock = findControlAs<QListWidget>(d, ctl::ClockOutList);
        ASSERT_EQ(clock->count(), 2);
        EXPECT_EQ(clock->item(0)->text().toStdString(), "Virtual Out 1");
        EXPECT_FALSE(clock->item(0)->isSelected());
        EXPECT_TRUE(clock->item(1)->isSelected());
        EXPECT_EQ(findControlAs<Check3D>(d, ctl::ClockWhileStopped)->value(), 0);
        // Swaps the choice from the second output to the first, which must drop "Virtual Out 2"
        // and not just add a name.
        select(clock, {0});
        findControlAs<Check3D>(d, ctl::ClockWhileStopped)->setValue(1);
        d->accept();
    });
    ASSERT_EQ(result, QDialog::Accepted);
    ASSERT_TRUE(told.has_value());
    // The unlisted name comes first, followed by the names of the selected rows.
    EXPECT_EQ(told->clockOutPorts,
              (std::vector<std::string>{"synth of another MIDI system", "Virtual Out 1"}));
    EXPECT_TRUE(told->clockWhileStopped);
}

// The Link boxes show the profile's choices and OK hands the new ones on with the rest.
TEST(MidiSetupDlg, LinkChoicesComeFromAndGoBackToTheProfile) {
    World w;
    SyncSettings kept;
    // Join starts on, and start/stop off by default. The test turns both round, so boxes that were
    // mixed up or not read back would fail the checks at the end.
    kept.link = true;
    std::optional<SyncSettings> told;
    MidiSetupServices services = w.services();
    services.sync = [&kept] { return kept; };
    services.syncChanged = [&told](const SyncSettings& s) { told = s; };
    CMidiSetupDlg dialog(services);
    dialog.setSequencerState(w.state);
    run(dialog, [](CMidiSetupDlg* d) {
        auto* join = findControlAs<Check3D>(d, ctl::LinkJoin);
        auto* startStop = findControlAs<Check3D>(d, ctl::LinkStartStop);
        EXPECT_EQ(join->value(), 1);
        EXPECT_EQ(startStop->value(), 0);
        join->setValue(0);
        startStop->setValue(1);
        d->accept();
    });
    ASSERT_TRUE(told.has_value());
    EXPECT_FALSE(told->link);
    EXPECT_TRUE(told->linkStartStop);
}

TEST(MidiSetupDlg, WithoutSyncServicesTheSyncControlsAreOffAndCancelTellsNothing) {
    // World sets neither sync nor syncChanged, so the dialog has no settings to show in these
    // controls and nobody to hand them to.
    World w;
    CMidiSetupDlg dialog(w.services());
    dialog.setSequencerState(w.state);
    run(dialog, [](CMidiSetupDlg* d) {
        EXPECT_FALSE(findControlAs<QListWidget>(d, ctl::ClockOutList)->isEnabled());
        EXPECT_FALSE(findControlAs<Check3D>(d, ctl::ClockWhileStopped)->isEnabled());
        EXPECT_FALSE(findControlAs<Check3D>(d, ctl::LinkJoin)->isEnabled());
        EXPECT_FALSE(findControlAs<Check3D>(d, ctl::LinkStartStop)->isEnabled());
        d->reject();
    });
}

// Ports the profile remembers but the system does not list: a synth and a keyboard unplugged long
// ago, shown "(not present)" until the user forgets them.
struct ForgetWorld {
    ForgetWorld() {
        // The remembered ports take id 0 in their lists, and the devices that are there follow:
        // the outputs get ids 1 and 2, the input id 1. The "virtual" in the keys has to match the
        // name given to PortNames, or the entries would not be found.
        QSettings ini(profile(), QSettings::IniFormat);
        ini.setValue(QStringLiteral("MidiPorts.virtual/Output0"), QStringLiteral("Gone Synth"));
        ini.setValue(QStringLiteral("MidiPorts.virtual/Input0"), QStringLiteral("Gone Keys"));
        // Writes the entries to the file now, because PortNames is given the file by its path and
        // not this object.
        ini.sync();
        backend =
            std::make_unique<NamedPortBackend>(std::make_unique<VirtualMidiBackend>(clock, 2, 1),
                                               PortNames(profile().toStdString(), "virtual"));
        midi = std::make_unique<MidiService>(*backend, clock);
        state = CreateSequencerState();
        // Port 1 is the synth that is gone, port 2 the first virtual output.
        state->outCount = 2;
        state->outDeviceIds[0] = 0;
        state->outDeviceIds[1] = 1;
        state->inCount = 0;
    }
    ~ForgetWorld() { FreeSequencerState(*midi, state); }
    // The path lies in the temporary folder, so it is the same for every call within one fixture
    // and separate between tests.
    QString profile() const { return dir.filePath(QStringLiteral("zelb.ini")); }
    MidiSetupServices services() {
        // These tests are about lists and ids, so incoming messages are dropped. The handler needs
        // no context, hence the null that follows it.
        const MidiInputCallback ignore = [](std::uint16_t, std::uint32_t, std::uint64_t, void*) {};
        return MidiSetupServices{*midi, lock, messages, help, ignore, nullptr, {}};
    }

    // Declared first and so destroyed last: the folder with the profile is still there while the
    // backend and the service are taken down.
    QTemporaryDir dir;
    ManualClock clock;
    std::unique_ptr<NamedPortBackend> backend;
    std::unique_ptr<MidiService> midi;
    SequencerLock lock;
    RecordingMessageBoxService messages;
    RecordingHelpService help;
    SequencerState* state = nullptr;
};

// Collects the texts in row order, so that one comparison checks the number of lines, their order
// and their wording.
QStringList lines(const QListWidget* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) {
        texts.append(list->item(i)->text());
    }
    return texts;
}

TEST(MidiSetupDlgForget, APortThatIsNotPresentCanBeForgotten) {
    ForgetWorld w;
    CMidiSetupDlg dialog(w.services());
    dialog.setSequencerState(w.state);
    const auto forget = [](QDialog* d) { return findControlAs<QPushButton>(d, ctl::ForgetPort); };
    const int result = run(dialog, [&](CMidiSetupDlg* d) {
        QListWidget* outs = outputs(d);
        QListWidget* clock = findControlAs<QListWidget>(d, ctl::ClockOutList);
        ASSERT_EQ(lines(outs),
                  (QStringList{"Gone Synth (not present)", "Virtual Out 1", "Virtual Out 2"}));
        EXPECT_TRUE(outs->item(0)->isSelected()) << "the bank's port 1";
        // The button goes by the current line, not by the selection: row 0 is selected here as the
        // bank's port, yet the button stays off until a row is made current.
        EXPECT_FALSE(forget(d)->isEnabled()) << "no line chosen yet";
        outs->setCurrentRow(1);
        EXPECT_FALSE(forget(d)->isEnabled()) << "a port that is there stays";
        outs->setCurrentRow(0);
        ASSERT_TRUE(forget(d)->isEnabled());
        // Takes the line out of the dialog's lists. The profile and the bank follow at OK, so a
        // cancelled dialog can still leave both as they were.
        forget(d)->click();
        EXPECT_EQ(lines(outs), (QStringList{"Virtual Out 1", "Virtual Out 2"}));
        EXPECT_EQ(lines(clock), lines(outs)) << "the clock list shows the outputs";
        EXPECT_FALSE(forget(d)->isEnabled());

        QListWidget* ins = inputs(d);
        ASSERT_EQ(lines(ins), (QStringList{"Gone Keys (not present)", "Virtual In 1"}));
        // The same button now serves the input list, because a line was made current there.
        ins->setCurrentRow(0);
        forget(d)->click();
        EXPECT_EQ(lines(ins), QStringList{"Virtual In 1"});
        // Choosing by row still means the device on that row (making a line current in a list
        // of several choices also toggles it, so the choice is made afresh).
        select(outs, {0});
        select(ins, {0});
        d->accept();
    });
    ASSERT_EQ(result, QDialog::Accepted);
    // The bank plays on the port that is there; the forgotten one is off the lists for good.
    EXPECT_EQ(w.state->outCount, 1);
    // Removing a line does not renumber the devices: row 0 is now "Virtual Out 1", whose id is
    // still 1. A dialog that took the row for the id would store 0 here, the forgotten port.
    EXPECT_EQ(w.state->outDeviceIds[0], 1);
    EXPECT_EQ(w.state->inCount, 1);
    EXPECT_EQ(w.state->inDeviceIds[0], 1);
    // The service no longer offers id 0, and the others keep their numbers.
    EXPECT_EQ(w.midi->outDeviceIds(), (std::vector<int>{1, 2}));
    EXPECT_EQ(w.midi->inDeviceIds(), std::vector<int>{1});
    // Reads the profile through an object of its own, to see that the forgotten id 0 was written
    // there and not just dropped from memory.
    QSettings ini(w.profile(), QSettings::IniFormat);
    EXPECT_EQ(ini.value(QStringLiteral("MidiPorts.virtual/ForgottenOutputs")).toString(),
              QStringLiteral("0"));
    // Shown again, the dialog lists only what is left.
    run(dialog, [&](CMidiSetupDlg* d) {
        EXPECT_EQ(lines(outputs(d)), (QStringList{"Virtual Out 1", "Virtual Out 2"}));
        EXPECT_EQ(lines(inputs(d)), QStringList{"Virtual In 1"});
        d->reject();
    });
}

TEST(MidiSetupDlgForget, CancelForgetsNothing) {
    ForgetWorld w;
    CMidiSetupDlg dialog(w.services());
    dialog.setSequencerState(w.state);
    run(dialog, [](CMidiSetupDlg* d) {
        outputs(d)->setCurrentRow(0);
        findControlAs<QPushButton>(d, ctl::ForgetPort)->click();
        // Proves that the click did remove the line, three having been listed before; otherwise
        // the checks after the cancel would pass for the wrong reason.
        ASSERT_EQ(outputs(d)->count(), 2);
        d->reject();
    });
    // Id 0 is still offered, and the bank still has it as its port 1.
    EXPECT_EQ(w.midi->outDeviceIds(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(w.state->outCount, 2);
    EXPECT_EQ(w.state->outDeviceIds[0], 0);
}

} // namespace
} // namespace kw

namespace kw {
namespace {

// The virtual devices under another system's name: the dialog asks the service which it is.
class RenamedBackend final : public MidiBackend {
public:
    // Keeps a reference and does not own inner, which therefore has to outlive this object.
    // Everything but the API name is passed on, so ids, names and opened ports are those of the
    // inner backend.
    RenamedBackend(MidiBackend& inner, std::string api) : m_inner(inner), m_api(std::move(api)) {}
    std::string apiName() const override { return m_api; }
    int outputCount() override { return m_inner.outputCount(); }
    std::string outputName(int id) override { return m_inner.outputName(id); }
    int inputCount() override { return m_inner.inputCount(); }
    std::string inputName(int id) override { return m_inner.inputName(id); }
    std::unique_ptr<MidiOutPort> openOutput(int id) override { return m_inner.openOutput(id); }
    std::unique_ptr<MidiInPort> openInput(int id) override { return m_inner.openInput(id); }

private:
    MidiBackend& m_inner;
    std::string m_api;
};

// The JACK transport can be chosen only where there is one; elsewhere the choice made under JACK
// is shown and kept as it was.
TEST(MidiSetupDlg, JackTransportIsChosenOnlyWithJackAndKeptOtherwise) {
    struct Case {
        const char* api;
        bool choosable;
        // The choice expected in the settings after OK. Both cases start from Lead, so Follow
        // shows a change and Lead a value that was kept.
        JackTransportChoice told;
    };
    const Case cases[] = {
        {"jack", true, JackTransportChoice::Follow},
        {"alsa", false, JackTransportChoice::Lead},
    };
    for (const Case& c : cases) {
        // Adds the API name to any failure message from this pass of the loop.
        SCOPED_TRACE(c.api);
        World w;
        // The wrapper and the service are declared after w, whose backend and clock they use, so
        // they are gone before it is.
        RenamedBackend renamed(w.backend, c.api);
        MidiService midi(renamed, w.clock);
        SyncSettings kept;
        kept.jackTransport = JackTransportChoice::Lead;
        std::optional<SyncSettings> told;
        // The services are written out in full because World::services() would pass w.midi, which
        // works on the backend without the new name, and the dialog would ask the wrong one.
        CMidiSetupDlg dialog(MidiSetupServices{midi,
                                               w.lock,
                                               w.messages,
                                               w.help,
                                               EngineMidiInput,
                                               &w.engine,
                                               {},
                                               {},
                                               nullptr,
                                               [&kept] { return kept; },
                                               [&told](const SyncSettings& s) { told = s; }});
        dialog.setSequencerState(w.state);
        run(dialog, [&c](CMidiSetupDlg* d) {
            auto* list = findControlAs<QComboBox>(d, ctl::JackTransportList);
            ASSERT_EQ(list->count(), 3);
            EXPECT_EQ(list->currentText().toStdString(), "Lead");
            EXPECT_EQ(list->isEnabled(), c.choosable);
            if (c.choosable) {
                // Entry 1 is the one that must come back as Follow. In the other case the list is
                // disabled and left alone, showing the stored choice.
                list->setCurrentIndex(1);
            }
            d->accept();
        });
        // OK hands the settings on in both cases, so a disabled list still has to give back the
        // Lead it was shown with.
        ASSERT_TRUE(told.has_value());
        EXPECT_EQ(told->jackTransport, c.told);
    }
}

} // namespace
} // namespace kw
