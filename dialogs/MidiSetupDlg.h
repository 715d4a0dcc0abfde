// "Midi Device Selection": which output devices become output ports 1, 2, ... and which input
// devices become input ports, the two clock options, the external controller's input port
// and channel, how the built-in synth sounds, and the sync options (which outputs get MIDI clock).
// OK closes every open device, opens the chosen ones and re-resolves every track's output handle;
// Cancel changes nothing.
//
// The lists show the devices in the MIDI service's order; a row is not a device id (the built-in
// synth sits at kSynthDeviceId, after the system's own devices), so each list keeps the id of
// every row.
//
// "Forget Port" takes the line last clicked in the output or input list off the list when it is a
// port that is not present; OK has the MIDI service forget it (it stays off the lists until it
// comes back), Cancel forgets nothing.
//
// The caller sets the state and runs the dialog modally; the dialog writes the state directly.
// Window thread. The sequencer lock is taken in short sections and never across a message box or
// across stopping an input (which waits for the input callback, which takes the lock).
#pragma once

#include "callback/SyncSettings.h"
#include "platform/MidiService.h"
#include "sequencer/Records.h"
#include "sequencer/SequencerLock.h"
#include "synth/SynthSettings.h"

#include <QDialog>
#include <functional>
#include <vector>

class QLineEdit;
class QComboBox;
class QListWidget;
class QPushButton;

namespace kw {

class Check3D;
class FileDialogService;
class HelpService;
class MessageBoxService;

// The built-in synth's settings as the profile keeps them, and who takes new ones.
struct SynthSettingsAccess {
    std::function<SynthSettings()> get;
    // Told at OK when the settings changed, before the devices are opened again, so that a synth
    // that is open opens anew with them.
    std::function<void(const SynthSettings&)> set;
};

struct MidiSetupServices {
    MidiService& midi;
    SequencerLock& lock;
    MessageBoxService& messages;
    HelpService& help;
    // The engine's MIDI-input handler and its user data, given to every input opened.
    MidiInputCallback inputCallback = nullptr;
    void* inputUserData = nullptr;
    // Told after OK, once the port tables are rebuilt (the message log numbers its lines by port).
    std::function<void(const SequencerState&)> portsChanged;
    // Without `synth.get` the synth's controls are disabled.
    SynthSettingsAccess synth = {};
    // Asks for a sound font file; null for the toolkit's own dialog.
    FileDialogService* fileDialogs = nullptr;
    // The sync options as the profile keeps them, and who is told of new ones after OK (after
    // portsChanged). Without `sync` the sync controls are disabled.
    std::function<SyncSettings()> sync = {};
    std::function<void(const SyncSettings&)> syncChanged = {};
};

class CMidiSetupDlg final : public QDialog {
    Q_OBJECT
public:
    CMidiSetupDlg(const MidiSetupServices& services, QWidget* parent = nullptr);

    void setSequencerState(SequencerState* state) { m_seqState = state; }
    SequencerState* sequencerState() const { return m_seqState; }

    // Fills the lists and fields from the state, then runs the dialog.
    int exec() override;

public slots:
    void accept() override;

private:
    void initialise();
    static std::vector<int> selectedIds(const QListWidget* list, const std::vector<int>& ids);
    static void selectId(QListWidget* list, const std::vector<int>& ids, int id);
    SynthSettings chosenSynthSettings() const;
    void chooseSoundFont();
    SyncSettings chosenSync() const;
    void showHelp();
    // The list whose current line Forget Port acts on, and whether that line is an absent port.
    void aimForget(QListWidget* list);
    void forgetPort();
    void forgetChosenPorts();

    MidiSetupServices m_services;
    SequencerState* m_seqState = nullptr;
    QListWidget* m_outputs = nullptr;
    QListWidget* m_inputs = nullptr;
    Check3D* m_followClock = nullptr;
    Check3D* m_extStartStop = nullptr;
    QLineEdit* m_port = nullptr;
    QLineEdit* m_channel = nullptr;
    Check3D* m_synthGeneralMidi = nullptr;
    QLineEdit* m_soundFont = nullptr;
    // The device id of each row of the two lists.
    std::vector<int> m_outIds;
    std::vector<int> m_inIds;
    // The synth's settings the dialog opened with.
    SynthSettings m_synth;
    QListWidget* m_clockOut = nullptr;
    Check3D* m_clockWhileStopped = nullptr;
    QComboBox* m_jackTransport = nullptr;
    Check3D* m_linkJoin = nullptr;
    Check3D* m_linkStartStop = nullptr;
    // What the sync controls started from: names that no line shows (another MIDI system's
    // ports) are kept.
    SyncSettings m_sync;
    QPushButton* m_forget = nullptr;
    QListWidget* m_forgetList = nullptr;
    // Devices taken off the lists, forgotten at OK.
    std::vector<int> m_forgottenOut;
    std::vector<int> m_forgottenIn;
};

} // namespace kw
