// The main panel: the application's only view, a form built from template 102 that fills the main
// frame. It owns the sequencer state from its creation to its destruction, holds the transport,
// pattern and parameter controls, the step lamps and the track grid, owns the editing dialogs,
// takes the keys the frame forwards, and is the window the playback engine posts to.
//
// One class over several files, along its seams: the layout and the controls (ZelbView.cpp), the
// transport (ZelbViewTransport.cpp), received MIDI and recording (ZelbViewMidiInput.cpp, with the
// recording rules in NoteRecording.h), the keys and the Track menu (ZelbViewKeys.cpp), the
// Patterns menu (ZelbViewPatterns.cpp) and the File menu (ZelbViewFiles.cpp).
//
// Window thread only. The sequencer lock is taken in short sections around reads and writes of
// the shared records, and never while a control is written (its change handler may need the lock)
// nor across a dialog or a message box.
#pragma once

#include "callback/EngineContext.h"
#include "callback/JackTransportSync.h"
#include "dialogs/EditValueDlg.h"
#include "dialogs/MidiSetupDlg.h"
#include "dialogs/PatternNameDlg.h"
#include "dialogs/SongEditDlg.h"
#include "dialogs/TrackCopyDlg.h"
#include "files/BankFile.h"
#include "platform/qt/FileDialogService.h"
#include "sequencer/BankHistory.h"
#include "sequencer/DeviceSetup.h"
#include "synth/SynthSettings.h"
#include "widgets/PanelNumberEdit.h"

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace kw {

class CStepIndicator;
class CTrackGrid;
class Check3D;
class HelpService;
class KeyState;
class MessageBoxService;
class Option3D;
struct EditServices;
class WindowRegistry;
struct DialogTemplate;

// What the panel is wired to. All references must outlive the panel.
struct PanelServices {
    MidiService& midi;
    TimerService& timer;
    WindowRegistry& windows;
    KeyState& keys;
    MessageBoxService& messages;
    HelpService& help;
    SequencerLock& lock;
    EngineContext& engine; // the panel puts its state in here
    // The form; null for template 102.
    const DialogTemplate* form = nullptr;
    // Told whenever the device set-up has rebuilt the port tables.
    std::function<void(const SequencerState&)> portsChanged;
    // The open and save dialogs; null for the toolkit's own.
    FileDialogService* fileDialogs = nullptr;
    // How the built-in synth sounds in File > Export Audio (the profile's synth settings); null
    // for the defaults.
    std::function<SynthSettings()> synthSettings = nullptr;
    // The built-in synth's settings, for the set-up dialog.
    SynthSettingsAccess synth = {};
    // The sync options the profile keeps, and who keeps new ones; the panel applies them to the
    // engine at start-up and after each OK of the device set-up.
    std::function<SyncSettings()> sync = {};
    std::function<void(const SyncSettings&)> syncChanged = {};
};

class CZelbView final : public QWidget {
    Q_OBJECT
public:
    explicit CZelbView(const PanelServices& services, QWidget* parent = nullptr);
    ~CZelbView() override;

    // Window creation: builds the form, requests the 1 ms timer resolution and creates the state.
    // False when the panel cannot work (the user has been told why).
    bool Create();
    // Places the frame, creates the lamps and the grid, attaches the fields, and copies the state
    // into the controls. Once this has run the engine may post to the panel.
    void OnInitialUpdate();

    void RefreshAll();
    void RefreshPatternControls();
    void ShowPattern(int index);
    void FillPatternLists();

    void StartPlayback();
    void StopPlayback();
    void Panic();

    // Menu commands the panel handles; the frame enables only these.
    bool handlesCommand(int command) const;
    void onCommand(int command);

    // The members the bank file code reads and writes.
    SequencerState* seqState() const { return m_seqState; }
    Pattern* shownPattern() const { return m_shownPattern; }
    int shownIndex() const { return m_shownIndex; }
    const QString& filePath() const { return m_filePath; }
    void setFilePath(const QString& path) { m_filePath = path; }

    // The File menu. OpenBankFile opens `path` as Open does after its dialog (the program's
    // command line uses it at start-up); false when the bank was not replaced. SaveBank and
    // SaveBankAs are true when the bank was written to a bank file; a MIDI file is only ever an
    // export (ExportMidiFile, or a save under a ".mid" name), which leaves the current bank file
    // and the modified mark as they are.
    void OpenBank();
    bool SaveBank();
    bool SaveBankAs();
    bool OpenBankFile(const QString& path);
    // Help > Examples: opens the example bank `path` as Open does, then forgets its path, so that
    // Save asks where to keep the user's own version rather than writing over the example. An
    // empty path is an example this installation does not have: the user is told so.
    bool OpenExampleBank(const QString& title, const QString& path);
    void ExportMidiFile();
    // A new bank, as the panel starts with; false when it could not be made (the user is told).
    bool NewBank();

    // The document (ZelbViewDocument.cpp): every edit of the bank is recorded once it is done, so
    // that it can be undone, and the bank knows whether it changed since it was opened or saved.
    // commitEdits records what changed since its last call; sealEdits makes the next adjustment
    // of the same value a step of its own (a field that was left, a finished entry).
    void commitEdits();
    void sealEdits();
    bool isModified();
    bool isPlaying() const;
    // For a save made by someone other than the File menu (the session manager): the bank as it
    // is to be written, with the edits so far committed in the same moment, and, once the file is
    // written, the saved mark and the recent-file list.
    BankSnapshot snapshotForSaving();
    void bankSaved(const QString& path);
    bool canUndo() const { return m_history.canUndo(); }
    bool canRedo() const { return m_history.canRedo(); }
    void Undo();
    void Redo();
    // File > Export Audio...: asks for a WAV file and renders into it what Start would play,
    // through the built-in synth, behind a progress dialog that can cancel it
    // (ZelbViewExport.cpp).
    void ExportAudio();

    int stripTop() const { return m_stripTop; }
    int updating() const { return m_updating; }
    int recordNotes() const { return m_recordNotes; }
    WindowHandle windowHandle16() const { return m_handle; }

    CPanelNumberEdit& bpmField() { return m_bpmField; }
    CPanelNumberEdit& velocityField() { return m_velocityField; }
    CPanelNumberEdit& loopField() { return m_loopField; }
    QComboBox* patternList() const { return m_patternList; }
    QComboBox* chainList() const { return m_chainList; }
    QComboBox* timingList() const { return m_timingList; }
    Check3D* alwaysDisplayBox() const { return m_alwaysDisplayBox; }
    Check3D* recordNotesBox() const { return m_recordNotesBox; }
    CStepIndicator* stepIndicator() const { return m_stepIndicator.get(); }
    CTrackGrid* trackGrid() const { return m_trackGrid.get(); }
    CSongEditDlg& songDialog() { return m_songDialog; }
    CMidiSetupDlg& midiSetupDialog() { return m_midiSetupDialog; }
    CTrackCopyDlg& trackCopyDialog() { return m_trackCopyDialog; }
    CEditValueDlg& valueDialog() { return m_valueDialog; }
    CPatternNameDlg& nameDialog() { return m_nameDialog; }

signals:
    // A key the frame forwarded (WM_USER+50), in virtual-key codes, after the panel acted on it.
    void keyForwarded(int virtualKey);
    // The display followed the engine (WM_TIMER).
    void displayRefreshed();
    // A bank file was opened or saved under this path (for the recent-file list).
    void bankFileUsed(const QString& path);
    // The modified mark, the current file or what can be undone may have changed.
    void documentChanged();

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct PanelCommand {
        int command;
        void (CZelbView::*run)();
    };
    static std::span<const PanelCommand> commands();
    static QString patternName(const Pattern* pattern);

    // The layout and the controls (ZelbView.cpp).
    void bindControls();
    void placeFrame();
    void makeLampsAndGrid();
    void connectHandlers();
    // The grid grows and shrinks with the window (ZelbView.cpp).
    int gridRows() const;
    void layoutGrid();
    void destroyWindow();
    // Lets the engine and the grid go of the state, then frees it with its devices.
    void releaseState();
    // Opening a bank, in steps: the freshly read state takes the old one's place; the options and
    // lists show the mode it was saved in; the devices it names that failed are told.
    void adoptOpenedState(SequencerState* fresh, int* playMode, bool* hasSong);
    void showOpenedMode(int playMode, bool hasSong);
    void reportBankDeviceFailures(const DeviceFailures& failures);
    // Opens a new bank's devices: its port 1, the built-in synth. Where the synth cannot sound
    // the bank is left with no output, quietly, and the reason is kept for Start to tell.
    void openNewBankDevices(SequencerState* state);
    void showMessage(const char* text);

    void onForwardedKey(int virtualKey);
    void onValueEntry(int controlId);
    void onVelocityChange();
    void onLoopChange();
    void onSendMidiStart();
    void onRecordNotes();
    void onPatternChosen(int index);
    void onChainChosen(int index);
    void onTimingChosen(int index);
    void runMidiSetup();
    // Puts sync options into effect; with `keep`, also has them kept in the profile.
    void applySync(const SyncSettings& settings, bool keep);
    // Follows, leads or lets go of the JACK transport as `choice` says.
    void applyJackTransport(JackTransportChoice choice);
    // The transport's thread started or stopped playback (wm::TransportSync).
    void onTransportSync(JackTransportSync::Change change);
    void runSongEditor();
    void runTrackCopy();

    // The transport (ZelbViewTransport.cpp).
    void onTimerRefresh();
    // The Link session's tempo and transport changed (posted by its news poster).
    void onLinkTempo(double bpm);
    void onLinkPlaying(bool playing);
    void onTempoChange();
    void onPatternMode();
    void onSongMode();
    void onFollowOption();
    void setPlayingControls(bool playing, bool following);

    // Received MIDI (WM_USER+100..102) and recording (ZelbViewMidiInput.cpp).
    void onMidiEvents();
    int recordReceivedNotes(const std::vector<RingEntry>& notes, int velocity, int learnPort);
    void learnReceivedNote(int track, std::uint32_t key, int learnPort, int stepCursor);
    void onControllerChange(int number, int value);
    void onControllerNote(int note, int velocity);

    // The File menu (ZelbViewFiles.cpp).
    void newBankCommand() { NewBank(); }
    void saveCommand() { SaveBank(); }
    void saveAsCommand() { SaveBankAs(); }
    bool WriteMidiFile(const QString& path);
    bool exportInsteadOfSave(const QString& path);
    bool writeCurrentFile();
    void restoreHistory(bool undo);
    void resetHistory();
    FileDialogService& fileDialogs();
    QtFileDialogService m_qtFileDialogs;

    // Keyboard play (WM_USER+50), the Track menu, the Patterns menu and the pattern lists
    // (ZelbViewKeys.cpp, ZelbViewPatterns.cpp).
public:
    // Calendar time in seconds; its low 16 bits seed Randomize Track. Tests set their own.
    void setCalendarClock(std::function<std::int64_t()> secondsNow) {
        m_calendarSeconds = std::move(secondsNow);
    }

private:
    void handlePanelKey(int virtualKey);
    // The panel's command keys (Space, Insert, F4 to F12, ...). Returns the step a key selects
    // (the comma selects the last), or -1.
    int handleCommandKey(int virtualKey, int track, int stepCursor, bool ctrl);
    void writeStepEntry(int track, int op, int velocity);
    void clickStep(int track, int step);
    void chooseChainTarget(int target);
    void editCurrentTrack(const std::function<void(const EditServices&, int)>& edit);
    void setAllTriggers();
    void clearAllTriggers();
    void setTriggersOnBeat();
    void randomizeTrack();
    void toggleStepMode();
    void toggleRecordNotes();
    bool askPatternName(const QString& preset);
    void newPattern();
    void copyCurrentPattern();
    void clearPattern();
    void editName();
    std::function<std::int64_t()> m_calendarSeconds;

    PanelServices m_services;
    // The members in the order the panel's design gives them.
    QComboBox* m_patternList = nullptr;
    QComboBox* m_chainList = nullptr;
    QComboBox* m_timingList = nullptr;
    Check3D* m_alwaysDisplayBox = nullptr;
    Check3D* m_recordNotesBox = nullptr;
    CPanelNumberEdit m_bpmField;
    CPanelNumberEdit m_velocityField;
    CPanelNumberEdit m_loopField;
    CSongEditDlg m_songDialog;
    CMidiSetupDlg m_midiSetupDialog;
    CPatternNameDlg m_nameDialog;
    CEditValueDlg m_valueDialog;
    CTrackCopyDlg m_trackCopyDialog;
    SequencerState* m_seqState = nullptr;
    Pattern* m_shownPattern = nullptr;
    std::int16_t m_shownIndex = 0;
    std::int16_t m_updating = 0;
    std::int16_t m_recordNotes = 0;
    QString m_filePath;
    // Why the new bank's built-in synth is silent (no sound output on this machine); empty once
    // a bank is opened from a file.
    std::string m_silentSynthReason;
    std::int16_t m_stripTop = 0;
    std::unique_ptr<CStepIndicator> m_stepIndicator;
    std::unique_ptr<CTrackGrid> m_trackGrid;

    // Controls the handlers write, found once in the form.
    QLabel* m_playingName = nullptr;
    QLabel* m_loopNumber = nullptr;
    QPushButton* m_startButton = nullptr;
    QPushButton* m_stopButton = nullptr;
    QPushButton* m_panicButton = nullptr;
    Option3D* m_patternOption = nullptr;
    Option3D* m_songOption = nullptr;
    Check3D* m_sendMidiStartBox = nullptr;

    // Playback on the JACK transport, when the sync options ask for it and the MIDI system is
    // JACK: the transport's client, and what starts and stops playback as the transport rolls.
    std::unique_ptr<JackTransport> m_jackTransport;
    std::unique_ptr<JackTransportSync> m_jackSync;

    BankHistory m_history;
    bool m_restoring = false; // the controls are being set from a restored bank

    WindowHandle m_handle = 0;
    bool m_created = false;
    bool m_resolutionGranted = false;
};

} // namespace kw
