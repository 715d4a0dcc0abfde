// A MIDI system that also carries sound: our JACK client, whose process cycle can render the
// built-in synth beside its MIDI ports, so that the synth's notes are placed by the same clock
// and at the same frames as the MIDI it sends.
#pragma once

#include "platform/MidiBackend.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace kw {

// One short message (status in bits 0-7, data 1 in bits 8-15, data 2 in bits 16-23) and the frame
// of the current block at which it sounds.
struct AudioMessage {
    std::uint32_t frame = 0;
    std::uint32_t message = 0;
};

// A block hands a renderer at most this many messages; more wait for the next block.
inline constexpr std::size_t kMaxAudioMessagesPerBlock = 512;

class AudioRenderer {
public:
    virtual ~AudioRenderer() = default;
    // The host's audio thread: writes `frames` stereo frames with `messages` (in order, frames
    // ascending) applied at their frames. Allocates nothing, takes no lock, never blocks.
    virtual void renderAudio(std::span<const AudioMessage> messages, float* left, float* right,
                             std::size_t frames) = 0;
};

class AudioHost {
public:
    virtual ~AudioHost() = default;
    // The rate the host renders at, reaching the system first if need be; 0 when it cannot.
    virtual std::uint32_t audioSampleRate() = 0;
    // A stereo output rendered by `renderer`, which must outlive the port. Messages sent to the
    // port reach the renderer at their frames, timed as the host's MIDI ports time theirs. Null
    // with `*error` set to a message for the user when the output cannot be made.
    virtual std::unique_ptr<MidiOutPort> openAudioOutput(AudioRenderer& renderer,
                                                         std::string* error) = 0;
};

} // namespace kw
