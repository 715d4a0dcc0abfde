// Rendering a bank to a WAV file, checked by listening: the file is read back and the drum hits
// are found in it by an onset detector, each where the tick it was played on says it belongs.
#include "synth/AudioRender.h"

#include "files/BankFile.h"
#include "sequencer/DrumKit.h"
#include "sequencer/PassWalker.h"
#include "sequencer/SequencerState.h"
#include "support/Onsets.h"
#include "synth/SoundFontPath.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <string>
#include <vector>

namespace kw {
namespace {

namespace fs = std::filesystem;

constexpr int kRate = 48000;
constexpr std::size_t kOneMs = kRate / 1000;

// Track indices of the new pattern's drum kit.
constexpr int kKickTrack = 0;
constexpr int kSnareTrack = 1;
constexpr int kClosedHatTrack = 2;
constexpr int kClapTrack = 4;
constexpr int kCrashTrack = 8;
constexpr int kRimTrack = 10;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kw-render-XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data())) {
            m_path = made;
        }
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    std::string path(const std::string& name) const { return m_path + "/" + name; }
    std::string file(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }
    // Every name in the folder: a render that leaves a temporary file behind shows here.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(m_path)) {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }

private:
    std::string m_path;
};

struct Wav {
    int rate = 0;
    int channels = 0;
    int format = 0;
    std::vector<float> left, right;
};

Wav readWav(const std::string& path) {
    Wav wav;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return wav;
    }
    wav.rate = info.samplerate;
    wav.channels = info.channels;
    wav.format = info.format;
    std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    for (sf_count_t i = 0; i < info.frames && info.channels == 2; ++i) {
        wav.left.push_back(frames[static_cast<std::size_t>(2 * i)]);
        wav.right.push_back(frames[static_cast<std::size_t>(2 * i + 1)]);
    }
    return wav;
}

// Left plus right, so that a hit panned to either side is heard.
std::vector<float> mono(const Wav& wav) {
    std::vector<float> m(wav.left.size());
    for (std::size_t i = 0; i < m.size(); ++i) {
        m[i] = wav.left[i] + wav.right[i];
    }
    return m;
}

float peak(const std::vector<float>& v, std::size_t from, std::size_t to) {
    float p = 0.0f;
    for (std::size_t i = from; i < std::min(to, v.size()); ++i) {
        p = std::max(p, std::fabs(v[i]));
    }
    return p;
}

// A bank built with the program's own record operations, as the desktop program builds it.
class BankBuilder {
public:
    BankBuilder() : m_state(CreateSequencerState()) {}
    ~BankBuilder() { FreeSequencerBlocks(m_state); }
    BankBuilder(const BankBuilder&) = delete;
    BankBuilder& operator=(const BankBuilder&) = delete;

    SequencerState* state() { return m_state; }
    Pattern& pattern(int index) {
        while (m_state->patternCount <= index) {
            AddPattern(m_state, "More");
        }
        return *patternAt(m_state, index);
    }
    void song(const std::vector<int>& indices) {
        SongEntry* tail = nullptr;
        for (const int index : indices) {
            SongEntry* e = NewSongEntry(index);
            if (tail) {
                e->prev = farOf(tail);
                tail->next = farOf(e);
            } else {
                m_state->songHead = farOf(e);
            }
            tail = e;
        }
        m_state->songCursor = m_state->songHead;
    }
    BankSnapshot snapshot() const { return takeSnapshot(*m_state); }

private:
    SequencerState* m_state;
};

// The ideal frame of a tick: tick x 2.5 s / BPM, to the nearest frame.
double idealFrame(std::uint64_t tick, int bpm) {
    return static_cast<double>(tick) * 2.5 / bpm * kRate;
}

// The ticks at which a pattern's triggers fire in one pass, from the pattern's timing preset, and
// the pass's length. Only patterns whose steps are reached in order are used here.
struct PassPlan {
    std::vector<std::uint32_t> hitTicks;
    std::uint32_t length = 0;
};

