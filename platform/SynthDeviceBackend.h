// Kettlewerk Synth among the output devices of whichever MIDI system was chosen.
//
// The decorator lists the inner system's devices under their own ids and adds the built-in synth
// at kSynthDeviceId, after them. Opening the synth asks the factory it was given for a port; the
// desktop program hands it the factory that opens the sound output, tests hand it one of their
// own. A factory that cannot open its output says why, and outputOpenError() passes that on, so
// the user reads the real reason (no sound card, an unreadable sound font) rather than a bare
// "cannot open".
//
// Should the inner system ever list a device at kSynthDeviceId itself, the synth stands in its
// place: the id belongs to the synth on every machine.
//
// Any thread; MidiService serialises the listing and opening calls, and setFactory() may run
// beside them.
#pragma once

#include "platform/MidiBackend.h"
#include "platform/SynthDevice.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kw {

class SynthDeviceBackend final : public MidiBackend {
public:
    SynthDeviceBackend(std::unique_ptr<MidiBackend> inner, SynthPortFactory factory);

    std::string apiName() const override { return m_inner->apiName(); }
    // The inner system's ids 0..outputCount()-1; the synth lies beyond them, in outputIds().
    int outputCount() override { return m_inner->outputCount(); }
    std::vector<int> outputIds() override;
    std::string outputName(int id) override;
    int inputCount() override { return m_inner->inputCount(); }
    std::vector<int> inputIds() override { return m_inner->inputIds(); }
    std::string inputName(int id) override { return m_inner->inputName(id); }
    // The synth is always there; the inner system's ports may be forgotten.
    bool forgetOutput(int id) override;
    bool forgetInput(int id) override { return m_inner->forgetInput(id); }
    std::unique_ptr<MidiOutPort> openOutput(int id) override;
    std::string outputOpenError() override;
    std::unique_ptr<MidiInPort> openInput(int id) override { return m_inner->openInput(id); }
    void setPortsLostHandler(std::function<void()> handler) override {
        m_inner->setPortsLostHandler(std::move(handler));
    }
    void setPortsAppearedHandler(std::function<void()> handler) override {
        m_inner->setPortsAppearedHandler(std::move(handler));
    }
    AudioHost* audioHost() override { return m_inner->audioHost(); }

    // The factory the next opening of the synth uses (new settings); a port already open stays
    // as it was until it is closed and opened again.
    void setFactory(SynthPortFactory factory);

    MidiBackend& inner() { return *m_inner; }

private:
    std::unique_ptr<MidiBackend> m_inner;
    std::mutex m_mutex; // guards the two below
    SynthPortFactory m_factory;
    std::string m_openError;
};

} // namespace kw
