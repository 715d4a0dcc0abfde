// The built-in synth's sound engine: FluidSynth playing a General MIDI sound font, with every
// note starting at its exact sample.
//
// FluidSynth renders in blocks of 64 frames and applies a message only at the start of its next
// block, so a note sent between two short renders starts up to 63 frames late (1.3 ms at 48 kHz):
// splitting the render at a note's frame is not enough. DrumSynth therefore keeps 64 FluidSynth
// instances ("layers"), sharing one loaded sound font, whose block grids are offset by one frame
// each: a note-on at frame `a` goes to layer `a % 64`, whose block begins exactly there. The
// layers add into one stereo output. A layer with no sounding voice is not rendered at all, so
// the cost follows the number of voices, not the number of layers.
//
// What this shifts: controller, program and pitch messages go to every layer and take effect at
// each layer's next block; a note-off (and a note-on of velocity 0) goes to the layer that plays
// the note and takes effect at that layer's next block, within 64 frames of its time. FluidSynth's
// rule that a new note of the same key or of the same exclusive class (the closed hi-hat cutting
// the open one) releases the sounding one is applied across layers here.
//
// Threads: create() and the destructor allocate and may run on any thread. Everything else runs
// on one thread at a time (the audio thread while live) and allocates nothing, takes no lock and
// makes no system call: the layers are built with FluidSynth's thread-safe API switched off.
#pragma once

#include "synth/SynthSettings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

typedef struct _fluid_synth_t fluid_synth_t;
typedef struct _fluid_hashtable_t fluid_settings_t;
typedef struct _fluid_sfont_t fluid_sfont_t;

namespace kw {

// One MIDI short message inside a block: status in bits 0-7, data 1 in bits 8-15, data 2 in bits
// 16-23, and the frame inside the block at which it sounds.
struct SynthEvent {
    std::uint32_t frame = 0;
    std::uint32_t message = 0;
};

class DrumSynth {
public:
    // FluidSynth's block length, fixed when the library is built; one layer per frame of it.
    static constexpr int kLayers = 64;
    // Voices per layer; the synth as a whole has kLayers times as many.
    static constexpr int kVoicesPerLayer = 64;
    static constexpr double kMinSampleRate = 8000.0;
    static constexpr double kMaxSampleRate = 96000.0;

    // Null with `*error` set to a message for the user when the sound font is missing, is no
    // SoundFont or is damaged, or when the rate is outside what FluidSynth plays. Nothing is
    // printed on the terminal.
    static std::unique_ptr<DrumSynth> create(const SynthSettings& settings, double sampleRate,
                                             std::string* error);
    ~DrumSynth();
    DrumSynth(const DrumSynth&) = delete;
    DrumSynth& operator=(const DrumSynth&) = delete;

    double sampleRate() const { return m_sampleRate; }
    const std::string& soundFontPath() const { return m_soundFontPath; }
    SynthChannelMode mode() const { return m_mode; }
    // Frames rendered since creation: the frame at which the next message applies.
    std::uint64_t position() const { return m_position; }

    // Applies one message at the current position. Note messages, controllers, program change,
    // channel and key pressure, pitch bend and System Reset (0xFF) are played; other system and
    // real-time messages are ignored.
    void applyMessage(std::uint32_t message);

    // Writes `frames` stereo frames (overwriting the buffers).
    void render(float* left, float* right, std::size_t frames);

    // Writes one block of `frames` frames with `events` applied at their frames. Events are taken
    // in order; one whose frame lies before its predecessor's is applied at the predecessor's, one
    // at or beyond `frames` at the end of the block (so it sounds at the start of the next).
    void renderBlock(std::span<const SynthEvent> events, float* left, float* right,
                     std::size_t frames);

    // True while any voice is still sounding (a decaying cymbal, a released note's tail).
    bool sounding() const;

    // Ends every voice at once, without a release: for a stop that must be silent now.
    void allSoundOff();

private:
    struct Layer {
        fluid_synth_t* synth = nullptr;
        int sfontId = -1;
        // Frames this layer has rendered since its block grid last began, modulo the block: zero
        // at a block boundary. A layer is only started and stopped at a boundary.
        int fill = 0;
        bool running = false;
    };

    DrumSynth() = default;
    void applyChannelMode(Layer& layer);
    void noteOn(int channel, int key, int velocity);
    void noteOff(int channel, int key);
    void releaseExclusiveClassesOf(int layerIndex, int channel, int key);
    void renderChunk(float* left, float* right, std::size_t frames);
    void toEveryLayer(std::uint32_t message);

    std::array<Layer, kLayers> m_layers{};
    fluid_settings_t* m_settings = nullptr;
    fluid_sfont_t* m_sharedFont = nullptr;
    // The layer that last started each channel's key, so its note-off reaches the same voices.
    std::array<std::array<std::int8_t, 128>, 16> m_layerOfKey{};
    double m_sampleRate = 0.0;
    SynthChannelMode m_mode = SynthChannelMode::DrumsOnAllChannels;
    std::string m_soundFontPath;
    std::uint64_t m_position = 0;
};

} // namespace kw