PassPlan planOf(const SequencerState& s, const Pattern& p) {
    PassPlan plan;
    const TimingPreset& preset = s.presets[p.timingPreset];
    plan.length = PassWalker::passLength(preset, p.lastStep);
    for (int step = 0; step <= p.lastStep; ++step) {
        for (const Track& t : p.tracks) {
            if ((t.steps[step] & kStepVelocityMask) != 0) {
                plan.hitTicks.push_back(static_cast<std::uint16_t>(preset.stepTick[step]));
                break;
            }
        }
    }
    return plan;
}

RenderOptions optionsAt(int bpm) {
    RenderOptions o;
    o.bpm = bpm;
    o.sampleRate = kRate;
    return o;
}

// Two patterns of short, sharp hits: pattern 0 on a swing preset (its odd steps two ticks late),
// played twice, chains to pattern 1 on the straight preset with a last step of its own, which
// chains back. 133 BPM puts the ticks between frames (a tick is 902.25... frames).
void buildGroove(BankBuilder& b) {
    Pattern& p0 = b.pattern(0);
    p0.timingPreset = 2;
    p0.lastStep = 15;
    p0.loopCount = 2;
    p0.chainTo = 1;
    p0.tracks[kSnareTrack].steps[0] = 110;
    p0.tracks[kRimTrack].steps[3] = 100;
    p0.tracks[kSnareTrack].steps[6] = 100;
    p0.tracks[kClapTrack].steps[9] = 110;
    p0.tracks[kRimTrack].steps[13] = 100;
    Pattern& p1 = b.pattern(1);
    p1.timingPreset = 0;
    p1.lastStep = 11;
    p1.loopCount = 1;
    p1.chainTo = 0;
    p1.tracks[kClapTrack].steps[1] = 110;
    p1.tracks[kRimTrack].steps[5] = 110;
    p1.tracks[kSnareTrack].steps[10] = 110;
    b.state()->currentPattern = 0;
    b.state()->playMode = 1;
    b.state()->bpm = 90; // overridden by the render's tempo
}

struct StartCase {
    const char* name;
    RenderOptions::Start start;
    std::vector<int> passes; // the patterns played, in order, once through
};

TEST(AudioRender, EveryHitSoundsAtItsIdealTime) {
    const StartCase cases[] = {
        // The chain from the current pattern until it comes back: 0 (loop count 2), then 1.
        {"pattern mode", RenderOptions::Start::BankDefault, {0, 0, 1}},
        // The song once, each entry its loop count.
        {"song", RenderOptions::Start::Song, {1, 0, 0, 1}},
    };
    const int bpm = 133;
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        BankBuilder b;
        buildGroove(b);
        b.song({1, 0, 1});
        std::vector<double> ideal;
        std::uint64_t passStart = 0;
        for (const int index : c.passes) {
            const PassPlan plan = planOf(*b.state(), *patternAt(b.state(), index));
            for (const std::uint32_t tick : plan.hitTicks) {
                ideal.push_back(idealFrame(passStart + tick, bpm));
            }
            passStart += plan.length;
        }
        TempDir dir;
        RenderOptions options = optionsAt(bpm);
        options.start = c.start;
        const RenderResult r = renderBank(b.snapshot(), dir.path("out.wav"), options);
        ASSERT_EQ(r.status, RenderStatus::Ok) << r.message;
        EXPECT_EQ(r.ticks, passStart);
        EXPECT_EQ(r.notes, ideal.size());

        const Wav wav = readWav(dir.path("out.wav"));
        EXPECT_EQ(wav.rate, kRate);
        EXPECT_EQ(wav.channels, 2);
        EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        EXPECT_EQ(wav.left.size(), r.frames);
        test::OnsetOptions detector;
        detector.guardMs = 0.5;
        const std::vector<std::size_t> onsets = test::findOnsets(mono(wav), detector);
        ASSERT_EQ(onsets.size(), ideal.size());
        for (std::size_t i = 0; i < onsets.size(); ++i) {
            EXPECT_NEAR(static_cast<double>(onsets[i]), ideal[i], kOneMs) << "hit " << i;
        }
        // Nothing sounds before the first hit, and it sounds at once: tick 0 is frame 0.
        const auto first = static_cast<double>(test::firstSound(mono(wav)));
        EXPECT_GE(first, std::floor(ideal.front()));
        EXPECT_LT(first, ideal.front() + kOneMs);
    }
}

