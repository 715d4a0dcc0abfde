// A MIDI back end whose device ids are the port-name registry's (PortNames): stable from one run
// to the next, whatever order the system lists its ports in.
//
// Listing asks the system for its ports and gives each name its id; the lists then run over every
// id the registry knows, present or not, so that a list position is still a device id. An absent
// port is listed under its name with kAbsentMark after it, and opening it fails, which the
// caller reports as for any device that refuses to open; an absent port the user forgot is left
// out of outputIds() and inputIds() until it comes back. New names and marks are saved to the
// profile at once, so that an id shown is an id kept.
//
// The registry keeps a port's lasting name. ALSA adds the client and port numbers to a port's
// name ("SC-88:SC-88 MIDI 1 24:0"), and the client number is handed out afresh at every plug-in,
// so those numbers are left out. Two ports of the same name (two synths of one model) are told
// apart by their order in the system's list: the second is "<name> (2)", and so on.
#pragma once

#include "platform/Clock.h"
#include "platform/MidiBackend.h"
#include "platform/MidiBackends.h"
#include "platform/PortNames.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kw {

class NamedPortBackend final : public MidiBackend {
public:
    static constexpr const char* kAbsentMark = " (not present)";

    // The registry is read from `names`' profile now.
    NamedPortBackend(std::unique_ptr<MidiBackend> inner, PortNames names);

    std::string apiName() const override { return m_inner->apiName(); }
    int outputCount() override;
    std::vector<int> outputIds() override;
    std::string outputName(int id) override;
    int inputCount() override;
    std::vector<int> inputIds() override;
    std::string inputName(int id) override;
    bool forgetOutput(int id) override;
    bool forgetInput(int id) override;
    std::unique_ptr<MidiOutPort> openOutput(int id) override;
    std::unique_ptr<MidiInPort> openInput(int id) override;
    void setPortsLostHandler(std::function<void()> handler) override {
        m_inner->setPortsLostHandler(std::move(handler));
    }
    void setPortsAppearedHandler(std::function<void()> handler) override {
        m_inner->setPortsAppearedHandler(std::move(handler));
    }
    AudioHost* audioHost() override { return m_inner->audioHost(); }

    // The name a port is remembered by: `systemName` without ALSA's numbers.
    static std::string lastingName(const std::string& api, const std::string& systemName);

    MidiBackend& inner() { return *m_inner; }
    const PortNames& names() const { return m_names; }

private:
    struct Side {
        PortNames::Direction direction;
        std::vector<int> positions; // by id: the inner back end's position, -1 when absent
    };
    int refresh(Side& side);
    std::vector<int> listedIds(Side& side);
    bool forget(Side& side, int id);
    std::string nameOf(const Side& side, int id);

    std::unique_ptr<MidiBackend> m_inner;
    PortNames m_names;
    std::mutex m_mutex;
    Side m_outputs{PortNames::Direction::Output, {}};
    Side m_inputs{PortNames::Direction::Input, {}};
};

// makeMidiBackend, with the ports of ALSA and JACK under their registry ids, remembered in the
// profile at `profilePath`. The virtual devices and "none" keep their positions: theirs never
// change.
std::unique_ptr<MidiBackend> makeNamedMidiBackend(MidiApi api, const Clock& clock,
                                                  const std::string& profilePath,
                                                  const std::string& clientName = "Kettlewerk");

} // namespace kw
