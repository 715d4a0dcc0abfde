// Kettlewerk Synth as the program wires it: under every MIDI system it is listed at its one id,
// beside the system's own ports, and opens on the factory the program plugs in, so a bank that
// names it opens on it anywhere.
#include "app/SynthOutput.h"
#include "callback/EngineContext.h"
#include "files/BankFile.h"
#include "panel/ZelbView.h"
#include "platform/Clock.h"
#include "platform/KeyState.h"
#include "platform/MidiService.h"
#include "platform/Timer.h"
#include "platform/VirtualMidi.h"
#include "platform/qt/HelpService.h"
#include "platform/qt/MessageBox.h"
#include "platform/qt/WindowRegistry.h"
#include "resources/Strings.h"
#include "sequencer/DeviceSetup.h"
#include "sequencer/SequencerState.h"
#include "support/RecordingHelpService.h"
#include "support/RecordingMessageBoxService.h"
#include "tests/platform/JackTestServer.h"

#include <QApplication>
#include <QDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kw {
namespace {

struct Heard {
    std::vector<std::vector<std::uint8_t>> messages;
};

class RecordingSynthPort final : public MidiOutPort {
public:
    explicit RecordingSynthPort(std::shared_ptr<Heard> heard) : m_heard(std::move(heard)) {}
    bool send(std::span<const std::uint8_t> bytes) override {
        m_heard->messages.emplace_back(bytes.begin(), bytes.end());
        return true;
    }

private:
    std::shared_ptr<Heard> m_heard;
};

struct SystemCase {
    const char* name;
    MidiApi api;
    bool jack; // needs a JACK server of its own
};
void PrintTo(const SystemCase& c, std::ostream* os) {
    *os << c.name;
}

class SynthUnderEverySystem : public ::testing::TestWithParam<SystemCase> {
protected:
    void SetUp() override {
        if (GetParam().jack) {
            if (!test::onPath("jackd")) {
                GTEST_SKIP() << "jackd is not installed";
            }
            ASSERT_TRUE(server.start(256));
            ASSERT_TRUE(recorder.open());
        }
        backend = makeMidiBackendWithSynth(
            GetParam().api, clock, profile.filePath(QStringLiteral("zelb.ini")).toStdString(), {});
        heard = std::make_shared<Heard>();
        backend->setFactory([h = heard](std::string*) -> std::unique_ptr<MidiOutPort> {
            return std::make_unique<RecordingSynthPort>(h);
        });
        midi = std::make_unique<MidiService>(*backend, clock);
    }
    void TearDown() override {
        midi.reset();
        backend.reset();
    }

    test::JackTestServer server; // first: stopped after every client has gone
    test::JackRecorder recorder;
    QTemporaryDir profile;
    SteadyClock clock;
    std::unique_ptr<SynthDeviceBackend> backend;
    std::unique_ptr<MidiService> midi;
    std::shared_ptr<Heard> heard;
};

TEST_P(SynthUnderEverySystem, IsListedAtItsIdAndABankNamingItOpensOnIt) {
    EXPECT_EQ(midi->apiName(), GetParam().name);
    const std::vector<int> ids = midi->outDeviceIds();
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.back(), kSynthDeviceId) << "after the system's own devices";
    EXPECT_EQ(std::count(ids.begin(), ids.end(), kSynthDeviceId), 1);
    EXPECT_EQ(midi->outDeviceName(kSynthDeviceId), kSynthDeviceName);
    if (GetParam().jack) {
        // The server's MIDI ports keep their own ids beside the synth, and open as ever.
        const std::string recorderIn = recorder.clientName() + ":in";
        const auto at = std::find_if(ids.begin(), ids.end(),
                                     [&](int id) { return midi->outDeviceName(id) == recorderIn; });
        ASSERT_NE(at, ids.end()) << recorderIn << " is not listed";
        EXPECT_LT(*at, midi->outDeviceCount());
        std::uint16_t handle = 0;
        EXPECT_EQ(midi->openOutput(*at, &handle), MidiResult::Ok);
        midi->closeOutput(handle);
    }

