// The document as the user meets it in the frame: the title, the question before unsaved changes
// go (quitting, closing the window, New, Open, a recent file), the recent-file list in the File
// menu, and the undo keys.
#include "app/MainFrame.h"
#include "app/Profile.h"
#include "app/ZelbApp.h"
#include "files/BankFile.h"
#include "grid/TrackGrid.h"
#include "resources/ResourceIds.h"
#include "sequencer/Editing.h"
#include "tests/panel/PanelFixture.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <ostream>
#include <vector>

namespace kw {
namespace {

using testing::PanelWorld;
using Bytes = std::vector<std::uint8_t>;

// Runs the event loop several times, because handling one posted event can post another: a key
// goes from the frame to the panel that way. Tests call it before they look at the result of a
// click or key.
void drainPosted() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
    }
}

struct Desktop {
    PanelWorld world;
    QTemporaryDir dir;
    Profile profile{dir.filePath(QStringLiteral("zelb.ini"))};
    CZelbApp app{world.services(), world.help, profile};
    CMainFrame* frame = nullptr;
    CZelbView* view = nullptr;

    Desktop() {
        if (app.InitInstance()) {
            frame = app.mainFrame();
            view = app.view();
            // Qt gives a widget the keyboard focus only in the active window, and the undo key
            // test depends on it.
            QApplication::setActiveWindow(frame);
            (void)QTest::qWaitForWindowActive(frame);
        }
    }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    std::string title() const { return frame->windowTitle().toStdString(); }
    // An edit as a click on a step cell makes it (track 1, step 3).
    void edit() {
        // The point is x 183, y 23: 33 pixels right of the first step cell's edge at 150, which
        // with cells 14 wide is cell index 2 (step 3), 5 pixels inside it. The other 5 puts it
        // just inside the first track's row, which starts at 18.
        view->trackGrid()->handleMouseDown(MouseButton::Left, QPoint(150 + 14 * 2 + 5, 18 + 5));
        drainPosted();
    }
    // The bank as the bytes a file would hold, so that two states compare as a whole with one ==.
    // The lock is held while the sequencer's state is read.
    Bytes bank() {
        SequencerGuard guard(world.lock);
        return encodeBank(takeSnapshot(*view->seqState()));
    }
    // A bank file on disk with a pattern of its own, for Open to find.
    QString writeOtherBank() {
        // This state is separate from the running program's, so it needs no lock. With the added
        // pattern the bank has two, and a pattern count of 2 is how the tests recognise that it
        // was opened.
        SequencerState* other = CreateSequencerState();
        AddPattern(other, "Other");
        BankSnapshot snap = takeSnapshot(*other);
        FreeSequencerBlocks(other);
        const QString file = path("other.kwk");
        EXPECT_TRUE(writeBankFile(snap, file.toStdString()).ok());
        return file;
    }
    bool closeFrame() {
        // A QCloseEvent starts out accepted, and sendEvent returns only after the frame has
        // handled it, so the flag read below is the frame's own answer, with any question already
        // asked and answered.
        QCloseEvent close;
        QCoreApplication::sendEvent(frame, &close);
        return close.isAccepted();
    }
};

TEST(Document, TitleNamesTheFileAndMarksChanges) {
    Desktop d;
    ASSERT_NE(d.frame, nullptr);
    EXPECT_EQ(d.title(), "KETTLEWERK") << "a new, unchanged bank";
    d.edit();
    EXPECT_EQ(d.title(), "KETTLEWERK - Untitled *");
    // The name is given without an extension; the title expected below shows that saving adds
    // .kwk.
    d.world.fileDialogs.answer(d.path("groove"));
    d.frame->onCommand(cmd::FileSaveAs);
    EXPECT_EQ(d.title(), "KETTLEWERK - groove.kwk");
    d.edit();
    EXPECT_EQ(d.title(), "KETTLEWERK - groove.kwk *");
    // The mark follows the difference from the saved bank, not the mere fact that something was
    // edited, so undo clears it and redo brings it back.
    d.frame->onCommand(cmd::EditUndo);
    EXPECT_EQ(d.title(), "KETTLEWERK - groove.kwk") << "undone to what is saved";
    d.frame->onCommand(cmd::EditRedo);
    EXPECT_EQ(d.title(), "KETTLEWERK - groove.kwk *");
    d.frame->onCommand(cmd::FileSave);
    EXPECT_EQ(d.title(), "KETTLEWERK - groove.kwk");
    d.frame->onCommand(cmd::FileNew);
    EXPECT_EQ(d.title(), "KETTLEWERK");
}

// What each answer does when the bank would go; one line per command and answer.
enum class Leave { Quit, Open, New };
struct GuardCase {
    const char* name;
    Leave leave;
    MessageAnswer answer;
};
// GoogleTest finds this by its name and shows the case's name in messages instead of the struct's
// raw bytes.
void PrintTo(const GuardCase& c, std::ostream* os) {
    *os << c.name;
}

class SaveGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(SaveGuard, AsksBeforeUnsavedChangesGoAndDoesWhatTheAnswerSays) {
    const GuardCase& c = GetParam();
    Desktop d;
    ASSERT_NE(d.frame, nullptr);
    const QString saved = d.path("mine.kwk");
    // Saved once before the edit, so the bank has a file: the answer Save then writes there
    // without a dialog, and the question can name mine.kwk.
    d.world.fileDialogs.answer(saved);
    d.frame->onCommand(cmd::FileSaveAs);
    d.edit();
    // Taken before the command, since Open and New replace the bank that the file is compared with
    // at the end.
    const Bytes edited = d.bank();
    const QString other = d.writeOtherBank();

    // Answers are queued ahead, because the question is asked and answered inside the command
    // itself.
    d.world.messages.answerNext(c.answer);
    bool went = false;
    switch (c.leave) {
    case Leave::Quit:
        went = d.closeFrame();
        break;
    case Leave::Open:
        // Queued for every answer, Cancel included; there it must be left over, which shows that
        // the file dialog was never reached.
        d.world.fileDialogs.answer(other);
        d.frame->onCommand(cmd::FileOpen);
        went = d.view->patternList()->count() == 2;
        break;
    case Leave::New:
        d.frame->onCommand(cmd::FileNew);
        // The path was mine.kwk until now, so an empty one means that a new bank has taken its
        // place.
        went = d.view->filePath().isEmpty();
        break;
    }
    ASSERT_EQ(d.world.messages.questions().size(), 1);
    EXPECT_EQ(d.world.messages.questions().at(0).toStdString(), "Save the changes to mine.kwk?");
    EXPECT_EQ(went, c.answer != MessageAnswer::Cancel);
    if (c.answer == MessageAnswer::Cancel) {
        EXPECT_EQ(d.bank(), edited) << "Cancel keeps the bank";
        EXPECT_TRUE(d.view->isModified());
        // Only Open queued a file name, so one is left for OpenCancel and none for QuitCancel and
        // NewCancel.
        EXPECT_EQ(d.world.fileDialogs.pendingAnswers(), c.leave == Leave::Open ? 1 : 0)
            << "Cancel asks for no file";
    }
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray onDisk = file.readAll();
    // The size is the same for all three answers, as the edit changes bytes but not the length;
    // only the comparison of contents below tells whether the edit was saved.
    EXPECT_EQ(onDisk.size(), static_cast<int>(edited.size()));
    const bool savedEdit = Bytes(onDisk.begin(), onDisk.end()) == edited;
    EXPECT_EQ(savedEdit, c.answer == MessageAnswer::Save) << "only Save writes the edit";
}

// Each of the three ways to leave meets each of the three answers. The last argument names the
// tests, as in Cases/SaveGuard.AsksBeforeUnsavedChangesGoAndDoesWhatTheAnswerSays/QuitSave, so the
// names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveGuard,
    ::testing::Values(GuardCase{"QuitSave", Leave::Quit, MessageAnswer::Save},
                      GuardCase{"QuitDiscard", Leave::Quit, MessageAnswer::Discard},
                      GuardCase{"QuitCancel", Leave::Quit, MessageAnswer::Cancel},
                      GuardCase{"OpenSave", Leave::Open, MessageAnswer::Save},
                      GuardCase{"OpenDiscard", Leave::Open, MessageAnswer::Discard},
                      GuardCase{"OpenCancel", Leave::Open, MessageAnswer::Cancel},
                      GuardCase{"NewSave", Leave::New, MessageAnswer::Save},
                      GuardCase{"NewDiscard", Leave::New, MessageAnswer::Discard},
                      GuardCase{"NewCancel", Leave::New, MessageAnswer::Cancel}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SaveGuard, AnUnchangedBankGoesWithoutAQuestion) {
    Desktop d;
    ASSERT_NE(d.frame, nullptr);
    d.edit();
    // Undo takes the bank back to its unchanged state, so neither New nor closing has anything to
    // ask about.
    d.frame->onCommand(cmd::EditUndo);
    d.frame->onCommand(cmd::FileNew);
    EXPECT_TRUE(d.closeFrame());
    EXPECT_TRUE(d.world.messages.questions().isEmpty());
}

TEST(SaveGuard, SaveOfANewBankThatIsCancelledKeepsTheProgram) {
    Desktop d;
    ASSERT_NE(d.frame, nullptr);
    d.edit();
    d.world.messages.answerNext(MessageAnswer::Save);
    // Choosing Save and then backing out of the file dialog saves nothing, so the close must be
    // refused or the edit would be lost.
    d.world.fileDialogs.cancel(); // the Save dialog for a bank without a file
    EXPECT_FALSE(d.closeFrame());
    EXPECT_EQ(d.world.messages.questions().at(0).toStdString(), "Save the changes to Untitled?");
}

