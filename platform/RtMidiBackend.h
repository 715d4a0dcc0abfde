// MIDI devices of the ALSA sequencer or of a JACK server, through RtMidi.
//
// A missing MIDI system is a normal condition here, not an error: where the ALSA sequencer device
// does not exist, or no JACK server runs, the device lists are empty and every open returns null.
// No RtMidi exception ever leaves this class.
//
// Device ids are positions in the list that the last outputCount() / inputCount() call saw. An open
// looks the device up again by its name, so a device that another program added or removed in the
// meantime does not make us open the wrong one.
#pragma once

#include "platform/Clock.h"
#include "platform/MidiBackend.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class RtMidiIn;
class RtMidiOut;

namespace kw {

enum class RtMidiSystem { Alsa, Jack };

class RtMidiBackend final : public MidiBackend {
public:
    // `clientName` is what other programs see us as; our ports are called "out" and "in".
    RtMidiBackend(RtMidiSystem system, const Clock& clock, std::string clientName);
    ~RtMidiBackend() override;
    RtMidiBackend(const RtMidiBackend&) = delete;
    RtMidiBackend& operator=(const RtMidiBackend&) = delete;

    std::string apiName() const override;
    int outputCount() override;
    std::string outputName(int id) override;
    int inputCount() override;
    std::string inputName(int id) override;
    std::unique_ptr<MidiOutPort> openOutput(int id) override;
    std::unique_ptr<MidiInPort> openInput(int id) override;

    // True when `portName` (as RtMidi lists it) belongs to a client called `clientName`, also in
    // the numbered form JACK gives a second client of the same name ("Kettlewerk-01:in"). Our
    // own ports are left out of the lists with it: a sequencer that plays into its own input
    // would loop its clock and its notes.
    static bool isOwnPort(const std::string& portName, const std::string& clientName);

    // Incoming messages longer than a short message (SysEx) are ignored; the sequencer never
    // reads them. Incoming messages are queued for the port's own input thread; when that queue
    // is full the newest are dropped, so a flood can never use up memory.
    static constexpr int kInputQueueSize = 1024;

private:
    bool systemReachable();
    std::vector<std::string> listPorts(bool outputs);

    RtMidiSystem m_system;
    const Clock& m_clock;
    std::string m_clientName;
    std::mutex m_mutex; // guards the lists and the listing objects
    std::unique_ptr<RtMidiOut> m_outLister;
    std::unique_ptr<RtMidiIn> m_inLister;
    bool m_alsaFailed = false;
    std::vector<std::string> m_outNames;
    std::vector<std::string> m_inNames;
};

// True when a JACK server answers, without starting one.
bool jackServerRunning();

} // namespace kw