    // A new bank names the synth as its port 1 and its kit plays on it.
    SequencerLock lock;
    SequencerState* state = CreateSequencerState();
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(state->outDeviceIds[0], kSynthDeviceId);
    EXPECT_TRUE(openStateDevices(*midi, lock, state, {}).empty());
    ASSERT_NE(state->outHandles[0], 0);
    const Track& kick = patternAt(state, 0)->tracks[0];
    EXPECT_EQ(kick.outHandle, state->outHandles[0]);
    EXPECT_EQ(midi->sendShort(kick.outHandle, kick.message | (100u << 16)), MidiResult::Ok);
    ASSERT_EQ(heard->messages.size(), 1u);
    EXPECT_EQ(heard->messages[0][0], 0x90);
    FreeSequencerState(*midi, state);
}

INSTANTIATE_TEST_SUITE_P(Systems, SynthUnderEverySystem,
                         ::testing::Values(SystemCase{"virtual", MidiApi::Virtual, false},
                                           SystemCase{"none", MidiApi::None, false},
                                           SystemCase{"jack", MidiApi::Jack, true}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(SynthOutput, TheFactoryThatIsPluggedInSaysWhyItCannotSound) {
    // Whatever sound output the program has, opening the synth either gives a port or a reason.
    SteadyClock clock;
    QTemporaryDir profile;
    auto backend = makeMidiBackendWithSynth(
        MidiApi::None, clock, profile.filePath(QStringLiteral("zelb.ini")).toStdString(), {});
    auto port = backend->openOutput(kSynthDeviceId);
    if (!port) {
        EXPECT_FALSE(backend->outputOpenError().empty());
    }
}

// The desktop program's panel on the virtual devices with the synth among them, its factory
// switchable between one that cannot sound and one that records.
struct SynthPanel {
    SynthPanel() {
        backend = std::make_unique<SynthDeviceBackend>(
            std::make_unique<VirtualMidiBackend>(clock, 1, 0), cannotSound());
        midi = std::make_unique<MidiService>(*backend, clock);
        engine = std::make_unique<EngineContext>(nullptr, *midi, timer, windows, lock, clock);
        PanelServices services{*midi, timer, windows, keys,    messages,
                               help,  lock,  *engine, nullptr, {}};
        frame = std::make_unique<QWidget>();
        view = new CZelbView(services, frame.get());
        created = view->Create();
        if (created) {
            view->OnInitialUpdate();
        }
    }
    ~SynthPanel() { frame.reset(); }

    static SynthPortFactory cannotSound() {
        return [](std::string* error) -> std::unique_ptr<MidiOutPort> {
            *error = "the sound card is busy";
            return nullptr;
        };
    }
    void letItSound() {
        backend->setFactory([h = heard](std::string*) -> std::unique_ptr<MidiOutPort> {
            return std::make_unique<RecordingSynthPort>(h);
        });
    }

    ManualClock clock;
    std::unique_ptr<SynthDeviceBackend> backend;
    std::unique_ptr<MidiService> midi;
    ManualTimer timer;
    WindowRegistry windows;
    KeyState keys;
    RecordingMessageBoxService messages;
    RecordingHelpService help;
    SequencerLock lock;
    std::unique_ptr<EngineContext> engine;
    std::shared_ptr<Heard> heard = std::make_shared<Heard>();
    std::unique_ptr<QWidget> frame;
    CZelbView* view = nullptr;
    bool created = false;
};

TEST(SynthDevice, ABankOnASynthThatCannotSoundSaysWhyThenPlaysOnceItCan) {
    QTemporaryDir dir;
    const QString bank = dir.filePath(QStringLiteral("kit.kwk"));
    {
        // A new bank as saved on a machine where the synth sounded: port 1 is the synth.
        SequencerState* s = CreateSequencerState();
        ASSERT_NE(s, nullptr);
        patternAt(s, 0)->tracks[0].steps[0] = 100;
        ASSERT_TRUE(writeBankFile(takeSnapshot(*s), bank.toStdString()).ok());
        FreeSequencerBlocks(s);
    }
    SynthPanel p;
    ASSERT_TRUE(p.created);
    EXPECT_TRUE(p.messages.texts().isEmpty()) << "the start-up says nothing about the synth";

    ASSERT_TRUE(p.view->OpenBankFile(bank));
    const QStringList told{QString::fromLatin1(text::kOutputOpenFailed) +
                           QStringLiteral("\n\nKettlewerk Synth: the sound card is busy")};
    EXPECT_EQ(p.messages.texts(), told);
    ASSERT_EQ(p.view->seqState()->outCount, 1);
    EXPECT_EQ(p.view->seqState()->outDeviceIds[0], kSynthDeviceId);
    EXPECT_EQ(p.view->seqState()->outHandles[0], 0);
    // The program goes on: the panel still edits and plays (silently on the silent port).
    p.view->StartPlayback();
    p.timer.fire();
    p.view->StopPlayback();
    EXPECT_TRUE(p.heard->messages.empty());

    p.messages.clear();
    p.letItSound();
    ASSERT_TRUE(p.view->OpenBankFile(bank));
    EXPECT_TRUE(p.messages.texts().isEmpty());
    ASSERT_NE(p.view->seqState()->outHandles[0], 0);
    p.view->StartPlayback();
    p.timer.fire();
    p.view->StopPlayback();
    ASSERT_FALSE(p.heard->messages.empty());
    EXPECT_EQ(p.heard->messages[0], (std::vector<std::uint8_t>{0x90, 36, 100}))
        << "the kick of step 1, on the synth";
}

// Rejects the next modal dialog once the event loop shows it, so that a call that opens one
// returns.
void rejectNextModal(int attempts = 200) {
    QTimer::singleShot(0, [attempts] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            dialog->reject();
        } else if (attempts > 0) {
            rejectNextModal(attempts - 1);
        }
    });
}

