#include "platform/MidiBackends.h"

#include "platform/JackMidiBackend.h"
#include "platform/RtMidiBackend.h"
#include "platform/VirtualMidi.h"

#include <unistd.h>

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

namespace {

MidiApi chooseDefault() {
    // A sequencer device we may not open (no permission) is as good as none: JACK may still run.
    if (access("/dev/snd/seq", R_OK | W_OK) == 0) {
        return MidiApi::Alsa;
    }
    return jackServerRunning() ? MidiApi::Jack : MidiApi::None;
}

} // namespace

std::unique_ptr<MidiBackend> makeMidiBackend(MidiApi api, const Clock& clock,
                                             const std::string& clientName) {
    try {
        if (api == MidiApi::Default) {
            api = chooseDefault();
        }
        switch (api) {
        case MidiApi::Alsa:
            return std::make_unique<RtMidiBackend>(RtMidiSystem::Alsa, clock, clientName);
        case MidiApi::Jack:
            // Our own JACK client rather than RtMidi's: it places every message at its frame.
            return std::make_unique<JackMidiBackend>(
                clock,
                JackMidiBackend::Options{clientName, JackMidiBackend::kDefaultSendAllowanceMicros});
        case MidiApi::Virtual:
            return std::make_unique<VirtualMidiBackend>(clock);
        case MidiApi::Default:
        case MidiApi::None:
            break;
        }
    } catch (...) {
        // Out of memory at start-up: the program still runs, with no devices.
    }
    return std::make_unique<NullMidiBackend>();
}

} // namespace kw