// A crash on the last step rings on after the music ends: the file holds its tail, and the tail
// is played out until it is silent, not cut off.
TEST(AudioRender, ReleaseTailFollowsTheLastNote) {
    BankBuilder b;
    Pattern& p = b.pattern(0);
    p.lastStep = 7;
    p.tracks[kKickTrack].steps[0] = 120;
    p.tracks[kCrashTrack].steps[7] = kStepEndBit | 127; // released at once: the tail is release
    TempDir dir;
    RenderOptions options = optionsAt(120);
    options.passes = 1;
    const RenderResult r = renderBank(b.snapshot(), dir.path("tail.wav"), options);
    ASSERT_EQ(r.status, RenderStatus::Ok) << r.message;
    const Wav wav = readWav(dir.path("tail.wav"));
    const std::vector<float> m = mono(wav);
    const auto musicEnd = static_cast<std::size_t>(idealFrame(48, 120)); // 8 steps of 6 ticks
    ASSERT_GT(m.size(), musicEnd + kRate / 2);
    EXPECT_GT(peak(m, musicEnd, musicEnd + kRate / 2), 0.01f) << "the crash rings past the end";
    EXPECT_LE(m.size(), musicEnd + static_cast<std::size_t>(kMaxTailSeconds * kRate));
    EXPECT_LT(peak(m, m.size() - 960, m.size()), 1e-3f) << "the file ends in silence";
}

// How long the passes or the seconds make a render: the music always ends at the end of a tick,
// and the tail follows.
TEST(AudioRender, PassesAndSecondsSetTheLength) {
    struct Case {
        const char* name;
        std::uint64_t passes;
        double seconds;
        std::uint64_t ticks;
    } cases[] = {
        {"two passes", 2, 0.0, 2 * 48},
        {"seconds, at a tick boundary", 0, 1.0, 48}, // 1 s at 120 BPM is 48 ticks
        {"seconds, inside a tick", 0, 1.01, 49},     // the tick that begins before 1.01 s plays
        {"seconds before passes", 1, 0.5, 24},       // the first limit to come ends the render
        {"passes before seconds", 1, 5.0, 48},
        {"passes beyond once through", 5, 0.0, 5 * 48}, // the pattern loops on
    };
    for (const Case& c : cases) {
        BankBuilder b;
        Pattern& p = b.pattern(0);
        p.lastStep = 7;
        p.tracks[kClosedHatTrack].steps[0] = kStepEndBit | 100;
        p.tracks[kClosedHatTrack].steps[4] = kStepEndBit | 100;
        TempDir dir;
        RenderOptions options = optionsAt(120);
        options.passes = c.passes;
        options.seconds = c.seconds;
        const RenderResult r = renderBank(b.snapshot(), dir.path("len.wav"), options);
        ASSERT_EQ(r.status, RenderStatus::Ok) << c.name << ": " << r.message;
        EXPECT_EQ(r.ticks, c.ticks) << c.name;
        EXPECT_GE(r.frames, tickFrame(c.ticks, 120, kRate)) << c.name;
        EXPECT_EQ(readWav(dir.path("len.wav")).left.size(), r.frames) << c.name;
    }
}

TEST(AudioRender, TickFrameKeepsExactTimeOverLongRenders) {
    EXPECT_EQ(tickFrame(0, 133, kRate), 0u);
    EXPECT_EQ(tickFrame(1, 120, kRate), 1000u);
    EXPECT_EQ(tickFrame(1, 133, kRate), 902u);  // 902.26
    EXPECT_EQ(tickFrame(3, 133, kRate), 2707u); // 2706.77: rounded, not 3 x 902
    // An hour at 250 BPM: 360000 ticks of 480 frames, with no drift.
    EXPECT_EQ(tickFrame(360000, 250, kRate), 3600u * kRate);
    EXPECT_EQ(tickFrame(7, 1, 44100), 771750u);
}

