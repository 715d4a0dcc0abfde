// What the desktop program tells its user about MIDI devices that the MIDI system takes away and
// gives back: a JACK server that stops and starts again, a synth program that quits and comes
// back. The service closes a lost device and opens it again by its name when it returns; this
// says so in a message box on the window thread, one for all the devices that went together and
// one for all that came back together.
#pragma once

#include "platform/MidiService.h"

#include <QString>
#include <vector>

namespace kw {

class MessageBoxService;

// Any thread (the back end's): builds the texts shown.
QString devicesLostText(const std::vector<MidiDeviceLoss>& lost);
QString devicesBackText(const std::vector<MidiDeviceLoss>& back);

// Window thread: watches `midi` from construction to destruction. The reports are posted to the
// application object, so that they show from the event loop, never on the back end's thread.
class MidiDeviceReports {
public:
    MidiDeviceReports(MidiService& midi, MessageBoxService& messages);
    ~MidiDeviceReports();
    MidiDeviceReports(const MidiDeviceReports&) = delete;
    MidiDeviceReports& operator=(const MidiDeviceReports&) = delete;

private:
    MidiService& m_midi;
};

} // namespace kw
