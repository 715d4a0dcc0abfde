// Stable device ids for MIDI ports, remembered by port name in the program's profile.
//
// The MIDI systems number their ports in whatever order they find them, which changes from one
// run to the next and with every replug; a bank that stored "output port 1 = device 3" would play
// on another instrument after a restart. So the device ids the program shows and stores are ours:
// each port name gets the lowest id never used before, and keeps it for good, also while the port
// is absent. The names live in zelb.ini, one section per MIDI system ("MidiPorts.alsa",
// "MidiPorts.jack"), outputs and inputs apart:
//
//   [MidiPorts.jack]
//   Output0=fluidsynth:midi_00
//   Output1=Hydrogen:midi_in
//   Input0=a2j:nanoKONTROL [20] (capture): nanoKONTROL MIDI 1
//   ForgottenOutputs=1
//
// A port the user forgot (from the device set-up, while it is absent) is no longer listed. Its id
// stays its own, so that no other port ever answers to an id a bank may hold; should the port
// come back, it is listed again under that id and no longer forgotten.
//
// The section is read and written with QSettings, which merges on writing: the other sections
// of the file (the recent-file list, the settings) are left as they are, also when another
// writer changed them since we read.
#pragma once

#include <string>
#include <vector>

namespace kw {

class PortNames {
public:
    enum class Direction { Output, Input };

    // `profilePath` is the profile file; `api` the MIDI system whose ports these are.
    PortNames(std::string profilePath, std::string api);

    // Reads the names remembered so far; a missing or unreadable file remembers none.
    void load();
    // Writes this section only. False when the file cannot be written.
    bool save();

    // The id of a port name, giving it the next id when it is new (see changed()).
    int idFor(Direction direction, const std::string& name);
    // -1 for a name that has no id.
    int find(Direction direction, const std::string& name) const;
    // Empty for an id that names nothing.
    std::string nameOf(Direction direction, int id) const;
    // Ids run from 0 to count() - 1.
    int count(Direction direction) const;
    // Forgetting marks an id as not to be listed; remembering (the port is back) clears the mark.
    void forget(Direction direction, int id);
    void remember(Direction direction, int id);
    bool forgotten(Direction direction, int id) const;
    // True when idFor gave out an id, or a mark changed, since the last load or save.
    bool changed() const { return m_changed; }

    const std::string& profilePath() const { return m_path; }
    const std::string& api() const { return m_api; }

private:
    std::vector<std::string>& names(Direction direction);
    const std::vector<std::string>& names(Direction direction) const;

    std::string m_path;
    std::string m_api;
    std::vector<int>& forgottenIds(Direction direction);
    const std::vector<int>& forgottenIds(Direction direction) const;

    std::vector<std::string> m_outputs;
    std::vector<std::string> m_inputs;
    std::vector<int> m_forgottenOutputs; // ascending
    std::vector<int> m_forgottenInputs;
    bool m_changed = false;
};

} // namespace kw
