// The File menu of the main panel: Open, Save and Save As through the file dialogs, the MIDI file
// export that a ".mid" name chooses, and what survives each kind of failure.
#include "callback/Transport.h"
#include "files/BankFile.h"
#include "files/MidiFile.h"
#include "grid/TrackGrid.h"
#include "platform/GlobalMemory.h"
#include "resources/ResourceIds.h"
#include "resources/Strings.h"
#include "sequencer/Editing.h"
#include "sequencer/SongList.h"
#include "support/StepFixtures.h"
#include "tests/panel/PanelFixture.h"
#include "widgets/DialogBuilder.h"
#include "widgets/ThreeDControls.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace kw {
namespace {

using testing::PanelWindow;
using testing::PanelWorld;
using Bytes = std::vector<std::uint8_t>;

Bytes readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray data = f.readAll();
    return Bytes(data.begin(), data.end());
}

void writeAll(const QString& path, const Bytes& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

std::string nameOf(const Pattern* p) {
    return std::string(p->name, strnlen(p->name, sizeof(p->name)));
}

struct FileRig {
    QTemporaryDir dir;
    PanelWorld world;
    PanelWindow window{world};
    CZelbView* view = window.view;

    SequencerState* state() const { return view->seqState(); }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    void command(int id) {
        ASSERT_TRUE(view->handlesCommand(id));
        view->onCommand(id);
    }
    void setStep(int pattern, int track, int step, int velocity) {
        SequencerGuard guard(world.lock);
        EditStep(EditServices{world.midi, world.keys}, patternAt(state(), pattern), track, step,
                 StepSet, velocity);
    }
    BankSnapshot snapshot() {
        SequencerGuard guard(world.lock);
        return takeSnapshot(*state());
    }
    // A bank of two patterns, the second one playing, a song of three entries, a velocity of its
    // own and steps in both patterns; the devices are those of the world.
    void buildBank() {
        world.openOutputs(state(), 2);
        ASSERT_EQ(AddPattern(state(), "Groove"), 1);
        view->FillPatternLists();
        setStep(0, 0, 0, 100);
        setStep(1, 4, 9, 64);
        view->velocityField().SetValue(77);
        const int song[] = {1, 0, 1};
        const SongBuild built = buildSong(song);
        ASSERT_TRUE(built.complete);
        SequencerGuard guard(world.lock);
        state()->songHead = farOf(built.head);
        state()->songCursor = state()->songHead;
        state()->currentPattern = 1;
        patternAt(state(), 1)->chainTo = 0;
        patternAt(state(), 1)->loopCount = 3;
        patternAt(state(), 0)->tracks[0].port = 1;
        ResolvePorts(state());
    }
};

// ---- The dialogs ------------------------------------------------------------------------------

struct DialogCase {
    const char* name;
    int command;
    bool save;
    bool filters;
    bool presetPath; // a current file exists: Save asks nothing
    int dialogs;     // dialogs shown
};
void PrintTo(const DialogCase& c, std::ostream* os) {
    *os << c.name;
}

class FileDialogs : public ::testing::TestWithParam<DialogCase> {};

TEST_P(FileDialogs, AskAsTheCommandNeedsAndCancelChangesNothing) {
    const DialogCase& c = GetParam();
    FileRig rig;
    const QString current = rig.path("current.kwk");
    if (c.presetPath) {
        rig.view->setFilePath(current);
    }
    SequencerState* before = rig.state();
    rig.world.fileDialogs.cancel();
    rig.command(c.command);
    const auto& asked = rig.world.fileDialogs.requests();
    ASSERT_EQ(static_cast<int>(asked.size()), c.dialogs);
    if (c.dialogs == 1) {
        const FileDialogRequest& r = asked.front();
        EXPECT_EQ(r.form, c.save ? FileDialogRequest::Form::Save : FileDialogRequest::Form::Open);
        EXPECT_EQ(r.defaultExtension.toStdString(), "kwk");
        EXPECT_EQ(r.initialName.toStdString(), "*.kwk");
        EXPECT_EQ(r.confirmOverwrite, c.save);
        const QStringList expected = c.filters
                                         ? QStringList{QStringLiteral("Kettlewerk file (*.kwk)"),
                                                       QStringLiteral("Type-0 MIDI File (*.mid)")}
                                         : QStringList{};
        EXPECT_EQ(r.filters, expected);
    }
    EXPECT_EQ(rig.state(), before);
    EXPECT_EQ(rig.view->filePath(), c.presetPath ? current : QString());
    EXPECT_TRUE(rig.world.messages.texts().isEmpty());
    // Only a Save to the current file writes.
    EXPECT_EQ(QFile::exists(current), c.dialogs == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileDialogs,
    ::testing::Values(DialogCase{"Open", cmd::FileOpen, false, false, false, 1},
                      DialogCase{"OpenWithACurrentFile", cmd::FileOpen, false, false, true, 1},
                      DialogCase{"SaveWithoutAFile", cmd::FileSave, true, false, false, 1},
                      DialogCase{"SaveToTheCurrentFile", cmd::FileSave, true, false, true, 0},
                      DialogCase{"SaveAs", cmd::FileSaveAs, true, true, false, 1},
                      DialogCase{"SaveAsWithACurrentFile", cmd::FileSaveAs, true, true, true, 1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(FileMenu, OpenIsRefusedWhilePlaying) {
    FileRig rig;
    rig.world.openOutputs(rig.state(), 1);
    rig.view->StartPlayback();
    ASSERT_EQ(rig.state()->playing, 1);
    SequencerState* before = rig.state();
    rig.world.fileDialogs.answer(rig.path("any.kwk"));
    rig.command(cmd::FileOpen);
    ASSERT_EQ(rig.world.messages.texts().size(), 1);
    EXPECT_EQ(rig.world.messages.texts().at(0).toStdString(), text::kOpenWhilePlaying);
    EXPECT_TRUE(rig.world.fileDialogs.requests().empty()) << "no dialog is shown";
    EXPECT_EQ(rig.state(), before);
    EXPECT_EQ(rig.state()->playing, 1);
    EXPECT_TRUE(rig.view->filePath().isEmpty());
    rig.view->StopPlayback();
}

// ---- Saving and opening again -----------------------------------------------------------------

TEST(FileMenu, SavedBankOpensAgainWithEverythingInPlace) {
    FileRig rig;
    rig.buildBank();
    QSignalSpy used(rig.view, &CZelbView::bankFileUsed);
    // The name is typed without its extension; the dialog adds it.
    rig.world.fileDialogs.answer(rig.path("groove"));
    rig.command(cmd::FileSaveAs);
    const QString file = rig.path("groove.kwk");
    ASSERT_EQ(rig.view->filePath(), file);
    ASSERT_TRUE(rig.world.messages.texts().isEmpty());
    const BankSnapshot saved = rig.snapshot();
    EXPECT_EQ(readAll(file), encodeBank(saved));
    EXPECT_EQ(readAll(file).size(), kBankHeaderSize + 2 * kBankPatternRecordSize + 2 * 3);
    ASSERT_EQ(used.count(), 1);
    EXPECT_EQ(used.at(0).at(0).toString(), file);
    const int blocksSaved = globalBlockCount();

    // The bank changes after saving; opening the file brings back what was saved.
    ASSERT_EQ(AddPattern(rig.state(), "Later"), 1);
    rig.setStep(0, 0, 0, 10);
    rig.view->velocityField().SetValue(5);
    SequencerState* old = rig.state();
    rig.world.fileDialogs.answer(file);
    rig.command(cmd::FileOpen);
    ASSERT_TRUE(rig.world.messages.texts().isEmpty())
        << rig.world.messages.texts().join(QStringLiteral("; ")).toStdString();
    SequencerState* s = rig.state();
    ASSERT_NE(s, old);
    EXPECT_EQ(rig.view->filePath(), file) << "Save writes back to the opened file";
    EXPECT_EQ(globalBlockCount(), blocksSaved) << "the old bank is released";

    ASSERT_EQ(s->patternCount, 2);
    EXPECT_EQ(nameOf(patternAt(s, 1)), "Groove");
    EXPECT_EQ(patternAt(s, 0)->tracks[0].steps[0], 100 | kStepEndBit);
    EXPECT_EQ(patternAt(s, 1)->tracks[4].steps[9], 64 | kStepEndBit);
    EXPECT_EQ(patternAt(s, 1)->loopCount, 3);
    EXPECT_EQ(songPatterns(s), (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(test::valueOf(s->songCursor), test::valueOf(s->songHead));
    EXPECT_EQ(s->defaultVelocity, 77);

    // The panel, the grid and the engine all work on the new state.
    EXPECT_EQ(rig.world.engine.state, s);
    EXPECT_EQ(s->notifyWindow, rig.view->windowHandle16());
    // The grid already shows the opened pattern: drawing it afresh changes nothing.
    const QImage shown = rig.view->trackGrid()->image().copy();
    rig.view->trackGrid()->SetPattern(patternAt(s, 1));
    EXPECT_EQ(rig.view->trackGrid()->image(), shown);
    // The stored current pattern is shown, not pattern 0.
    EXPECT_EQ(rig.view->shownIndex(), 1);
    EXPECT_EQ(rig.view->shownPattern(), patternAt(s, 1));
    EXPECT_EQ(rig.view->patternList()->count(), 2);
    EXPECT_EQ(rig.view->patternList()->currentIndex(), 1);
    EXPECT_EQ(findControlAs<QLabel>(rig.view, ctl::PlayingName)->text().toStdString(), "Groove");
    EXPECT_EQ(rig.view->velocityField().value(), 77);
    EXPECT_EQ(rig.view->loopField().value(), 3);

    // The devices the bank names are open again, and its tracks play on them.
    EXPECT_EQ(rig.world.midi.openOutputCount(), 2);
    EXPECT_NE(s->outHandles[0], 0);
    EXPECT_EQ(patternAt(s, 0)->tracks[0].outHandle, s->outHandles[0]);
    ASSERT_EQ(used.count(), 2);
    EXPECT_EQ(used.at(1).at(0).toString(), file);

    // Save, without a dialog, writes the opened bank back where it came from.
    rig.setStep(1, 4, 10, 90);
    rig.command(cmd::FileSave);
    EXPECT_EQ(rig.world.fileDialogs.requests().size(), 2u);
    EXPECT_EQ(readAll(file), encodeBank(rig.snapshot()));
}

TEST(FileMenu, OpeningFromTheCommandLineMakesTheCurrentFile) {
    FileRig rig;
    rig.buildBank();
    const QString file = rig.path("start.kwk");
    ASSERT_TRUE(writeBankFile(rig.snapshot(), file.toStdString()).ok());
    FileRig fresh;
    ASSERT_TRUE(fresh.view->OpenBankFile(file));
    EXPECT_EQ(fresh.view->filePath(), file);
    EXPECT_EQ(fresh.state()->patternCount, 2);
    EXPECT_EQ(fresh.view->shownIndex(), 1);
    fresh.setStep(0, 7, 7, 33);
    fresh.command(cmd::FileSave);
    EXPECT_TRUE(fresh.world.fileDialogs.requests().empty());
    EXPECT_EQ(readAll(file), encodeBank(fresh.snapshot()));
}

TEST(FileMenu, ABankSavedInSongModeOpensInSongMode) {
    FileRig rig;
    rig.buildBank();
    findControlAs<Option3D>(rig.view, ctl::SongOption)->click();
    ASSERT_EQ(rig.state()->playMode, 0);
    const QString file = rig.path("song.kwk");
    ASSERT_TRUE(writeBankFile(rig.snapshot(), file.toStdString()).ok());
    FileRig other;
    ASSERT_TRUE(other.view->OpenBankFile(file));
    EXPECT_EQ(findControlAs<Option3D>(other.view, ctl::SongOption)->value(), 1);
    EXPECT_EQ(findControlAs<Option3D>(other.view, ctl::PatternOption)->value(), 0);
    EXPECT_FALSE(other.view->patternList()->isEnabled());
    EXPECT_FALSE(other.view->chainList()->isEnabled());
    EXPECT_EQ(other.view->shownIndex(), other.state()->currentPattern);
    // Back to Pattern mode works as ever.
    findControlAs<Option3D>(other.view, ctl::PatternOption)->click();
    EXPECT_EQ(other.state()->playMode, 1);
    EXPECT_TRUE(other.view->chainList()->isEnabled());
}

TEST(FileMenu, AMissingOutputIsReportedOnceAndTheBankStillLoads) {
    FileRig rig;
    rig.buildBank();
    const QString file = rig.path("devices.kwk");
    ASSERT_TRUE(writeBankFile(rig.snapshot(), file.toStdString()).ok());
    rig.world.backend.setOutputRefusesOpen(1, true);
    ASSERT_TRUE(rig.view->OpenBankFile(file));
    ASSERT_EQ(rig.world.messages.texts().size(), 1);
    EXPECT_EQ(rig.world.messages.texts().at(0).toStdString(), text::kOutputOpenFailed);
    EXPECT_EQ(rig.state()->patternCount, 2);
    EXPECT_NE(rig.state()->outHandles[0], 0);
    EXPECT_EQ(rig.state()->outHandles[1], 0) << "nothing is ever sent on a port that failed";
}

// ---- Files that cannot be opened --------------------------------------------------------------

enum class Bad { OtherVersion, NulReplaced, TooShort, MidiFile, CutShort, Missing, NoMemory };

struct RefusalCase {
    const char* name;
    Bad file;
    const char* message;
    bool keepsPath; // the next Save writes to the file without asking
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class OpenRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(OpenRefusal, KeepsTheBankAndSaysWhy) {
    const RefusalCase& c = GetParam();
    FileRig rig;
    rig.buildBank();
    const QString file = rig.path("other.kwk");
    Bytes good = encodeBank(rig.snapshot());
    switch (c.file) {
    case Bad::OtherVersion:
        good[10] = '2';
        writeAll(file, good);
        break;
    case Bad::NulReplaced:
        good[11] = ' ';
        writeAll(file, good);
        break;
    case Bad::TooShort:
        writeAll(file, Bytes(good.begin(), good.begin() + 5));
        break;
    case Bad::MidiFile:
        writeAll(file, encodeMidiFile(rig.snapshot()));
        break;
    case Bad::CutShort:
        writeAll(file, Bytes(good.begin(), good.begin() + kBankHeaderSize + 100));
        break;
    case Bad::Missing:
        break;
    case Bad::NoMemory:
        writeAll(file, good);
        break;
    }
    const Bytes onDisk = readAll(file);
    SequencerState* before = rig.state();
    const BankSnapshot bank = rig.snapshot();
    const int blocks = globalBlockCount();
    rig.world.fileDialogs.answer(file);
    if (c.file == Bad::NoMemory) {
        setGlobalFailurePlan(GlobalFailurePlan{0, 1, -1, 1});
    }
    rig.command(cmd::FileOpen);
    clearGlobalFailurePlan();

    ASSERT_EQ(rig.world.messages.texts().size(), 1);
    EXPECT_EQ(rig.world.messages.texts().at(0).toStdString(), c.message);
    EXPECT_EQ(rig.state(), before);
    EXPECT_EQ(encodeBank(rig.snapshot()), encodeBank(bank)) << "the bank is untouched";
    EXPECT_EQ(globalBlockCount(), blocks);
    EXPECT_EQ(rig.world.midi.openOutputCount(), 2) << "its devices stay open";
    EXPECT_EQ(rig.view->filePath(), c.keepsPath ? file : QString());

    // The next Save asks for a name unless the name was kept; it never writes over the refused
    // file without asking.
    rig.world.fileDialogs.cancel();
    rig.command(cmd::FileSave);
    EXPECT_EQ(rig.world.fileDialogs.requests().size(), c.keepsPath ? 1u : 2u);
    if (c.keepsPath) {
        EXPECT_EQ(readAll(file), encodeBank(rig.snapshot()));
    } else {
        EXPECT_EQ(readAll(file), onDisk);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenRefusal,
    ::testing::Values(
        RefusalCase{"OtherVersion", Bad::OtherVersion, text::kNotCompatible, false},
        // The NUL after the signature's characters is part of it.
        RefusalCase{"NulReplaced", Bad::NulReplaced, text::kNotCompatible, false},
        RefusalCase{"TooShort", Bad::TooShort, text::kNotCompatible, false},
        RefusalCase{"MidiFile", Bad::MidiFile, text::kNotCompatible, false},
        // The right signature, cut off inside the first pattern: not the file this bank is.
        RefusalCase{"CutShort", Bad::CutShort, text::kDamaged, false},
        // A name that does not exist yet becomes the file the next Save writes.
        RefusalCase{"Missing", Bad::Missing, text::kCommandFailed, true},
        // A sound file that there is no memory to hold: the bank in memory is kept, and the file
        // is not the current one, so Save cannot put this bank over it unasked.
        RefusalCase{"NoMemory", Bad::NoMemory, text::kAllocation, false}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- MIDI file export -------------------------------------------------------------------------

struct ExportCase {
    const char* typed;
    const char* written; // the name the file gets
    bool midi;
};
void PrintTo(const ExportCase& c, std::ostream* os) {
    *os << c.typed;
}

class SaveKind : public ::testing::TestWithParam<ExportCase> {};

// A MIDI file's name exports, says so, and leaves the bank to be saved: the next Save asks for
// a bank's name and writes a bank.
TEST_P(SaveKind, TheNameChoosesBankOrMidiExportAndSaveAlwaysWritesTheBank) {
    const ExportCase& c = GetParam();
    FileRig rig;
    rig.buildBank();
    QSignalSpy used(rig.view, &CZelbView::bankFileUsed);
    rig.world.fileDialogs.answer(rig.path(c.typed));
    rig.command(cmd::FileSaveAs);
    const QString file = rig.path(c.written);
    EXPECT_EQ(readAll(file), c.midi ? encodeMidiFile(rig.snapshot()) : encodeBank(rig.snapshot()));
    if (c.midi) {
        EXPECT_TRUE(rig.view->filePath().isEmpty()) << "an export names no bank file";
        ASSERT_EQ(rig.world.messages.texts().size(), 1);
        EXPECT_TRUE(rig.world.messages.texts().at(0).startsWith(
            QStringLiteral("The bank was exported as the MIDI file %1.").arg(c.written)));
        EXPECT_TRUE(rig.view->isModified());
        rig.world.messages.clear();
        rig.world.fileDialogs.answer(rig.path("beat.kwk"));
    } else {
        ASSERT_EQ(rig.view->filePath(), file);
        EXPECT_FALSE(rig.view->isModified());
    }
    rig.setStep(1, 2, 5, 99);
    rig.command(cmd::FileSave);
    EXPECT_EQ(rig.world.fileDialogs.requests().size(), c.midi ? 2u : 1u);
    const QString bank = c.midi ? rig.path("beat.kwk") : file;
    EXPECT_EQ(readAll(bank), encodeBank(rig.snapshot()));
    EXPECT_EQ(rig.view->filePath(), bank);
    EXPECT_TRUE(rig.world.messages.texts().isEmpty());
    EXPECT_FALSE(rig.view->isModified());
    // Only banks are files the program can open again, so only they are remembered.
    EXPECT_EQ(used.count(), c.midi ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveKind,
                         ::testing::Values(ExportCase{"beat.MID", "beat.MID", true},
                                           // Typed in lower case, as names usually are here.
                                           ExportCase{"beat.mid", "beat.mid", true},
                                           ExportCase{"beat.Mid", "beat.Mid", true},
                                           ExportCase{"beat.kwk", "beat.kwk", false},
                                           ExportCase{"beat", "beat.kwk", false},
                                           // "mid" without a dot gets the default extension.
                                           ExportCase{"beatmid", "beatmid.kwk", false}),
                         [](const auto& p) {
                             std::string n = p.param.typed;
                             for (char& ch : n) {
                                 ch = ch == '.' ? '_' : ch;
                             }
                             return n;
                         });

// ---- Saves that fail --------------------------------------------------------------------------

// Catches what is written to standard error while `run` runs, through a pipe: a pipe, unlike a
// file, is not held to the file size limit that the failing saves below are made with.
template <typename Run> std::string standardErrorOf(Run run) {
    int ends[2];
    if (::pipe(ends) != 0) {
        ADD_FAILURE() << "no pipe";
        run();
        return {};
    }
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(ends[1], 2);
    run();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(ends[1]);
    std::string said;
    char buffer[1024];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ends[0]);
    return said;
}

class FailedSave : public ::testing::TestWithParam<const char*> {};

// A disk that fills up after a few bytes: the file size limit makes the write fail. The message
// says why on its second line, and standard error says it too.
TEST_P(FailedSave, LeavesTheOldFileAndSaysCommandFailedWithTheReason) {
    FileRig rig;
    rig.buildBank();
    const QString file = rig.path(GetParam());
    const Bytes old = {'o', 'l', 'd'};
    writeAll(file, old);
    rig.view->setFilePath(file);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string said = standardErrorOf([&] { rig.command(cmd::FileSave); });
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_EQ(rig.world.messages.texts().size(), 1);
    EXPECT_EQ(rig.world.messages.texts().at(0).toStdString(),
              std::string(text::kCommandFailed) + "\n" + std::strerror(EFBIG));
    EXPECT_NE(said.find(file.toStdString()), std::string::npos) << said;
    EXPECT_NE(said.find(std::strerror(EFBIG)), std::string::npos) << said;
    EXPECT_EQ(readAll(file), old);
    EXPECT_EQ(rig.view->filePath(), file);
    // Once the disk has room again the same Save succeeds.
    rig.world.messages.clear();
    rig.command(cmd::FileSave);
    EXPECT_TRUE(rig.world.messages.texts().isEmpty());
    EXPECT_NE(readAll(file), old);
}

// The folder of the current file went away (an unplugged stick, a folder deleted meanwhile).
TEST_P(FailedSave, IntoAFolderThatIsGoneSaysSo) {
    FileRig rig;
    rig.buildBank();
    const QString folder = rig.path("stick");
    ASSERT_TRUE(QDir().mkdir(folder));
    rig.view->setFilePath(folder + QLatin1Char('/') + QString::fromLatin1(GetParam()));
    ASSERT_TRUE(QDir(folder).removeRecursively());
    const std::string said = standardErrorOf([&] { rig.command(cmd::FileSave); });
    ASSERT_EQ(rig.world.messages.texts().size(), 1);
    EXPECT_EQ(rig.world.messages.texts().at(0).toStdString(),
              std::string(text::kCommandFailed) + "\n" + std::strerror(ENOENT));
    EXPECT_NE(said.find(std::strerror(ENOENT)), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedSave, ::testing::Values("bank.kwk"), [](const auto& p) {
    std::string n = p.param;
    return n.substr(0, n.find('.'));
});

TEST(FileMenu, SavingDuringPlaybackWritesOneMomentOfTheBank) {
    FileRig rig;
    rig.buildBank();
    rig.view->StartPlayback();
    rig.world.timer.fire(20);
    rig.view->setFilePath(rig.path("live.kwk"));
    rig.command(cmd::FileSave);
    EXPECT_TRUE(rig.world.messages.texts().isEmpty());
    rig.view->StopPlayback();
    // The file opens as a stopped bank with everything the playing one held.
    FileRig other;
    ASSERT_TRUE(other.view->OpenBankFile(rig.path("live.kwk")));
    EXPECT_EQ(other.state()->playing, 0);
    EXPECT_EQ(other.state()->timerId, 0);
    EXPECT_EQ(songPatterns(other.state()), (std::vector<int>{1, 0, 1}));
}

} // namespace
} // namespace kw