TEST(RecentFiles, TheFileMenuListsTheLastFourBanksAndOpensThem) {
    Desktop d;
    ASSERT_NE(d.frame, nullptr);
    // Written straight to disk and not through the program, so it is not yet in the recent list.
    const QString other = d.writeOtherBank();
    // Five saves for a list of four: the newest comes first, so it reads e, d, c, b and a.kwk
    // drops out.
    for (const char* name : {"a.kwk", "b.kwk", "c.kwk", "d.kwk", "e.kwk"}) {
        d.world.fileDialogs.answer(d.path(name));
        d.frame->onCommand(cmd::FileSaveAs);
    }
    d.frame->updateCommandStates();
    QStringList shown;
    for (int i = 0; i < Profile::kRecentFiles; ++i) {
        QAction* a = d.frame->actionFor(cmd::FileRecent1 + i);
        ASSERT_NE(a, nullptr) << i;
        ASSERT_TRUE(a->isVisible());
        EXPECT_TRUE(a->isEnabled());
        shown.append(a->text());
    }
    // The ampersand makes the digit the entry's shortcut key in the menu.
    EXPECT_TRUE(shown.at(0).startsWith(QStringLiteral("&1 ")));
    EXPECT_TRUE(shown.at(0).endsWith(QStringLiteral("e.kwk")));
    EXPECT_TRUE(shown.at(3).endsWith(QStringLiteral("b.kwk")));

    // Opened from the list, asking first about the unsaved edit.
    d.profile.addRecentFile(other);
    // The profile was changed behind the frame's back, so the menu has to be refreshed before its
    // first entry means the other bank.
    d.frame->refreshRecentFiles();
    d.edit();
    d.world.messages.answerNext(MessageAnswer::Discard);
    d.frame->onCommand(cmd::FileRecent1);
    EXPECT_EQ(d.view->filePath(), other);
    EXPECT_EQ(d.view->patternList()->count(), 2);
    EXPECT_EQ(d.world.messages.questions().size(), 1);

    // A bank gone from the disk says so and leaves the list.
    const QString gone = d.profile.recentFiles().at(1);
    ASSERT_TRUE(QFile::remove(gone));
    d.frame->onCommand(cmd::FileRecent1 + 1);
    EXPECT_FALSE(d.profile.recentFiles().contains(gone));
    EXPECT_FALSE(d.world.messages.texts().isEmpty());
}

TEST(UndoKeys, CtrlZAndAltBackspaceUndoShiftAltBackspaceRedoesAndCtrlStaysForExtending) {
    Desktop d;
    ASSERT_NE(d.frame, nullptr);
    d.view->trackGrid()->setFocus();
    const Bytes start = d.bank();
    // A single edit, so that one undo is enough to get back to `start`.
    QTest::keyClick(d.view->trackGrid(), Qt::Key_Q); // step 2 of track 1
    drainPosted();
    const Bytes set = d.bank();
    // Without a real change here the comparisons after undo and redo would prove nothing.
    ASSERT_NE(set, start);
    QTest::keyClick(d.view->trackGrid(), Qt::Key_Z, Qt::ControlModifier);
    drainPosted();
    EXPECT_EQ(d.bank(), start) << "Ctrl+Z undoes and edits nothing itself";
    QTest::keyClick(d.view->trackGrid(), Qt::Key_Backspace, Qt::ShiftModifier | Qt::AltModifier);
    drainPosted();
    EXPECT_EQ(d.bank(), set);
    QTest::keyClick(d.view->trackGrid(), Qt::Key_Backspace, Qt::AltModifier);
    drainPosted();
    EXPECT_EQ(d.bank(), start);
    // Ctrl with another step key still extends the note before it.
    QTest::keyClick(d.view->trackGrid(), Qt::Key_1);
    drainPosted();
    // The panel reads Ctrl as held when it handles the key the frame posted it.
    QTest::keyClick(d.view->trackGrid(), Qt::Key_A, Qt::ControlModifier);
    // The modifier of keyClick reaches only the Qt event; the panel asks world.keys. It must be
    // down before drainPosted delivers the posted key and is released after it.
    d.world.keys.setDown(vk::Control, true);
    drainPosted();
    d.world.keys.setDown(vk::Control, false);
    // The track is read directly from the live state, so the lock is held to the end of the test.
    SequencerGuard guard(d.world.lock);
    const Track& t = patternAt(d.view->seqState(), 0)->tracks[0];
    EXPECT_NE(t.steps[0], 0);
    // Equality means step 3 carries the end bit and nothing else: it ends the held note and does
    // not start one of its own.
    EXPECT_EQ(t.steps[2], kStepEndBit) << "the note of step 1 is held through step 3";
}

} // namespace
} // namespace kw
