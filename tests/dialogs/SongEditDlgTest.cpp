/*
 * Tests the song editor against a real sequencer state, whose song is a linked list of entries
 * standing for patterns by index. The dialog edits a list of its own: opening loads it from the
 * state, add, insert and remove change that list, accept replaces the state's song with it, and
 * reject drops it. The checks therefore look at editedSong during an edit, and at songPatterns,
 * the block pointers and songCursor afterwards. A test sets its song first, then opens the dialog
 * and selects rows, because opening starts with nothing selected. One test adds a second thread
 * that follows the cursor under the shared lock while songs are replaced.
 */
#include "dialogs/SongEditDlg.h"

#include "platform/VirtualMidi.h"
#include "platform/qt/MessageBox.h"
#include "sequencer/SequencerState.h"
#include "sequencer/SongList.h"
#include "support/RecordingMessageBoxService.h"
#include "widgets/DialogBuilder.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace kw {
namespace {

// Record fields are packed and may be unaligned: the checks take copies, never references.
template <typename T> T valueOf(T v) {
    return v;
}

using Indices = std::vector<int>;

enum class Action { Add, Insert, Remove };

struct SongEditDlgTest : ::testing::Test {
    // The order of the members matters: the backend is built on the clock, and the service on
    // both, so each has to exist before the next one and outlive it.
    ManualClock clock;
    VirtualMidiBackend backend{clock, 0, 0};
    MidiService midi{backend, clock};
    SequencerLock lock;
    RecordingMessageBoxService messages;
    SequencerState* state = nullptr;
    CSongEditDlg* dialog = nullptr;
    QListWidget* patterns = nullptr;
    QListWidget* song = nullptr;

    // Patterns 0..5: "Pattern 1", "B", "C", "D", "X", and "B" again.
    void SetUp() override {
        // A new state already holds "Pattern 1", so the five names added below give six patterns.
        // The name "B" comes twice, at indices 1 and 5, for the test that tells equal names apart.
        state = CreateSequencerState();
        ASSERT_NE(state, nullptr);
        for (const char* name : {"B", "C", "D", "X", "B"}) {
            ASSERT_EQ(AddPattern(state, name), 1);
        }
        dialog = new CSongEditDlg({lock, messages});
        dialog->setSequencerState(state);
        patterns = findControlAs<QListWidget>(dialog, CSongEditDlg::kPatternListId);
        song = findControlAs<QListWidget>(dialog, CSongEditDlg::kSongListId);
        ASSERT_NE(patterns, nullptr);
        ASSERT_NE(song, nullptr);
    }
    void TearDown() override {
        // The failure plan is global. A test that stops early at a failed ASSERT would otherwise
        // leave it in force for the tests after it.
        clearGlobalFailurePlan();
        // The dialog was given the state's pointer, so it goes before the state is freed.
        delete dialog;
        FreeSequencerState(midi, state);
    }

