// "Track Copy": copies a range of steps of one track into a track of the same or another pattern,
// optionally with the track's MIDI settings and name. The copy itself, with its rules for held
// notes, is copyTrack's; the dialog gathers the request and reports a reversed range.
//
// The caller presets the state, the two patterns and the two tracks, and runs the dialog modally;
// it returns OK after a copy and Cancel otherwise. After a copy the dialog reports the changed
// track (trackCopied), so that the grid can show the new steps at once.
//
// Window thread. The sequencer lock is taken to read the names when the dialog opens and for the
// copy itself, never across a message box or the help window.
#pragma once

#include "platform/MidiService.h"
#include "resources/ResourceIds.h"
#include "sequencer/Records.h"
#include "sequencer/SequencerLock.h"
#include "widgets/NumberEdit.h"

#include <QDialog>

class QComboBox;

namespace kw {

class Check3D;
class HelpService;
class KeyState;
class MessageBoxService;
class Option3D;

struct TrackCopyServices {
    MidiService& midi;
    SequencerLock& lock;
    MessageBoxService& messages;
    HelpService& help;
    const KeyState& keys;
};

class CTrackCopyDlg final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kSourcePatternId = ctl::CopySourcePattern;
    static constexpr int kSourceTrackId = ctl::CopySourceTrack;
    static constexpr int kFirstStepId = ctl::CopyFirstStep;
    static constexpr int kLastStepId = ctl::CopyLastStep;
    static constexpr int kDestPatternId = ctl::CopyDestPattern;
    static constexpr int kDestTrackId = ctl::CopyDestTrack;
    static constexpr int kToStepId = ctl::CopyToStep;
    static constexpr int kWrapId = ctl::CopyWrap;
    static constexpr int kTruncateId = ctl::CopyTruncate;
    static constexpr int kCopyNoteDataId = ctl::CopyNoteData;
    static constexpr int kHelpId = ctl::CopyHelp;
    static constexpr int kHelpContext = help::TrackCopy;

    explicit CTrackCopyDlg(const TrackCopyServices& services, QWidget* parent = nullptr);

    void setSequencerState(SequencerState* state) { m_seqState = state; }
    SequencerState* sequencerState() const { return m_seqState; }

    // Preset by the caller; while the dialog is open they follow the four lists.
    int sourcePattern = 0;
    int destPattern = 0;
    int sourceTrack = 0;
    int destTrack = 0;

    CNumberEdit firstStepEdit;
    CNumberEdit lastStepEdit;
    CNumberEdit toStepEdit;

signals:
    // A copy has changed track `track` of pattern `pattern`.
    void trackCopied(int pattern, int track);

public slots:
    // COPY: refuses a reversed range with a message and stays open; otherwise copies and closes.
    void accept() override;
    void showHelp();

protected:
    // Every opening starts again from 1, 32 and 1 and reads the names afresh.
    void showEvent(QShowEvent* event) override;

private:
    void initialise();
    void fillPatternList(QComboBox* list, int selected);
    void fillTrackList(QComboBox* list, int pattern, int selected);
    void sourcePatternChosen(int index);
    void destPatternChosen(int index);
    void updateOverflowButtons();

    TrackCopyServices m_services;
    SequencerState* m_seqState = nullptr;
    QComboBox* m_sourcePatterns = nullptr;
    QComboBox* m_sourceTracks = nullptr;
    QComboBox* m_destPatterns = nullptr;
    QComboBox* m_destTracks = nullptr;
    Option3D* m_wrap = nullptr;
    Option3D* m_truncate = nullptr;
    Check3D* m_copyNoteData = nullptr;
};

} // namespace kw
