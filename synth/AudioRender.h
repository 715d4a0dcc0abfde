// Rendering a bank to a WAV file: what `kettlewerk play` would play, every port's notes through
// the built-in synth, faster than real time and with every note at its exact sample.
//
// The real engine plays the bank on the manual timer, tick by tick, on output ports that record
// what they are sent; tick n of the render sounds at frame n x 2.5 s / BPM (rounded to the
// nearest frame, counted from the first tick at frame 0, never accumulated), so the audio keeps the
// engine's ideal time exactly. After the last tick the transport is stopped as Stop does (held
// notes released) and the release tail plays until it is silent, at most kMaxTailSeconds.
//
// Any thread; everything it uses is its own, so the window thread hands it a snapshot taken under
// the sequencer lock and may render on a worker thread.
#pragma once

#include "files/BankFile.h"
#include "synth/SynthSettings.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kw {

struct RenderOptions {
    enum class Start {
        BankDefault, // as the bank was saved: its song in Song mode, else its current pattern
        Pattern,     // `pattern`, in Pattern mode
        Song,        // the song from its first entry
    };
    Start start = Start::BankDefault;
    int pattern = 0; // 0-based, for Start::Pattern
    // How long: after `passes` pattern passes in all, or after `seconds`, whichever is set (the
    // first to end wins when both are). With neither, the music plays once through: the song
    // once, or the chain from the start pattern until it comes back to a pattern it played, each
    // pattern its loop count.
    std::uint64_t passes = 0;
    double seconds = 0.0;
    int bpm = 0; // 0 for the bank's own tempo
    int sampleRate = 48000;
    SynthSettings synth;
};

// The longest render: a float WAV of an hour at 96 kHz stays below the format's 4 GB.
constexpr double kMaxRenderSeconds = 3600.0;
constexpr double kMaxTailSeconds = 5.0;

enum class RenderStatus { Ok, Cancelled, Failed };

struct RenderResult {
    RenderStatus status = RenderStatus::Failed;
    std::string message; // for the user when Failed
    std::uint64_t frames = 0;
    std::uint64_t notes = 0; // note-ons played
    std::uint64_t ticks = 0;
};

// Called now and then, on the rendering thread, with the part done from 0 to 1; returning false
// cancels the render.
using RenderProgress = std::function<bool(double done)>;

// Renders the bank into `wavPath`. The file appears only when the render succeeds: a cancelled or
// failed render leaves no file (and an old file at `wavPath` as it was). A path that holds a
// pattern bank is refused, so that a slip of the keyboard never costs a bank.
RenderResult renderBank(const BankSnapshot& bank, const std::string& wavPath,
                        const RenderOptions& options, const RenderProgress& progress = {});

// The frame at which tick n sounds: n x 2.5 s / BPM at `sampleRate`, to the nearest frame.
std::uint64_t tickFrame(std::uint64_t tick, int bpm, int sampleRate);

} // namespace kw
