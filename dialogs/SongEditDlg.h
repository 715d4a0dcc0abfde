// "Song Edit": composes the song from the existing patterns. The song being edited lives only in
// the dialog's song list until OK, each entry naming its pattern by index (two patterns may share
// a name); OK replaces the state's song with it, Cancel leaves the song exactly as it was.
//
// The caller sets the state and runs the dialog modally. Window thread. The sequencer lock is
// taken only to read the patterns and the song when the dialog opens and for the swap at OK, never
// across a message box.
#pragma once

#include "resources/ResourceIds.h"
#include "sequencer/Records.h"
#include "sequencer/SequencerLock.h"

#include <QDialog>
#include <vector>

class QListWidget;

namespace kw {

class MessageBoxService;

struct SongEditServices {
    SequencerLock& lock;
    MessageBoxService& messages;
};

class CSongEditDlg final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPatternListId = ctl::SongPatterns;
    static constexpr int kSongListId = ctl::SongEntries;
    static constexpr int kAddId = ctl::SongAdd;
    static constexpr int kInsertId = ctl::SongInsert;
    static constexpr int kRemoveId = ctl::SongRemove;
    // Insert and Remove work on at most this many selected song entries, the first from the top.
    static constexpr int kMaxSelections = 100;

    explicit CSongEditDlg(const SongEditServices& services, QWidget* parent = nullptr);

    void setSequencerState(SequencerState* state) { m_seqState = state; }
    SequencerState* sequencerState() const { return m_seqState; }

    // The pattern indices of the song as the dialog's list holds it, top to bottom.
    std::vector<int> editedSong() const;

public slots:
    void add();
    void insert();
    void remove();
    // Replaces the state's song with the edited one and closes; if the entries cannot be made,
    // says so and stays open with the song unchanged.
    void accept() override;

protected:
    // Every opening reads the patterns and the song afresh, so nothing of a cancelled edit stays.
    void showEvent(QShowEvent* event) override;

private:
    void initialise();
    // The pattern chosen in the pattern list, or -1.
    int chosenPattern() const;
    // Rows of the selected song entries, ascending, at most kMaxSelections.
    std::vector<int> selectedSongRows() const;
    void addSongEntry(int row, int pattern);

    SongEditServices m_services;
    SequencerState* m_seqState = nullptr;
    QListWidget* m_patterns = nullptr;
    QListWidget* m_song = nullptr;
    // Pattern names as the dialog was opened with them, by index.
    std::vector<QString> m_patternNames;
};

} // namespace kw
