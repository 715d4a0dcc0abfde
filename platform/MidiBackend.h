// A MIDI system that lists devices and moves bytes: RtMidi on ALSA or JACK, or the in-process
// virtual devices. MidiService puts handles, logging and the device-reset rule on top, so a
// back end only has to open ports and pass messages.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kw {

class AudioHost;

// Called on the back end's own input thread with one complete message; `timestampMicros` is on the
// service's clock.
using BackendInputFn =
    std::function<void(std::span<const std::uint8_t> bytes, std::uint64_t timestampMicros)>;

class MidiOutPort {
public:
    virtual ~MidiOutPort() = default;
    // Returns false when the bytes could not be sent; the caller counts the failure.
    virtual bool send(std::span<const std::uint8_t> bytes) = 0;
    // The same with the time the message is meant to sound, in nanoseconds on the service's clock.
    // A back end that can place messages in time (JACK) plays it then, after its fixed latency;
    // the others send it now.
    virtual bool sendAt(std::span<const std::uint8_t> bytes, std::uint64_t /*intendedNanos*/) {
        return send(bytes);
    }
    // True once the MIDI system has gone away under the port; it never comes back.
    virtual bool lost() const { return false; }
};

class MidiInPort {
public:
    virtual ~MidiInPort() = default;
    // Delivery begins at start() and ends at stop(); stop() returns only when no call of the input
    // function is running.
    virtual bool start(BackendInputFn fn) = 0;
    virtual void stop() = 0;
    // True once the MIDI system has gone away under the port; it never comes back.
    virtual bool lost() const { return false; }
};

class MidiBackend {
public:
    virtual ~MidiBackend() = default;
    virtual std::string apiName() const = 0;
    // Device ids run from 0 to outputCount() - 1 ...
    virtual int outputCount() = 0;
    // ... and outputIds() lists them in the order the user sees them. A back end that adds a
    // device at an id of its own (the built-in synth, at kSynthDeviceId) lists it here too; one
    // that keeps ids of absent ports may leave out those the user forgot.
    virtual std::vector<int> outputIds() { return countingIds(outputCount()); }
    virtual std::string outputName(int id) = 0;
    virtual int inputCount() = 0;
    // Likewise for the inputs: 0 to inputCount() - 1, or fewer.
    virtual std::vector<int> inputIds() { return countingIds(inputCount()); }
    virtual std::string inputName(int id) = 0;
    // Takes an absent port off the lists for good, or until it comes back (the port-name
    // registry). False when the back end keeps no such ports, or the port is there.
    virtual bool forgetOutput(int /*id*/) { return false; }
    virtual bool forgetInput(int /*id*/) { return false; }
    // Null when the device does not exist or refuses to open.
    virtual std::unique_ptr<MidiOutPort> openOutput(int id) = 0;
    // Why the last openOutput() that gave null failed, in words for the user; "" when the system
    // gave no reason beyond the refusal.
    virtual std::string outputOpenError() { return {}; }
    virtual std::unique_ptr<MidiInPort> openInput(int id) = 0;
    // A back end whose system can go away (a JACK server that stops) calls `handler` on a thread
    // of its own once open ports were lost, so that their owner can close them; null removes it.
    // The handler may close ports of this back end.
    virtual void setPortsLostHandler(std::function<void()> /*handler*/) {}
    // Likewise once ports may have come (back): a server that runs again, another program that
    // registered ports. The handler may list and open ports of this back end.
    virtual void setPortsAppearedHandler(std::function<void()> /*handler*/) {}
    // The ids 0 to count - 1.
    static std::vector<int> countingIds(int count) {
        std::vector<int> ids(static_cast<std::size_t>(std::max(count, 0)));
        for (std::size_t i = 0; i < ids.size(); ++i) {
            ids[i] = static_cast<int>(i);
        }
        return ids;
    }
    // The system's way to carry the built-in synth's sound with the same timing as its MIDI
    // (JACK), or null when it has none. Back ends that wrap another pass it through.
    virtual AudioHost* audioHost() { return nullptr; }
};

// The name at a device id in a listing, or "" for an id the listing does not have.
inline std::string nameInListing(const std::vector<std::string>& names, int id) {
    return id >= 0 && id < static_cast<int>(names.size()) ? names[static_cast<std::size_t>(id)]
                                                          : std::string();
}

// A back end with no devices: what a machine without any MIDI system gets.
class NullMidiBackend final : public MidiBackend {
public:
    std::string apiName() const override { return "none"; }
    int outputCount() override { return 0; }
    std::string outputName(int) override { return {}; }
    int inputCount() override { return 0; }
    std::string inputName(int) override { return {}; }
    std::unique_ptr<MidiOutPort> openOutput(int) override { return nullptr; }
    std::unique_ptr<MidiInPort> openInput(int) override { return nullptr; }
};

} // namespace kw
