#include "app/SynthOutput.h"

#include "platform/NamedPortBackend.h"

namespace kw {

SynthPortFactory makeSynthPortFactory(const SynthSettings& /*settings*/) {
    return [](std::string* error) -> std::unique_ptr<MidiOutPort> {
        if (error) {
            *error = kNoSynthOutput;
        }
        return nullptr;
    };
}

std::unique_ptr<SynthDeviceBackend> makeMidiBackendWithSynth(MidiApi api, const Clock& clock,
                                                             const std::string& profilePath,
                                                             const SynthSettings& settings,
                                                             const std::string& clientName) {
    return std::make_unique<SynthDeviceBackend>(
        makeNamedMidiBackend(api, clock, profilePath, clientName), makeSynthPortFactory(settings));
}

} // namespace kw
