/*
 * Edits a working copy of the song as a list of pattern entries and swaps it in at OK. showEvent
 * runs initialise, which copies the pattern names and the song from the state; add, insert and
 * remove then change the song list and not the state. accept collects the entries through
 * editedSong, builds a new song from them and replaces the old one. A row of the pattern list is
 * also the pattern's index, which chosenPattern relies on, so that list must not be sorted or
 * filtered. The state must be set before the dialog is shown.
 */
#include "dialogs/SongEditDlg.h"

#include "callback/Transport.h"
#include "platform/qt/MessageBox.h"
#include "resources/ResourceIds.h"
#include "resources/Strings.h"
#include "resources/Templates.h"
#include "sequencer/SongList.h"
#include "widgets/DialogBuilder.h"

#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <algorithm>
#include <cstring>

namespace kw {

namespace {

// The song entry's pattern index travels with the list entry, not in its text.
constexpr int kPatternRole = Qt::UserRole;

// The length is bounded because a name that fills its whole field may have no terminator.
QString patternName(const Pattern& p) {
    return QString::fromLatin1(p.name, qsizetype(strnlen(p.name, kPatternNameSize)));
}

} // namespace

CSongEditDlg::CSongEditDlg(const SongEditServices& services, QWidget* parent)
    : QDialog(parent), m_services(services) {
    buildDialog(songEditTemplate(), this);
    m_patterns = findControlAs<QListWidget>(this, kPatternListId);
    m_song = findControlAs<QListWidget>(this, kSongListId);
    auto bind = [this](int id, void (CSongEditDlg::*slot)()) {
        if (auto* b = findControlAs<QPushButton>(this, id)) {
            connect(b, &QPushButton::clicked, this, slot);
        }
    };
    bind(kAddId, &CSongEditDlg::add);
    bind(kInsertId, &CSongEditDlg::insert);
    bind(kRemoveId, &CSongEditDlg::remove);
    if (auto* ok = findControlAs<QPushButton>(this, ctl::Ok)) {
        connect(ok, &QPushButton::clicked, this, &CSongEditDlg::accept);
    }
    if (auto* cancel = findControlAs<QPushButton>(this, ctl::Cancel)) {
        connect(cancel, &QPushButton::clicked, this, &CSongEditDlg::reject);
    }
}

void CSongEditDlg::showEvent(QShowEvent* event) {
    // A spontaneous show comes from the window system, for example on a restore; reading the state
    // again then would throw away the edit in progress.
    if (!event->spontaneous()) {
        initialise();
    }
    QDialog::showEvent(event);
}

void CSongEditDlg::initialise() {
    m_patternNames.clear();
    std::vector<int> song;
    if (m_seqState) {
        // Covers the copying alone: the guard ends before the lists are filled from the copies, so
        // the lock is not held during widget work.
        SequencerGuard guard(m_services.lock);
        for (int i = 0; i < m_seqState->patternCount; ++i) {
            const Pattern* p = patternAt(m_seqState, i);
            // A missing pattern still takes a place, with an empty name, so that the names after
            // it keep their index.
            m_patternNames.push_back(p ? patternName(*p) : QString());
        }
        song = songPatterns(m_seqState);
    }
    m_patterns->clear();
    for (const QString& name : m_patternNames) {
        m_patterns->addItem(name);
    }
    m_song->clear();
    for (const int pattern : song) {
        addSongEntry(m_song->count(), pattern);
    }
    m_patterns->clearSelection();
    m_patterns->setCurrentRow(-1);
    m_song->clearSelection();
    // NoUpdate moves the current row without touching the selection. With no row selected, Insert
    // and Remove show a message instead of acting on an entry the user did not pick.
    m_song->setCurrentRow(-1, QItemSelectionModel::NoUpdate);
}

void CSongEditDlg::addSongEntry(int row, int pattern) {
    // An index that has no name still gets a line, a blank one, and carries its number, so OK
    // passes the entry on instead of dropping it.
    const bool known = pattern >= 0 && pattern < static_cast<int>(m_patternNames.size());
    auto* item =
        new QListWidgetItem(known ? m_patternNames[static_cast<std::size_t>(pattern)] : QString());
    item->setData(kPatternRole, pattern);
    m_song->insertItem(row, item);
}

int CSongEditDlg::chosenPattern() const {
    const QList<QListWidgetItem*> selected = m_patterns->selectedItems();
    return selected.isEmpty() ? -1 : m_patterns->row(selected.first());
}

// With 150 entries selected the result holds the first 100, so one Remove takes those and leaves
// the other 50 in the list.
std::vector<int> CSongEditDlg::selectedSongRows() const {
    std::vector<int> rows;
    for (int row = 0; row < m_song->count() && static_cast<int>(rows.size()) < kMaxSelections;
         ++row) {
        if (m_song->item(row)->isSelected()) {
            rows.push_back(row);
        }
    }
    return rows;
}

std::vector<int> CSongEditDlg::editedSong() const {
    std::vector<int> song;
    for (int row = 0; row < m_song->count(); ++row) {
        song.push_back(m_song->item(row)->data(kPatternRole).toInt());
    }
    return song;
}

void CSongEditDlg::add() {
    const int pattern = chosenPattern();
    if (pattern < 0) {
        m_services.messages.show(this, QString::fromLatin1(text::kNothingToAdd));
        return;
    }
    addSongEntry(m_song->count(), pattern);
}

void CSongEditDlg::insert() {
    const int pattern = chosenPattern();
    if (pattern < 0) {
        m_services.messages.show(this, QString::fromLatin1(text::kNothingToInsert));
        return;
    }
    const std::vector<int> rows = selectedSongRows();
    if (rows.empty()) {
        m_services.messages.show(this, QString::fromLatin1(text::kNowhereToInsert));
        return;
    }
    // From the bottom up, so that each insertion leaves the rows above it where they were.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        // The new entry goes above the selected one. With A B C D and rows 1 and 3 selected, X
        // goes in at 3, giving A B C X D, and then at 1, giving A X B C X D; from the top down,
        // the second X would land above C instead of D.
        addSongEntry(*row, pattern);
    }
}

void CSongEditDlg::remove() {
    const std::vector<int> rows = selectedSongRows();
    if (rows.empty()) {
        m_services.messages.show(this, QString::fromLatin1(text::kNothingToRemove));
        return;
    }
    // From the bottom up, as each removal shifts the rows below it. With A B C D and rows 1 and 3,
    // D goes first and then B, leaving A C; from the top down, row 3 would no longer exist after
    // the first removal and D would stay.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        delete m_song->takeItem(*row);
    }
}

void CSongEditDlg::accept() {
    if (!m_seqState) {
        QDialog::accept();
        return;
    }
    // The new song is made in full before the old one goes, so running out of memory loses
    // nothing: the state keeps its song and the dialog keeps the edit.
    const std::vector<int> song = editedSong();
    const SongBuild build = buildSong(song);
    if (!build.complete) {
        // The entries made before the failure are not in the state yet, so they have to be
        // released here.
        releaseSong(build.head);
        m_services.messages.show(this, QString::fromLatin1(text::kAllocation));
        return;
    }
    // The swap re-points songCursor into the new song under the lock, so a playing song goes on
    // and the engine never follows an entry released here.
    SongEntry* old = replaceSong(m_services.lock, m_seqState, build.head);
    releaseSong(old);
    QDialog::accept();
}

} // namespace kw