    void setSong(const Indices& indices) {
        // The new chain is built before the old one is released, so a build that fails leaves the
        // state's song as it was. A failed ASSERT here returns from this helper, not from the test
        // that called it.
        const SongBuild build = buildSong(indices);
        ASSERT_TRUE(build.complete);
        releaseSong(songEntry(state->songHead));
        state->songHead = farOf(build.head);
        // The old cursor may name an entry that has just been released, so it is moved to the new
        // head.
        state->songCursor = state->songHead;
    }
    // Entries of the state's song as block pointers, to see that they are the very same ones.
    std::vector<FarPtr> songBlocks() const {
        std::vector<FarPtr> out;
        for (FarPtr p = state->songHead; p != kNullFar; p = songEntry(p)->next) {
            out.push_back(p);
        }
        return out;
    }
    void open() {
        dialog->show();
        ASSERT_TRUE(dialog->isVisible());
    }
    void run(Action action) {
        switch (action) {
        case Action::Add:
            dialog->add();
            break;
        case Action::Insert:
            dialog->insert();
            break;
        case Action::Remove:
            dialog->remove();
            break;
        }
    }
    void choosePattern(int row) { patterns->setCurrentRow(row); }
    void selectSongRows(const Indices& rows) {
        for (const int row : rows) {
            // This adds to the selection and does not clear what is selected already. After an
            // insert the earlier entries are still selected, so a following remove takes them too.
            song->item(row)->setSelected(true);
        }
    }
    Indices selectedSongRows() const {
        Indices rows;
        for (int row = 0; row < song->count(); ++row) {
            if (song->item(row)->isSelected()) {
                rows.push_back(row);
            }
        }
        return rows;
    }
    QStringList songTexts() const {
        QStringList texts;
        for (int row = 0; row < song->count(); ++row) {
            texts.append(song->item(row)->text());
        }
        return texts;
    }
    // songCursor names an entry of the state's song, or is null for an empty song.
    void expectCursorValid() const {
        const std::vector<FarPtr> blocks = songBlocks();
        if (blocks.empty()) {
            EXPECT_EQ(valueOf(state->songCursor), kNullFar);
            return;
        }
        // A null cursor also passes while the song has entries; the player thread below treats
        // null as a start from the head. Any other value has to be one of the blocks reached from
        // songHead.
        if (state->songCursor != kNullFar) {
            EXPECT_NE(std::find(blocks.begin(), blocks.end(), valueOf(state->songCursor)),
                      blocks.end())
                << "songCursor names an entry that is not in the song";
        }
    }
};

TEST_F(SongEditDlgTest, OpensWithAllPatternsAndTheSongAndNothingSelected) {
    setSong({2, 0, 2});
    open();
    ASSERT_EQ(patterns->count(), 6);
    const QStringList names = {"Pattern 1", "B", "C", "D", "X", "B"};
    for (int i = 0; i < patterns->count(); ++i) {
        EXPECT_EQ(patterns->item(i)->text(), names[i]);
    }
    // Indices 2, 0 and 2 show as "C", "Pattern 1" and "C": the list shows names, while editedSong
    // gives back the indices behind them.
    EXPECT_EQ(songTexts(), (QStringList{"C", "Pattern 1", "C"}));
    EXPECT_EQ(dialog->editedSong(), (Indices{2, 0, 2}));
    EXPECT_TRUE(patterns->selectedItems().isEmpty());
    EXPECT_TRUE(song->selectedItems().isEmpty());
    EXPECT_EQ(dialog->windowTitle(), "Song Edit");
}

TEST_F(SongEditDlgTest, AnEmptySongOpensEmptyAndStaysEmptyOnOk) {
    open();
    EXPECT_EQ(song->count(), 0);
    // Accepting an empty list has to leave both head and cursor null, not an entry without a
    // pattern.
    dialog->accept();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(valueOf(state->songHead), kNullFar);
    EXPECT_EQ(valueOf(state->songCursor), kNullFar);
}

TEST_F(SongEditDlgTest, AddAppendsTheChosenPatternAtTheBottom) {
    setSong({1});
    open();
    choosePattern(3);
    // The chosen pattern stays current after an add, so the second call appends the same pattern
    // again: 1, then 1 3, then 1 3 3.
    dialog->add();
    dialog->add();
    EXPECT_EQ(dialog->editedSong(), (Indices{1, 3, 3}));
    EXPECT_EQ(songTexts(), (QStringList{"B", "D", "D"}));
    EXPECT_TRUE(messages.texts().isEmpty());
}

struct RefusalCase {
    const char* what;
    int pattern; // chosen pattern row, -1 none
    Indices selected;
    Action action;
    const char* message;
};

const RefusalCase kRefusals[] = {
    {"Add without a pattern", -1, {1}, Action::Add, "There are no patterns selected to be added!"},
    // The pattern is checked before the song entries.
    {"Insert without a pattern",
     -1,
     {},
     Action::Insert,
     "There are no patterns selected to be inserted!"},
    {"Insert without a pattern but with entries",
     -1,
     {0},
     Action::Insert,
     "There are no patterns selected to be inserted!"},
    {"Insert without an entry",
     2,
     {},
     Action::Insert,
     "There are no patterns selected to insert in front of! (?)"},
    {"Remove without an entry",
     2,
     {},
     Action::Remove,
     "There are no patterns selected for removal!"},
};

TEST_F(SongEditDlgTest, EachRefusalSaysWhyAndChangesNothing) {
    setSong({1, 2, 3});
    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.what);
        // Each case opens the dialog anew, which reloads 1, 2, 3 and clears the selections. The
        // cases with pattern -1 depend on that, as they choose nothing themselves.
        open();
        if (c.pattern >= 0) {
            choosePattern(c.pattern);
        }
        selectSongRows(c.selected);
        run(c.action);
        // Taking the messages also empties the recorder, so the next case sees just its own
        // refusal.
        EXPECT_EQ(messages.take(), QStringList{QString::fromLatin1(c.message)});
        EXPECT_EQ(dialog->editedSong(), (Indices{1, 2, 3}));
        EXPECT_TRUE(dialog->isVisible());
        dialog->reject();
    }
}

