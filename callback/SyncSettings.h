// How Kettlewerk keeps in step with the rest of a studio: which outputs get MIDI clock, whether
// the clock runs while stopped, whether playback follows or leads the JACK transport, and whether
// it plays in an Ableton Link session. These belong to the machine and its studio, not to the
// patterns, so the program keeps them in its profile (zelb.ini), by port name; the bank format
// does not carry them.
#pragma once

#include <string>
#include <vector>

namespace kw {

// Playback on the JACK transport (only with the JACK MIDI system): none, following its master, or
// leading it as timebase master.
enum class JackTransportChoice { Off, Follow, Lead };

struct SyncSettings {
    // The lasting names of the outputs that get MIDI clock (as the device lists show them, without
    // the mark of an absent port).
    std::vector<std::string> clockOutPorts;
    bool clockWhileStopped = false;
    JackTransportChoice jackTransport = JackTransportChoice::Off;
    // Join the Ableton Link session on the local network, and share Start and Stop with it.
    bool link = false;
    bool linkStartStop = false;

    bool operator==(const SyncSettings&) const = default;
};

} // namespace kw