// The time the sound stays within 40 dB of its peak.
double ringSeconds(const std::vector<float>& m) {
    const float top = peak(m, 0, m.size());
    std::size_t last = 0;
    for (std::size_t i = 0; i < m.size(); ++i) {
        if (std::fabs(m[i]) > top * 0.01f) {
            last = i;
        }
    }
    return static_cast<double>(last) / kRate;
}

// One held note 36 on channel 1 for two seconds: in the default mode it is the kit's kick, which
// dies away at once; in plain General MIDI it is a piano's low C, which sounds while it is held.
TEST(AudioRender, ChannelModeMakesChannelOneADrumOrAPiano) {
    auto render = [](SynthChannelMode mode) {
        BankBuilder b;
        Pattern& p = b.pattern(0);
        p.lastStep = 15;
        p.tracks[kKickTrack].steps[0] = 110; // no end bit: held to the end of the pass
        TempDir dir;
        RenderOptions options = optionsAt(120);
        options.passes = 1;
        options.synth.mode = mode;
        const RenderResult r = renderBank(b.snapshot(), dir.path("mode.wav"), options);
        EXPECT_EQ(r.status, RenderStatus::Ok) << r.message;
        std::vector<float> m = mono(readWav(dir.path("mode.wav")));
        m.resize(std::min<std::size_t>(m.size(), 2 * kRate)); // until the note's release
        return m;
    };
    const double drum = ringSeconds(render(SynthChannelMode::DrumsOnAllChannels));
    const double piano = ringSeconds(render(SynthChannelMode::GeneralMidi));
    EXPECT_LT(drum, 0.6) << "the kick decays by itself";
    EXPECT_GT(piano, 1.2) << "the piano note sounds on while held";
}

std::string prefixOfDefaultFont(std::size_t bytes) {
    std::string error;
    const std::string path = findSoundFont({}, &error);
    std::ifstream in(path, std::ios::binary);
    std::string data(bytes, '\0');
    in.read(data.data(), static_cast<std::streamsize>(bytes));
    data.resize(static_cast<std::size_t>(in.gcount()));
    return data;
}

// Nothing is written when the render cannot begin or does not finish, and a file already at the
// target stays exactly as it was; the folder holds no temporary file afterwards.
TEST(AudioRender, FailedOrCancelledRenderLeavesNoFile) {
    BankBuilder b;
    Pattern& p = b.pattern(0);
    p.tracks[kSnareTrack].steps[0] = 100;
    const BankSnapshot bank = b.snapshot();
    struct Case {
        const char* name;
        std::string soundFont;
        bool cancel;
        RenderStatus status;
        std::string message; // a part of the message
    };
    TempDir fonts;
    const std::vector<Case> cases = {
        {"missing sound font", fonts.path("none.sf2"), false, RenderStatus::Failed,
         "does not exist"},
        {"not a sound font", fonts.file("text.sf2", "plain words\n"), false, RenderStatus::Failed,
         "is not a SoundFont"},
        // The real font cut short in its sample data.
        {"damaged sound font", fonts.file("cut.sf2", prefixOfDefaultFont(200000)), false,
         RenderStatus::Failed, "is damaged"},
        {"cancelled", "", true, RenderStatus::Cancelled, ""},
    };
    for (const Case& c : cases) {
        for (const bool oldFile : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (oldFile ? ", over an old file" : ""));
            TempDir dir;
            const std::string target = dir.path("out.wav");
            if (oldFile) {
                dir.file("out.wav", "an older render");
            }
            RenderOptions options = optionsAt(120);
            options.passes = 4;
            options.synth.soundFont = c.soundFont;
            int calls = 0;
            ::testing::internal::CaptureStderr();
            const RenderResult r = renderBank(bank, target, options, [&](double done) {
                ++calls;
                EXPECT_GE(done, 0.0);
                EXPECT_LE(done, 1.0);
                return !(c.cancel && done > 0.1);
            });
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing on the terminal";
            EXPECT_EQ(r.status, c.status) << r.message;
            EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
            if (!c.soundFont.empty()) {
                EXPECT_NE(r.message.find(c.soundFont), std::string::npos) << r.message;
            }
            if (c.cancel) {
                EXPECT_GT(calls, 1) << "cancelled while rendering";
            }
            if (oldFile) {
                std::ifstream in(target);
                std::string kept;
                std::getline(in, kept);
                EXPECT_EQ(kept, "an older render");
                EXPECT_EQ(dir.names(), std::vector<std::string>{"out.wav"});
            } else {
                EXPECT_TRUE(dir.names().empty());
            }
        }
    }
}