struct EditCase {
    const char* what;
    Indices song;
    Indices selected;
    Action action;
    Indices expected;
    // Song rows still selected after the action. An insert keeps the old entries selected at their
    // new rows, not the entries it added; a remove leaves nothing selected.
    Indices selectedAfter;
};

// The inserted pattern is 4 throughout. In the first case, entry 1 gets a 4 in front of it and
// moves to row 2; entry 3 has two new entries before it and moves to row 5. Row numbers therefore
// refer to the list as it was before the action, and an insert that used them unshifted from the
// top would put the second 4 in the wrong place.
const EditCase kEdits[] = {
    {"Insert in front of entries 1 and 3",
     {0, 1, 2, 3},
     {1, 3},
     Action::Insert,
     {0, 4, 1, 2, 4, 3},
     {2, 5}},
    {"Insert in front of the first entry", {1, 2}, {0}, Action::Insert, {4, 1, 2}, {1}},
    {"Insert in front of every entry",
     {1, 2, 3},
     {0, 1, 2},
     Action::Insert,
     {4, 1, 4, 2, 4, 3},
     {1, 3, 5}},
    {"Insert in front of the last entry", {1, 2, 3}, {2}, Action::Insert, {1, 2, 4, 3}, {3}},
    {"Remove entries 1, 2 and 4", {0, 1, 2, 3, 4}, {1, 2, 4}, Action::Remove, {0, 3}, {}},
    {"Remove the first and the last", {0, 1, 2}, {0, 2}, Action::Remove, {1}, {}},
    {"Remove every entry", {3, 3, 3}, {0, 1, 2}, Action::Remove, {}, {}},
};

TEST_F(SongEditDlgTest, InsertAndRemoveWorkOnEverySelectedEntry) {
    for (const EditCase& c : kEdits) {
        SCOPED_TRACE(c.what);
        setSong(c.song);
        open();
        choosePattern(4); // "X"
        selectSongRows(c.selected);
        run(c.action);
        EXPECT_EQ(dialog->editedSong(), c.expected);
        EXPECT_EQ(selectedSongRows(), c.selectedAfter);
        EXPECT_TRUE(messages.texts().isEmpty());
        // Rejecting drops the edit, and setSong replaces the state's song in the next round, so no
        // case builds on the one before.
        dialog->reject();
    }
}

TEST_F(SongEditDlgTest, OnlyTheFirstHundredSelectedEntriesTakePart) {
    // 105 entries are five more than the limit of 100. Insert gives 100 pairs of 1 and 0 followed
    // by five untouched zeros, 205 entries in all; Remove leaves just those five zeros. That is
    // why both share the tail appended below.
    const Indices zeros(105, 0);
    for (const Action action : {Action::Insert, Action::Remove}) {
        const bool inserting = action == Action::Insert;
        SCOPED_TRACE(inserting ? "Insert" : "Remove");
        setSong(zeros);
        open();
        choosePattern(1);
        song->selectAll();
        run(action);
        Indices expected;
        if (inserting) {
            for (int i = 0; i < 100; ++i) {
                expected.insert(expected.end(), {1, 0});
            }
        }
        expected.insert(expected.end(), 5, 0);
        EXPECT_EQ(dialog->editedSong(), expected);
        dialog->reject();
    }
}

