// In-process MIDI devices for tests and demonstrations. Each output device records the messages it
// is sent with a timestamp, the newest kVirtualRecordLimit of them: `--midi=virtual` may play for
// hours, and a record of everything would grow without end. Input devices take messages that a
// test injects, and deliver them on the injecting thread exactly as a back end's input thread
// would.
#pragma once

#include "platform/Clock.h"
#include "platform/MidiBackend.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kw {

struct RecordedMessage {
    std::uint64_t micros;
    std::vector<std::uint8_t> bytes;
    bool operator==(const RecordedMessage&) const = default;
};

// Messages each output device keeps: far more than any test reads back, and about 5 MB at most.
constexpr std::size_t kVirtualRecordLimit = 65536;

class VirtualMidiBackend final : public MidiBackend {
public:
    // Devices named "Virtual Out 1".."Virtual Out N" and "Virtual In 1".."Virtual In M".
    VirtualMidiBackend(const Clock& clock, int outputs = 2, int inputs = 2);
    ~VirtualMidiBackend() override;

    std::string apiName() const override { return "virtual"; }
    int outputCount() override;
    std::string outputName(int id) override;
    int inputCount() override;
    std::string inputName(int id) override;
    std::unique_ptr<MidiOutPort> openOutput(int id) override;
    std::unique_ptr<MidiInPort> openInput(int id) override;

    // What output device `id` was sent since it was made or last cleared, oldest first: all of it,
    // or the newest kVirtualRecordLimit messages of a longer run.
    std::vector<RecordedMessage> sent(int id) const;
    // How many messages output device `id` was sent since it was made or last cleared, kept or not.
    std::uint64_t sentCount(int id) const;
    void clearSent();
    // Makes the next opens of a device fail, to reach the "cannot open" paths.
    void setOutputRefusesOpen(int id, bool refuses);
    void setInputRefusesOpen(int id, bool refuses);
    // Makes sends on an output fail, as a device that vanished mid-play would.
    void setOutputFailsSends(int id, bool fails);
    // Delivers one message to whoever has input device `id` open and started; returns false when
    // no one is listening. Any bytes may be injected, also garbage and SysEx.
    bool inject(int id, const std::vector<std::uint8_t>& bytes);
    bool injectAt(int id, const std::vector<std::uint8_t>& bytes, std::uint64_t micros);
    // Number of opens currently held on a device.
    int openOutputs(int id) const;
    int openInputs(int id) const;

    struct Device; // shared with the ports, which may outlive nothing but the backend

private:
    const Clock& m_clock;
    std::vector<std::shared_ptr<Device>> m_outs;
    std::vector<std::shared_ptr<Device>> m_ins;
};

} // namespace kw
