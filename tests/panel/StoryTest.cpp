// One session from a new bank to a MIDI file, driven as a musician drives the program: step keys
// and function keys forwarded by the frame, the menus, a MIDI keyboard on the virtual inputs, the
// transport on the manual timer, and the program started again to open what was saved.
#include "callback/Engine.h"
#include "files/BankFile.h"
#include "files/MidiFile.h"
#include "grid/TrackGrid.h"
#include "platform/qt/WindowRegistry.h"
#include "resources/ResourceIds.h"
#include "sequencer/Tempo.h"
#include "support/StepFixtures.h"
#include "tests/panel/PanelFixture.h"
#include "widgets/DialogBuilder.h"
#include "widgets/ThreeDControls.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <ostream>
#include <tuple>
#include <vector>

namespace kw {
namespace {

using testing::PanelWindow;
using testing::PanelWorld;
using testing::whenModal;
using Bytes = std::vector<std::uint8_t>;

Bytes readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray data = f.readAll();
    return Bytes(data.begin(), data.end());
}

// A note-on that reached an output: when (in ticks since Start), which note, how loud.
struct Heard {
    int tick;
    int note;
    int velocity;
    bool operator==(const Heard&) const = default;
};
void PrintTo(const Heard& h, std::ostream* os) {
    *os << "{tick " << h.tick << ", note " << h.note << ", velocity " << h.velocity << "}";
}

// The program as one user session sees it.
struct Session {
    PanelWorld world;
    PanelWindow window{world};
    CZelbView* view = window.view;

    SequencerState* state() const { return view->seqState(); }
    void settle() {
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::processEvents();
        }
    }
    // A key the frame forwards to the panel.
    void key(int virtualKey) {
        world.windows.post(view->windowHandle16(), wm::ForwardedKey, virtualKey, 0);
        settle();
    }
    void keys(const char* characters) {
        for (const char* c = characters; *c != '\0'; ++c) {
            key(*c);
        }
    }
    void shiftKey(int virtualKey) {
        world.keys.setDown(vk::Shift, true);
        key(virtualKey);
        world.keys.setDown(vk::Shift, false);
    }
    // A note played on the MIDI keyboard at input 1.
    void playNote(int note, int velocity) {
        ASSERT_TRUE(world.backend.inject(
            0, {0x90, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity)}));
        settle();
    }
    void choosePattern(int index) {
        view->patternList()->setCurrentIndex(index);
        emit view->patternList()->activated(index);
    }
    std::uint8_t step(int pattern, int track, int step) const {
        return patternAt(state(), pattern)->tracks[track].steps[step];
    }
};

