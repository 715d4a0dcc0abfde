// "Midi Device Selection": which output devices become output ports 1, 2, ... and which input
// devices become input ports, the two clock options, and the external controller's input port
// and channel. OK closes every open device, opens the chosen ones and re-resolves every track's
// output handle; Cancel changes nothing.
//
// The caller sets the state and runs the dialog modally; the dialog writes the state directly.
// Window thread. The sequencer lock is taken in short sections and never across a message box or
// across stopping an input (which waits for the input callback, which takes the lock).
#pragma once

#include "platform/MidiService.h"
#include "sequencer/Records.h"
#include "sequencer/SequencerLock.h"

#include <QDialog>
#include <functional>
#include <vector>

class QLineEdit;
class QListWidget;

namespace kw {

class Check3D;
class HelpService;
class MessageBoxService;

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
    std::vector<int> selectedPositions(QListWidget* list) const;
    void showHelp();

    MidiSetupServices m_services;
    SequencerState* m_seqState = nullptr;
    QListWidget* m_outputs = nullptr;
    QListWidget* m_inputs = nullptr;
    Check3D* m_followClock = nullptr;
    Check3D* m_extStartStop = nullptr;
    QLineEdit* m_port = nullptr;
    QLineEdit* m_channel = nullptr;
};

} // namespace kw
