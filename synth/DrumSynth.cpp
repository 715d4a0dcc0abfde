#include "synth/DrumSynth.h"

#include "platform/MidiBytes.h"
#include "synth/FluidLog.h"
#include "synth/SoundFontPath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fluidsynth.h>

namespace kw {

namespace {

// The drum kit of a General MIDI sound font: bank 128, program 0 (Standard Kit).
constexpr int kDrumBank = 128;
constexpr int kStandardKit = 0;
// FluidSynth's quickest release, the one it gives a voice cut by its exclusive class.
constexpr float kCutReleaseTimecents = -200.0f;

void setError(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
}

std::string formatRate(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", rate);
    return text;
}

} // namespace

namespace {

// The settings every layer is made with.
void configure(fluid_settings_t* fs, double sampleRate) {
    fluid_settings_setnum(fs, "synth.sample-rate", sampleRate);
    fluid_settings_setint(fs, "synth.polyphony", DrumSynth::kVoicesPerLayer);
    // One thread drives all layers; FluidSynth's own locking would only cost time there.
    fluid_settings_setint(fs, "synth.threadsafe-api", 0);
    fluid_settings_setint(fs, "synth.cpu-cores", 1);
    // Reverb and chorus run on every block of every layer whether a voice sounds or not, which
    // would make 64 layers cost 64 times a synth. Drums stay dry: a musician adds room later.
    fluid_settings_setint(fs, "synth.reverb.active", 0);
    fluid_settings_setint(fs, "synth.chorus.active", 0);
    // Samples are loaded once, up front, so that no note waits for the disk on the audio thread.
    fluid_settings_setint(fs, "synth.dynamic-sample-loading", 0);
}

} // namespace

std::unique_ptr<DrumSynth> DrumSynth::create(const SynthSettings& settings, double sampleRate,
                                             std::string* error) {
    FluidLogCapture log;
    if (!(sampleRate >= kMinSampleRate && sampleRate <= kMaxSampleRate)) {
        setError(error, "The synth cannot play at " + formatRate(sampleRate) +
                            " Hz; choose a rate from 8000 to 96000 Hz.");
        return nullptr;
    }
    const std::string path = findSoundFont(settings, error);
    if (path.empty()) {
        return nullptr;
    }

    std::unique_ptr<DrumSynth> synth(new DrumSynth());
    synth->m_sampleRate = sampleRate;
    synth->m_mode = settings.mode;
    synth->m_soundFontPath = path;
    for (auto& keys : synth->m_layerOfKey) {
        keys.fill(-1);
    }

    fluid_settings_t* fs = new_fluid_settings();
    synth->m_settings = fs;
    if (fs == nullptr) {
        setError(error, "The synth could not be started (out of memory).");
        return nullptr;
    }
    configure(fs, sampleRate);

    for (int i = 0; i < kLayers; ++i) {
        Layer& layer = synth->m_layers[static_cast<std::size_t>(i)];
        layer.synth = new_fluid_synth(fs);
        if (layer.synth == nullptr) {
            setError(error, "The synth could not be started (out of memory).");
            return nullptr;
        }
        if (i == 0) {
            layer.sfontId = fluid_synth_sfload(layer.synth, path.c_str(), 1);
            if (layer.sfontId == FLUID_FAILED) {
                std::string text =
                    "The sound font \"" + path + "\" is damaged and cannot be loaded";
                if (!log.firstError().empty()) {
                    text += " (" + log.firstError() + ")";
                }
                setError(error, text + ".");
                return nullptr;
            }
            synth->m_sharedFont = fluid_synth_get_sfont_by_id(layer.synth, layer.sfontId);
        } else {
            // The other layers play the same loaded font; the first layer owns it.
            layer.sfontId = fluid_synth_add_sfont(layer.synth, synth->m_sharedFont);
            fluid_synth_program_reset(layer.synth);
        }
        synth->applyChannelMode(layer);
    }
    return synth;
}

DrumSynth::~DrumSynth() {
    // The shared font belongs to the first layer: the others let go of it before they are
    // deleted, or each would free it.
    for (int i = kLayers - 1; i >= 0; --i) {
        Layer& layer = m_layers[static_cast<std::size_t>(i)];
        if (layer.synth == nullptr) {
            continue;
        }
        if (i > 0 && m_sharedFont != nullptr && layer.sfontId != FLUID_FAILED) {
            fluid_synth_remove_sfont(layer.synth, m_sharedFont);
        }
        delete_fluid_synth(layer.synth);
    }
    if (m_settings != nullptr) {
        delete_fluid_settings(m_settings);
    }
}

void DrumSynth::applyChannelMode(Layer& layer) {
    if (m_mode != SynthChannelMode::DrumsOnAllChannels) {
        return; // FluidSynth's own default is General MIDI: drums on channel 10 only.
    }
    for (int channel = 0; channel < 16; ++channel) {
        fluid_synth_set_channel_type(layer.synth, channel, CHANNEL_TYPE_DRUM);
        fluid_synth_program_select(layer.synth, channel, layer.sfontId, kDrumBank, kStandardKit);
    }
}

void DrumSynth::applyMessage(std::uint32_t message) {
    const int status = static_cast<int>(message & 0xFF);
    const int data1 = static_cast<int>((message >> 8) & 0x7F);
    const int data2 = static_cast<int>((message >> 16) & 0x7F);
    const int channel = status & midi::kChannelMask;
    switch (midi::kindOf(static_cast<std::uint8_t>(status))) {
    case midi::kNoteOff:
        noteOff(channel, data1);
        return;
    case midi::kNoteOn:
        if (data2 == 0) {
            noteOff(channel, data1);
        } else {
            noteOn(channel, data1, data2);
        }
        return;
    case midi::kKeyPressure: {
        const int layer =
            m_layerOfKey[static_cast<std::size_t>(channel)][static_cast<std::size_t>(data1)];
        if (layer >= 0) {
            fluid_synth_key_pressure(m_layers[static_cast<std::size_t>(layer)].synth, channel,
                                     data1, data2);
        }
        return;
    }
    case midi::kControlChange:
    case midi::kProgramChange:
    case midi::kChannelPressure:
    case midi::kPitchBend:
        toEveryLayer(message);
        return;
    default:
        break;
    }
    if (status == midi::kSystemReset) {
        for (Layer& layer : m_layers) {
            fluid_synth_system_reset(layer.synth);
            applyChannelMode(layer);
        }
        for (auto& keys : m_layerOfKey) {
            keys.fill(-1);
        }
    }
}

void DrumSynth::toEveryLayer(std::uint32_t message) {
    const int status = static_cast<int>(message & 0xFF);
    const int data1 = static_cast<int>((message >> 8) & 0x7F);
    const int data2 = static_cast<int>((message >> 16) & 0x7F);
    const int channel = status & midi::kChannelMask;
    for (Layer& layer : m_layers) {
        switch (midi::kindOf(static_cast<std::uint8_t>(status))) {
        case midi::kControlChange:
            fluid_synth_cc(layer.synth, channel, data1, data2);
            break;
        case midi::kProgramChange:
            fluid_synth_program_change(layer.synth, channel, data1);
            break;
        case midi::kChannelPressure:
            fluid_synth_channel_pressure(layer.synth, channel, data1);
            break;
        case midi::kPitchBend:
            fluid_synth_pitch_bend(layer.synth, channel, data1 | (data2 << 7));
            break;
        default:
            break;
        }
    }
}

void DrumSynth::noteOn(int channel, int key, int velocity) {
    const int index = static_cast<int>(m_position % kLayers);
    Layer& layer = m_layers[static_cast<std::size_t>(index)];
    // A stopped layer stopped at a boundary of its grid, and a running one is at a boundary at
    // every frame of its own phase: either way this note starts at exactly this frame.
    layer.running = true;
    std::int8_t& owner =
        m_layerOfKey[static_cast<std::size_t>(channel)][static_cast<std::size_t>(key)];
    if (owner >= 0 && owner != index) {
        // Within one layer FluidSynth releases the key's sounding voice itself.
        fluid_synth_noteoff(m_layers[static_cast<std::size_t>(owner)].synth, channel, key);
    }
    owner = static_cast<std::int8_t>(index);
    fluid_synth_noteon(layer.synth, channel, key, velocity);
    releaseExclusiveClassesOf(index, channel, key);
}

void DrumSynth::noteOff(int channel, int key) {
    std::int8_t& owner =
        m_layerOfKey[static_cast<std::size_t>(channel)][static_cast<std::size_t>(key)];
    if (owner >= 0) {
        fluid_synth_noteoff(m_layers[static_cast<std::size_t>(owner)].synth, channel, key);
    }
}

void DrumSynth::releaseExclusiveClassesOf(int layerIndex, int channel, int key) {
    fluid_voice_t* voices[kVoicesPerLayer + 1];
    fluid_synth_get_voicelist(m_layers[static_cast<std::size_t>(layerIndex)].synth, voices,
                              kVoicesPerLayer + 1, -1);
    int classes[8];
    int classCount = 0;
    for (int i = 0; i < kVoicesPerLayer && voices[i] != nullptr; ++i) {
        fluid_voice_t* v = voices[i];
        if (fluid_voice_get_channel(v) != channel || fluid_voice_get_key(v) != key ||
            fluid_voice_is_on(v) == 0) {
            continue;
        }
        const int cls = static_cast<int>(fluid_voice_gen_get(v, GEN_EXCLUSIVECLASS));
        if (cls != 0 && classCount < 8 &&
            std::find(classes, classes + classCount, cls) == classes + classCount) {
            classes[classCount++] = cls;
        }
    }
    if (classCount == 0) {
        return;
    }
    for (int other = 0; other < kLayers; ++other) {
        Layer& layer = m_layers[static_cast<std::size_t>(other)];
        if (other == layerIndex || !layer.running) {
            continue;
        }
        fluid_synth_get_voicelist(layer.synth, voices, kVoicesPerLayer + 1, -1);
        for (int i = 0; i < kVoicesPerLayer && voices[i] != nullptr; ++i) {
            fluid_voice_t* v = voices[i];
            const int cls = static_cast<int>(fluid_voice_gen_get(v, GEN_EXCLUSIVECLASS));
            if (fluid_voice_get_channel(v) != channel || fluid_voice_is_on(v) == 0 ||
                std::find(classes, classes + classCount, cls) == classes + classCount) {
                continue;
            }
            // What FluidSynth does to a voice its exclusive class cuts: the quickest release.
            fluid_voice_gen_set(v, GEN_VOLENVRELEASE, kCutReleaseTimecents);
            fluid_voice_update_param(v, GEN_VOLENVRELEASE);
            fluid_voice_gen_set(v, GEN_MODENVRELEASE, kCutReleaseTimecents);
            fluid_voice_update_param(v, GEN_MODENVRELEASE);
            fluid_synth_noteoff(layer.synth, channel, fluid_voice_get_key(v));
        }
    }
}

void DrumSynth::render(float* left, float* right, std::size_t frames) {
    renderBlock({}, left, right, frames);
}

void DrumSynth::renderBlock(std::span<const SynthEvent> events, float* left, float* right,
                            std::size_t frames) {
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
    std::size_t done = 0;
    for (const SynthEvent& event : events) {
        const std::size_t at = std::clamp<std::size_t>(event.frame, done, frames);
        if (at > done) {
            renderChunk(left + done, right + done, at - done);
            done = at;
        }
        applyMessage(event.message);
    }
    if (frames > done) {
        renderChunk(left + done, right + done, frames - done);
    }
}

void DrumSynth::renderChunk(float* left, float* right, std::size_t frames) {
    // fluid_synth_process adds into the buffers it is given, so the layers mix themselves. Long
    // chunks are cut so that the frame count fits FluidSynth's int.
    constexpr std::size_t kMaxChunk = 1 << 20;
    while (frames > 0) {
        const std::size_t n = std::min(frames, kMaxChunk);
        for (Layer& layer : m_layers) {
            if (!layer.running) {
                continue;
            }
            std::size_t length = n;
            const bool silent = fluid_synth_get_active_voice_count(layer.synth) == 0;
            if (silent) {
                // A layer whose voices have ended plays out the block it is in (its last frames
                // may still hold a tail) and then rests until its next note. It rests only at a
                // boundary of its grid, so that the note finds it there.
                length = std::min(n, static_cast<std::size_t>((kLayers - layer.fill) % kLayers));
            }
            if (length > 0) {
                float* out[2] = {left, right};
                fluid_synth_process(layer.synth, static_cast<int>(length), 0, nullptr, 2, out);
                layer.fill = static_cast<int>((static_cast<std::size_t>(layer.fill) + length) %
                                              static_cast<std::size_t>(kLayers));
            }
            if (silent && layer.fill == 0) {
                layer.running = false;
            }
        }
        m_position += n;
        left += n;
        right += n;
        frames -= n;
    }
}

bool DrumSynth::sounding() const {
    return std::any_of(m_layers.begin(), m_layers.end(), [](const Layer& layer) {
        return layer.running && fluid_synth_get_active_voice_count(layer.synth) > 0;
    });
}

void DrumSynth::allSoundOff() {
    for (Layer& layer : m_layers) {
        fluid_synth_all_sounds_off(layer.synth, -1);
    }
}

} // namespace kw
