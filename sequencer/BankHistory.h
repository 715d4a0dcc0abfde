// Undo and redo of the bank, and whether it has changed since it was last saved or opened.
//
// Modified means that the bank's contents differ from those last saved or opened (or those of the
// new bank), however they came to differ: an edit undone, or an edit made back by hand, leaves the
// bank unmodified again.
//
// The history keeps an image of the bank's contents as they stood at the last commit. Whoever
// edits the records calls commit() once an edit is done; commit compares the records with the
// image and records whatever differs as one step: the patterns, the state's values and the song,
// each as it was before and after. Comparing instead of having every edit announce itself means
// that no edit slips past: a change is recorded at the next commit, whichever code made it.
//
// What counts as the bank's contents:
//   - every pattern (name, parameters, tracks: port, message, group, steps, name), and how many
//     there are;
//   - the state's values the user edits: tempo, default velocity, mute and solo;
//   - the song.
// The run-time words (handles, `sounding`, the transport) are never compared nor restored. The
// step-entry position is restored with a step that moved it, but moving it alone is no edit. The
// device choices, the clock options, the controller port and the play mode are saved in the bank
// too: they count for the modified mark, but they are not undone, because undoing them would
// mean opening and closing devices behind the user's back.
//
// Repeated adjustments of one value (the tempo, the default velocity, a loop count, one track's
// port, channel or note, its group, or the velocity of one sounding step) merge into one step
// until seal() is called or anything else is edited, so that typing "100" into a field or turning
// the wheel is undone at once.
//
// Window thread, with the sequencer lock held for every call that takes a state.
#pragma once

#include "platform/MidiService.h"
#include "sequencer/Records.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kw {

// What undo or redo did, for the window to redraw.
struct HistoryRestore {
    enum class Status {
        Done,
        Nothing,        // no step to undo or redo
        PatternPlaying, // the step would remove the pattern that plays: stop first
        OutOfMemory,    // a pattern or song entry could not be made again; the step stays
    };
    Status status = Status::Nothing;
    bool values = false;       // tempo, default velocity, mute or solo changed
    bool patternCount = false; // patterns were added or removed
    bool song = false;
    bool stepCursor = false;
    std::vector<int> patterns; // indices of the patterns rewritten (or added)
    bool done() const { return status == Status::Done; }
};

class BankHistory {
public:
    struct Limits {
        std::size_t maxSteps = 500;
        std::size_t maxBytes = std::size_t{32} << 20; // the oldest steps go first beyond this
    };

    BankHistory();
    explicit BankHistory(Limits limits);
    ~BankHistory();
    BankHistory(const BankHistory&) = delete;
    BankHistory& operator=(const BankHistory&) = delete;

    // Forgets every step and takes the bank as it is now as the saved one (a new or opened bank).
    void reset(const SequencerState& state);
    // Records what changed since the last commit. True when anything the document shows changed:
    // a step was recorded or merged, or a setting changed.
    bool commit(const SequencerState& state);
    // The next change starts a step of its own, even if it adjusts the same value again.
    void seal();

    bool canUndo() const { return !m_undo.empty(); }
    bool canRedo() const { return !m_redo.empty(); }
    // Commit first: a change not yet committed is not undone by these. A note that a restored
    // track could leave hanging is released first.
    HistoryRestore undo(MidiService& midi, SequencerState* state);
    HistoryRestore redo(MidiService& midi, SequencerState* state);

    // The bank as it is now has been written to its file.
    void markSaved();
    bool isModified() const;

    std::size_t undoCount() const { return m_undo.size(); }
    std::size_t redoCount() const { return m_redo.size(); }
    std::size_t bytes() const { return m_bytes; }

    struct Image;
    struct Step;

private:
    HistoryRestore restore(MidiService& midi, SequencerState* state, Step& step, bool forward);
    void push(std::unique_ptr<Step> step);

    Limits m_limits;
    std::unique_ptr<Image> m_image; // the records as of the last commit
    std::unique_ptr<Image> m_saved; // the records as last saved or opened
    std::vector<std::unique_ptr<Step>> m_undo;
    std::vector<std::unique_ptr<Step>> m_redo;
    std::size_t m_bytes = 0;
    bool m_sealed = true;
};

} // namespace kw