// On a machine without a sound output the new bank's synth cannot sound. That is no fault of the
// user's, so the start-up and File New say nothing and leave the bank without an output; Start,
// where the user asks for sound, says why there is none.
TEST(SynthDevice, ANewBankOnASynthThatCannotSoundIsQuietUntilStartSaysWhy) {
    SynthPanel p;
    ASSERT_TRUE(p.created);
    EXPECT_TRUE(p.messages.texts().isEmpty()) << "the start-up says nothing about the synth";
    EXPECT_EQ(p.view->seqState()->outCount, 0);
    ASSERT_TRUE(p.view->NewBank());
    EXPECT_TRUE(p.messages.texts().isEmpty()) << "nor does File New";
    EXPECT_EQ(p.view->seqState()->outCount, 0);
    EXPECT_EQ(patternAt(p.view->seqState(), 0)->tracks[0].port, 1) << "the kit stays on port 1";

    // (The set-up dialog then adds that this machine has no MIDI inputs.)
    const QString whyNoSound = QString::fromLatin1(text::kNoOutput) +
                               QStringLiteral("\n\nKettlewerk Synth: the sound card is busy");
    rejectNextModal(); // the set-up dialog that Start leads to
    p.view->StartPlayback();
    ASSERT_FALSE(p.messages.texts().isEmpty());
    EXPECT_EQ(p.messages.texts().at(0), whyNoSound);
    EXPECT_EQ(p.view->seqState()->playing, 0);

    // A bank from a file that names no output at all has no synth to blame.
    QTemporaryDir dir;
    const QString bank = dir.filePath(QStringLiteral("none.kwk"));
    {
        SequencerState* s = CreateSequencerState();
        ASSERT_NE(s, nullptr);
        s->outCount = 0;
        s->outDeviceIds[0] = -1;
        ASSERT_TRUE(writeBankFile(takeSnapshot(*s), bank.toStdString()).ok());
        FreeSequencerBlocks(s);
    }
    ASSERT_TRUE(p.view->OpenBankFile(bank));
    p.messages.clear();
    rejectNextModal();
    p.view->StartPlayback();
    ASSERT_FALSE(p.messages.texts().isEmpty());
    EXPECT_EQ(p.messages.texts().at(0), QString::fromLatin1(text::kNoOutput));

    // Once the synth can sound, File New plays on it at once, without a word.
    p.messages.clear();
    p.letItSound();
    ASSERT_TRUE(p.view->NewBank());
    EXPECT_TRUE(p.messages.texts().isEmpty());
    ASSERT_EQ(p.view->seqState()->outCount, 1);
    ASSERT_NE(p.view->seqState()->outHandles[0], 0);
    patternAt(p.view->seqState(), 0)->tracks[0].steps[0] = 100;
    p.view->StartPlayback();
    p.timer.fire();
    p.view->StopPlayback();
    EXPECT_TRUE(p.messages.texts().isEmpty());
    ASSERT_FALSE(p.heard->messages.empty());
    EXPECT_EQ(p.heard->messages[0], (std::vector<std::uint8_t>{0x90, 36, 100}));
}

} // namespace
} // namespace kw
