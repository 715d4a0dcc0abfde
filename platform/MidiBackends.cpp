#include "platform/MidiBackends.h"

#include "platform/VirtualMidi.h"

namespace kw {

bool parseMidiApi(const std::string& text, MidiApi* api) {
    struct Name {
        const char* text;
        MidiApi api;
    };
    static constexpr Name kNames[] = {{"alsa", MidiApi::Alsa},
                                      {"jack", MidiApi::Jack},
                                      {"virtual", MidiApi::Virtual},
                                      {"none", MidiApi::None}};
    for (const Name& n : kNames) {
        if (text == n.text) {
            *api = n.api;
            return true;
        }
    }
    return false;
}

std::unique_ptr<MidiBackend> makeMidiBackend(MidiApi api, const Clock& clock,
                                             const std::string& /*clientName*/) {
    switch (api) {
    case MidiApi::Virtual:
        return std::make_unique<VirtualMidiBackend>(clock);
    default:
        return std::make_unique<NullMidiBackend>();
    }
}

} // namespace kw