TEST_F(SongEditDlgTest, OkReplacesTheSongWithTheEditedList) {
    setSong({1, 2});
    open();
    choosePattern(3);
    dialog->add();
    // The list is now 1, 2, 3. Removing row 0 leaves 2, 3, so the result shows both an append and
    // a removal reaching the state.
    selectSongRows({0});
    dialog->remove();
    dialog->accept();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(songPatterns(state), (Indices{2, 3}));
    expectCursorValid();
}

TEST_F(SongEditDlgTest, PatternsOfTheSameNameAreToldApartByIndex) {
    setSong({5});
    open();
    EXPECT_EQ(dialog->editedSong(), (Indices{5})) << "the second \"B\", not the first";
    // Rows 5 and 1 both read "B", so the texts cannot show which one was added. A lookup by name
    // would turn 5, 5, 1 into 1, 1, 1, which the last check would catch.
    choosePattern(5);
    dialog->add();
    choosePattern(1);
    dialog->add();
    EXPECT_EQ(songTexts(), (QStringList{"B", "B", "B"}));
    dialog->accept();
    EXPECT_EQ(songPatterns(state), (Indices{5, 5, 1}));
}

TEST_F(SongEditDlgTest, CancelAfterEditsLeavesTheSongExactlyAsItWas) {
    setSong({1, 2, 3});
    // The cursor is put on the second entry, so that a reset to the head would be noticed.
    state->songCursor = songEntry(state->songHead)->next;
    const std::vector<FarPtr> before = songBlocks();
    const FarPtr cursor = state->songCursor;
    // Counted once the song stands and before the dialog opens, so a block left over from the
    // cancelled edit would show as a difference.
    const int blocks = globalBlockCount();

    open();
    choosePattern(4);
    dialog->add();
    selectSongRows({0, 2});
    dialog->insert();
    // The insert left rows 1 and 4 selected, so this selects nothing new and the remove takes
    // both. The exact edit does not matter here, as long as the list differs from the state's
    // song.
    selectSongRows({1});
    dialog->remove();
    dialog->reject();

    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(songBlocks(), before) << "the very same entries";
    EXPECT_EQ(songPatterns(state), (Indices{1, 2, 3}));
    EXPECT_EQ(valueOf(state->songCursor), cursor);
    EXPECT_EQ(globalBlockCount(), blocks);

    open();
    EXPECT_EQ(dialog->editedSong(), (Indices{1, 2, 3})) << "nothing of the cancelled edit stays";
}

TEST_F(SongEditDlgTest, RunningOutOfMemoryAtOkKeepsTheSongAndTheEdit) {
    setSong({1, 2});
    const std::vector<FarPtr> before = songBlocks();
    const int blocks = globalBlockCount();
    open();
    choosePattern(3);
    dialog->add();
    dialog->add();
    // The edited list is 1, 2, 3, 3. Two allocations succeed before the failure, so there is a
    // partly built chain to give back.
    setGlobalFailurePlan({.allocSkip = 2}); // the third of four new entries fails
    dialog->accept();
    clearGlobalFailurePlan();

    EXPECT_EQ(messages.take(), QStringList{"Error allocating Data"});
    EXPECT_TRUE(dialog->isVisible());
    // The old chain must still be in place, block for block: it may be released only once the new
    // one is complete.
    EXPECT_EQ(songBlocks(), before);
    EXPECT_EQ(globalBlockCount(), blocks) << "the entries made are released again";
    EXPECT_EQ(dialog->editedSong(), (Indices{1, 2, 3, 3}));

    dialog->accept(); // memory is back: the same edit goes through
    EXPECT_EQ(songPatterns(state), (Indices{1, 2, 3, 3}));
}