TEST(AudioRender, RefusesWhatCannotBeRendered) {
    TempDir dir;
    BankBuilder b;
    b.pattern(0).tracks[kSnareTrack].steps[0] = 100;
    const BankSnapshot bank = b.snapshot();
    ASSERT_TRUE(writeBankFile(bank, dir.path("groove.kwk")).ok());
    const auto bankBytes = fs::file_size(dir.path("groove.kwk"));
    fs::create_directory(dir.path("folder"));
    struct Case {
        const char* name;
        std::string target;
        RenderOptions options;
        std::string message;
    };
    auto with = [](auto change) {
        RenderOptions o = optionsAt(120);
        change(o);
        return o;
    };
    const std::vector<Case> cases = {
        {"onto a pattern bank", dir.path("groove.kwk"), optionsAt(120), "is a pattern bank"},
        {"onto a folder", dir.path("folder"), optionsAt(120), "is a folder"},
        {"into a missing folder", dir.path("nowhere/out.wav"), optionsAt(120), "cannot be written"},
        {"a pattern the bank lacks", dir.path("out.wav"), with([](RenderOptions& o) {
             o.start = RenderOptions::Start::Pattern;
             o.pattern = 3;
         }),
         "The bank has no pattern 4 (it has 1)."},
        {"a song the bank lacks", dir.path("out.wav"),
         with([](RenderOptions& o) { o.start = RenderOptions::Start::Song; }),
         "You must build (edit) the song before you can play it!"},
        {"too long", dir.path("out.wav"), with([](RenderOptions& o) {
             o.bpm = 1;
             o.passes = 100;
         }),
         "longer than an hour"},
        {"a tempo out of range", dir.path("out.wav"), with([](RenderOptions& o) { o.bpm = 251; }),
         "from 1 to 250"},
    };
    for (const Case& c : cases) {
        const RenderResult r = renderBank(bank, c.target, c.options);
        EXPECT_EQ(r.status, RenderStatus::Failed) << c.name;
        EXPECT_NE(r.message.find(c.message), std::string::npos) << c.name << ": " << r.message;
    }
    EXPECT_EQ(fs::file_size(dir.path("groove.kwk")), bankBytes) << "the bank is untouched";
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"folder", "groove.kwk"}));
}

// The render is for hearing a bank without its instruments: every track on a port sounds, also
// on a port the bank has no device for, or in a bank with no device at all; a track on no port
// stays silent.
TEST(AudioRender, EveryPortSoundsThroughTheSynth) {
    BankBuilder b;
    Pattern& p = b.pattern(0);
    p.lastStep = 15;
    p.tracks[kSnareTrack].steps[0] = 100;
    p.tracks[kRimTrack].steps[8] = 100;
    p.tracks[kRimTrack].port = 7;
    p.tracks[kClapTrack].steps[4] = 100;
    p.tracks[kClapTrack].port = 0;
    b.state()->outCount = 0;
    TempDir dir;
    const RenderResult r = renderBank(b.snapshot(), dir.path("ports.wav"), optionsAt(120));
    ASSERT_EQ(r.status, RenderStatus::Ok) << r.message;
    EXPECT_EQ(r.notes, 2u);
    test::OnsetOptions detector;
    detector.guardMs = 0.5;
    const std::vector<std::size_t> onsets =
        test::findOnsets(mono(readWav(dir.path("ports.wav"))), detector);
    ASSERT_EQ(onsets.size(), 2u);
    EXPECT_NEAR(static_cast<double>(onsets[1]), idealFrame(48, 120), kOneMs);
}

} // namespace
} // namespace kw