TEST(Story, FromANewBankToAMidiFile) {
    QTemporaryDir dir;
    const QString bankFile = dir.filePath(QStringLiteral("story.kwk"));
    const QString midiFile = dir.filePath(QStringLiteral("story.mid"));
    {
        Session first;
        first.world.openOutputs(first.state(), 1);
        // The set-up dialog's input choice: the MIDI keyboard on input 1.
        std::uint16_t in = 0;
        first.world.midi.openInput(0, EngineMidiInput, &first.world.engine, &in);
        {
            SequencerGuard guard(first.world.lock);
            first.state()->inDeviceIds[0] = 0;
            first.state()->inHandles[0] = in;
            first.state()->inCount = 1;
        }
        first.world.midi.startInput(in);

        // Pattern 1 from the computer keyboard. A new bank's first tracks are a drum kit on
        // port 1: a kick on the beats of track 1, then the closed hi-hat, two tracks down,
        // between the beats.
        first.keys("1234");
        first.key(vk::Delete);
        first.key(vk::Delete);
        first.keys("ASDF");
        const Pattern* one = patternAt(first.state(), 0);
        for (int s : {0, 4, 8, 12}) {
            EXPECT_EQ(first.step(0, 0, s), 110 | kStepEndBit) << s;
            EXPECT_EQ(first.step(0, 2, s + 2), 110 | kStepEndBit) << s + 2;
        }
        EXPECT_EQ(test::valueOf(one->tracks[2].message), 0x90u | (42 << 8));
        EXPECT_EQ(one->tracks[2].port, 1);

        // Pattern 2 from the Patterns menu, then programmed in step entry from the MIDI keyboard.
        whenModal<CPatternNameDlg>([](CPatternNameDlg* d) {
            findControlAs<QLineEdit>(d, CPatternNameDlg::kEditId)->setText(QStringLiteral("Fill"));
            d->accept();
        });
        first.view->onCommand(cmd::NewPattern);
        ASSERT_EQ(first.state()->patternCount, 2);
        first.choosePattern(1);
        ASSERT_EQ(first.view->shownIndex(), 1);
        first.key(vk::F12);
        ASSERT_EQ(first.state()->stepCursor, 0);
        for (int velocity : {100, 60, 100, 60}) {
            first.playNote(38, velocity);
        }
        first.key(vk::F12);
        EXPECT_EQ(first.state()->stepCursor, -1);
        // The keyboard's snare lands on the kit's snare track.
        for (int s = 0; s < 4; ++s) {
            EXPECT_EQ(first.step(1, 1, s), (s % 2 ? 60 : 100) | kStepEndBit) << s;
        }

        // Chained: the fill goes back to pattern 1, pattern 1 on to the fill.
        first.shiftKey(vk::F1);
        first.choosePattern(0);
        first.shiftKey(vk::F2);
        EXPECT_EQ(patternAt(first.state(), 0)->chainTo, 1);
        EXPECT_EQ(patternAt(first.state(), 1)->chainTo, 0);

        first.world.fileDialogs.answer(dir.filePath(QStringLiteral("story")));
        first.view->onCommand(cmd::FileSaveAs);
        ASSERT_EQ(first.view->filePath(), bankFile);
        EXPECT_TRUE(first.world.messages.texts().isEmpty());
    }

    // The program starts again and opens the bank.
    Session second;
    second.world.timer.attachClock(&second.world.clock);
    second.world.fileDialogs.answer(bankFile);
    second.view->onCommand(cmd::FileOpen);
    ASSERT_TRUE(second.world.messages.texts().isEmpty());
    ASSERT_EQ(second.state()->patternCount, 2);
    EXPECT_EQ(second.view->shownIndex(), 0);

    // Played: a pass of pattern 1, then the fill. Record Notes on, a hi-hat played on step 5 of
    // the fill lands there and sounds from the fill's next pass on.
    second.key(vk::F9);
    ASSERT_EQ(second.view->recordNotes(), 1);
    second.world.backend.clearSent();
    second.key(vk::Space);
    ASSERT_EQ(second.state()->playing, 1);
    const std::uint64_t startMicros = second.world.clock.nowMicros();
    second.world.timer.fire(192 + 24 + 1);
    second.settle();
    EXPECT_EQ(second.view->shownIndex(), 1) << "the display follows the chain";
    second.playNote(42, 80);
    EXPECT_EQ(second.step(1, 2, 4), 80 | kStepEndBit);
    second.world.timer.fire(610 - (192 + 24 + 1) + 1);
    second.key(vk::Space);
    EXPECT_EQ(second.state()->playing, 0);

    const double tickMicros = static_cast<double>(TickPeriodNanos(120)) / 1000.0;
    std::vector<Heard> heard;
    for (const RecordedMessage& m : second.world.backend.sent(0)) {
        if (m.bytes.size() == 3 && (m.bytes[0] & 0xF0) == 0x90 && m.bytes[2] != 0) {
            const double ticks = static_cast<double>(m.micros - startMicros) / tickMicros;
            heard.push_back({static_cast<int>(std::lround(ticks)) - 1, m.bytes[1], m.bytes[2]});
        }
    }
    std::vector<Heard> expected;
    for (int pass : {0, 384}) {
        for (int beat = 0; beat < 4; ++beat) {
            expected.push_back({pass + 24 * beat, 36, 110});
            expected.push_back({pass + 24 * beat + 12, 42, 110});
        }
        for (int s = 0; s < 4; ++s) {
            expected.push_back({pass + 192 + 6 * s, 38, s % 2 ? 60 : 100});
        }
        if (pass > 0) {
            expected.push_back({pass + 192 + 24, 42, 80}); // the recorded hi-hat
        }
    }
    std::sort(expected.begin(), expected.end(), [](const Heard& a, const Heard& b) {
        return std::tie(a.tick, a.note) < std::tie(b.tick, b.note);
    });
    EXPECT_EQ(heard, expected);

    // Exported: the MIDI file holds the bank as it is now, recorded note and all; the bank file
    // stays the current one.
    second.world.fileDialogs.answer(midiFile);
    second.view->onCommand(cmd::ExportMidi);
    EXPECT_TRUE(second.world.messages.texts().isEmpty());
    EXPECT_EQ(second.view->filePath(), bankFile);
    BankSnapshot now;
    {
        SequencerGuard guard(second.world.lock);
        now = takeSnapshot(*second.state());
    }
    EXPECT_EQ(now.patterns.at(1).tracks[2].steps[4], 80 | kStepEndBit);
    EXPECT_EQ(readAll(midiFile), encodeMidiFile(now));
    EXPECT_EQ(readAll(bankFile).size(), kBankHeaderSize + 2 * kBankPatternRecordSize)
        << "the bank file itself is left as it was saved";
}

} // namespace
} // namespace kw