// While a song plays, the engine follows songCursor and next under the lock; OK may replace the
// song at any moment and the engine must never meet an entry that is gone.
TEST_F(SongEditDlgTest, OkWhileASongPlaysNeverLeavesTheEngineOnAReleasedEntry) {
    setSong({0, 1, 2});
    std::atomic<bool> done{false};
    std::atomic<int> moves{0};
    std::atomic<int> lost{0};
    std::thread player([&] {
        while (!done.load()) {
            // The yield comes before the lock is taken, so the dialog's thread gets a chance to
            // take it between two steps.
            std::this_thread::yield();
            // The guard covers reading the cursor, following next and storing the result. If it
            // were let go in between, OK could release the entry just read. It ends with each pass
            // of the loop, also on continue.
            SequencerGuard guard(lock);
            const SongEntry* cursor = songEntry(state->songCursor);
            // A cursor that is not null but resolves to no entry names a released block. It is
            // counted, and the cursor goes back to the head so that the thread can carry on.
            if (state->songCursor != kNullFar && !cursor) {
                ++lost;
                state->songCursor = state->songHead;
                continue;
            }
            const SongEntry* next = cursor ? songEntry(cursor->next) : nullptr;
            // At the last entry the player returns to the head. With an empty song the head is
            // null, so the cursor becomes null and a later song is picked up from its start.
            state->songCursor = next ? farOf(next) : state->songHead;
            ++moves;
        }
    });
    // Waiting for the first move makes sure the player is running before songs are replaced;
    // otherwise the rounds could finish before it starts.
    while (moves.load() == 0) {
        std::this_thread::yield();
    }
    // The empty list and the changing lengths make the cursor's old entry disappear in different
    // ways. The last list is the one the final check expects after 40 rounds of five.
    const Indices songs[] = {{4, 3}, {0, 1, 2, 3, 4}, {}, {2}, {1, 1, 1, 1, 1, 1}};
    for (int round = 0; round < 40; ++round) {
        for (const Indices& next : songs) {
            open();
            song->selectAll();
            // After the round with the empty list there is nothing to select, and a remove would
            // be refused with a message.
            if (song->count() > 0) {
                dialog->remove();
            }
            for (const int p : next) {
                choosePattern(p);
                dialog->add();
            }
            dialog->accept();
        }
    }
    done = true;
    // The checks below read the state without the lock, so the player has to be finished first.
    player.join();
    EXPECT_EQ(lost.load(), 0);
    EXPECT_EQ(songPatterns(state), (Indices{1, 1, 1, 1, 1, 1}));
    expectCursorValid();
}

TEST_F(SongEditDlgTest, RunsModallyAndComposesWithTheButtons) {
    setSong({1});
    // exec does not return until the dialog closes, so the clicks are queued beforehand and run
    // inside its event loop.
    QTimer::singleShot(0, [this] {
        QWidget* modal = QApplication::activeModalWidget();
        EXPECT_EQ(modal, dialog);
        // If something else is modal, the dialog is rejected so that exec returns and the test
        // fails instead of hanging.
        if (modal != dialog) {
            dialog->reject();
            return;
        }
        choosePattern(2);
        QTest::mouseClick(findControlAs<QPushButton>(modal, CSongEditDlg::kAddId), Qt::LeftButton);
        // Add has made 1, 2. Inserting pattern 2 in front of row 0 gives 2, 1, 2, which the button
        // with id 1 then accepts.
        selectSongRows({0});
        QTest::mouseClick(findControlAs<QPushButton>(modal, CSongEditDlg::kInsertId),
                          Qt::LeftButton);
        QTest::mouseClick(findControlAs<QPushButton>(modal, 1), Qt::LeftButton);
    });
    EXPECT_EQ(dialog->exec(), QDialog::Accepted);
    EXPECT_EQ(songPatterns(state), (Indices{2, 1, 2}));
}

} // namespace
} // namespace kw
