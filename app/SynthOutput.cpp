#include "app/SynthOutput.h"

#include "platform/NamedPortBackend.h"
#include "synth/LiveSynth.h"

namespace kw {

SynthPortFactory makeSynthPortFactory(SynthDeviceBackend& backend, const Clock& clock,
                                      const SynthSettings& settings) {
    // The inner system decides where the sound goes: inside our JACK client when it is JACK with
    // a server, else the system's own audio.
    return makeLiveSynthFactory(backend.inner(), clock, [settings] { return settings; });
}

std::unique_ptr<SynthDeviceBackend> makeMidiBackendWithSynth(MidiApi api, const Clock& clock,
                                                             const std::string& profilePath,
                                                             const SynthSettings& settings,
                                                             const std::string& clientName) {
    auto backend = std::make_unique<SynthDeviceBackend>(
        makeNamedMidiBackend(api, clock, profilePath, clientName), nullptr);
    backend->setFactory(makeSynthPortFactory(*backend, clock, settings));
    return backend;
}

} // namespace kw
