#include "synth/DrumSynth.h"

#include "support/Onsets.h"
#include "synth/SoundFontPath.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kw {
namespace {

constexpr double kRate = 48000.0;

std::uint32_t noteOn(int channel, int key, int velocity) {
    return static_cast<std::uint32_t>(0x90 | channel) | (static_cast<std::uint32_t>(key) << 8) |
           (static_cast<std::uint32_t>(velocity) << 16);
}

struct Hit {
    std::size_t frame; // from the start of the render
    std::uint32_t message;
};

struct Stereo {
    std::vector<float> left, right;
};

// Renders `frames` frames in blocks of `block` frames, as an audio callback would, with each hit
// handed to the block it falls in at its offset there.
Stereo renderHits(DrumSynth& synth, const std::vector<Hit>& hits, std::size_t frames,
                  std::size_t block = 256) {
    Stereo out{std::vector<float>(frames), std::vector<float>(frames)};
    std::size_t next = 0;
    for (std::size_t start = 0; start < frames; start += block) {
        const std::size_t n = std::min(block, frames - start);
        std::vector<SynthEvent> events;
        while (next < hits.size() && hits[next].frame < start + n) {
            events.push_back(
                {static_cast<std::uint32_t>(hits[next].frame - start), hits[next].message});
            ++next;
        }
        synth.renderBlock(events, out.left.data() + start, out.right.data() + start, n);
    }
    return out;
}

std::unique_ptr<DrumSynth> makeSynth(SynthChannelMode mode = SynthChannelMode::DrumsOnAllChannels) {
    std::string error;
    auto synth = DrumSynth::create({mode, {}}, kRate, &error);
    EXPECT_NE(synth, nullptr) << error;
    return synth;
}

double energy(const std::vector<float>& v, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < std::min(to, v.size()); ++i) {
        sum += static_cast<double>(v[i]) * v[i];
    }
    return sum;
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kw-synth-XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data())) {
            m_path = made;
        }
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::string file(const std::string& name, const std::string& bytes) const {
        const std::string path = m_path + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string path(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string prefixOfDefaultFont(std::size_t bytes) {
    std::string path;
    for (const std::string& p : defaultSoundFontPaths()) {
        if (std::filesystem::exists(p)) {
            path = p;
            break;
        }
    }
    std::ifstream in(path, std::ios::binary);
    std::string data(bytes, '\0');
    in.read(data.data(), static_cast<std::streamsize>(bytes));
    data.resize(static_cast<std::size_t>(in.gcount()));
    return data;
}

TEST(DrumSynth, FindsTheSystemSoundFont) {
    auto synth = makeSynth();
    ASSERT_NE(synth, nullptr);
    EXPECT_TRUE(std::filesystem::exists(synth->soundFontPath())) << synth->soundFontPath();
}

TEST(DrumSynth, BadSoundFontGivesAMessageAndNothingOnTheTerminal) {
    TempDir dir;
    // A RIFF header that claims a SoundFont, then garbage: FluidSynth starts to parse and fails.
    const std::string fakeHeader = std::string("RIFF\x10\0\0\0sfbk", 12) + std::string(64, '\x7f');
    struct Case {
        std::string path;
        std::string expected;
    } cases[] = {
        {dir.path("missing.sf2"), "does not exist"},
        {dir.file("text.sf2", "this is not a sound font\n"), "is not a SoundFont"},
        {dir.file("empty.sf2", ""), "is not a SoundFont"},
        {dir.file("garbage.sf2", fakeHeader), "is damaged"},
        // The real font cut off in its sample data.
        {dir.file("truncated.sf2", prefixOfDefaultFont(200000)), "is damaged"},
        {dir.path(""), "is not a file"},
    };
    for (const Case& c : cases) {
        std::string error;
        ::testing::internal::CaptureStderr();
        auto synth =
            DrumSynth::create({SynthChannelMode::DrumsOnAllChannels, c.path}, kRate, &error);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(synth, nullptr) << c.path;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.path << ": " << error;
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_EQ(printed, "") << c.path;
    }
}

TEST(DrumSynth, RateOutsideFluidSynthsRangeIsRefused) {
    for (double rate : {0.0, 4000.0, 192000.0, std::nan("")}) {
        std::string error;
        EXPECT_EQ(DrumSynth::create({}, rate, &error), nullptr) << rate;
        EXPECT_NE(error.find("8000 to 96000 Hz"), std::string::npos) << error;
    }
}

// The strongest statement of sample-exact placement: a note at frame k renders exactly what the
// same note renders at frame 0, moved by k frames, whatever k is relative to FluidSynth's blocks
// and to the caller's blocks.
TEST(DrumSynth, NoteStartsAtItsExactFrame) {
    const std::size_t length = 24000;
    auto reference = makeSynth();
    ASSERT_NE(reference, nullptr);
    const Stereo at0 = renderHits(*reference, {{0, noteOn(0, 38, 110)}}, length);
    const std::size_t lead = test::firstSound(at0.left);
    ASSERT_LT(lead, 100u) << "the snare must sound at once";

    for (std::size_t k : {1u, 5u, 63u, 64u, 65u, 200u, 255u, 256u, 1000u, 4321u}) {
        auto synth = makeSynth();
        const Stereo moved = renderHits(*synth, {{k, noteOn(0, 38, 110)}}, length + k);
        EXPECT_EQ(test::firstSound(moved.left), k + lead) << "note at frame " << k;
        float worst = 0.0f;
        for (std::size_t i = 0; i < length; ++i) {
            worst = std::max({worst, std::fabs(moved.left[k + i] - at0.left[i]),
                              std::fabs(moved.right[k + i] - at0.right[i])});
        }
        EXPECT_LT(worst, 1e-6f) << "note at frame " << k;
    }
}

// Several notes in one block, in different FluidSynth layers, each at its own frame; and the
// caller's block size does not matter.
TEST(DrumSynth, NotesInOneBlockEachStartAtTheirFrame) {
    const std::vector<Hit> hits = {
        {3000, noteOn(0, 36, 120)}, {3017, noteOn(1, 42, 120)}, {3100, noteOn(2, 37, 100)}};
    auto a = makeSynth();
    auto b = makeSynth();
    const Stereo in256 = renderHits(*a, hits, 12000, 256);
    const Stereo in37 = renderHits(*b, hits, 12000, 37);
    for (std::size_t i = 0; i < in256.left.size(); ++i) {
        ASSERT_NEAR(in256.left[i], in37.left[i], 1e-6f) << "frame " << i;
    }
    // Each hit alone, summed, is the same sound: the layers mix without changing each other.
    std::vector<float> sum(12000, 0.0f);
    for (const Hit& h : hits) {
        auto alone = makeSynth();
        const Stereo one = renderHits(*alone, {h}, 12000, 256);
        for (std::size_t i = 0; i < sum.size(); ++i) {
            sum[i] += one.left[i];
        }
    }
    for (std::size_t i = 0; i < sum.size(); ++i) {
        ASSERT_NEAR(in256.left[i], sum[i], 1e-5f) << "frame " << i;
    }
}

TEST(DrumSynth, DrumsOnAllChannelsOrOnlyOnChannelTen) {
    auto render = [](SynthChannelMode mode, int channel) {
        auto synth = makeSynth(mode);
        return renderHits(*synth, {{0, noteOn(channel, 36, 100)}}, 9600).left;
    };
    const auto drumsCh1 = render(SynthChannelMode::DrumsOnAllChannels, 0);
    const auto drumsCh10 = render(SynthChannelMode::DrumsOnAllChannels, 9);
    const auto drumsCh16 = render(SynthChannelMode::DrumsOnAllChannels, 15);
    const auto gmCh1 = render(SynthChannelMode::GeneralMidi, 0);
    const auto gmCh10 = render(SynthChannelMode::GeneralMidi, 9);
    EXPECT_GT(energy(drumsCh1, 0, 9600), 1e-3);
    EXPECT_EQ(drumsCh1, drumsCh10) << "channel 1 plays the kick of the drum kit";
    EXPECT_EQ(drumsCh16, drumsCh10);
    EXPECT_EQ(gmCh10, drumsCh10) << "channel 10 is the drum kit in both modes";
    EXPECT_GT(energy(gmCh1, 0, 9600), 1e-3) << "channel 1 plays a piano in plain General MIDI";
    EXPECT_NE(gmCh1, gmCh10);
}

TEST(DrumSynth, SystemResetKeepsTheChannelMode) {
    auto plain = makeSynth();
    auto reset = makeSynth();
    reset->applyMessage(0xFF);
    EXPECT_EQ(renderHits(*plain, {{0, noteOn(0, 36, 100)}}, 4800).left,
              renderHits(*reset, {{0, noteOn(0, 36, 100)}}, 4800).left);
}

// FluidSynth cuts the open hi-hat when the closed one plays (their exclusive class); the two notes
// here start in different layers, and the cut must still happen.
TEST(DrumSynth, ClosedHiHatCutsTheOpenOneAcrossLayers) {
    const std::size_t closedAt = 4801; // a different layer from the open hi-hat's at frame 0
    auto both = makeSynth();
    const Stereo cut =
        renderHits(*both, {{0, noteOn(0, 46, 120)}, {closedAt, noteOn(0, 42, 120)}}, 48000);
    auto openOnly = makeSynth();
    const Stereo ringing = renderHits(*openOnly, {{0, noteOn(0, 46, 120)}}, 48000);
    auto closedOnly = makeSynth();
    const Stereo closed = renderHits(*closedOnly, {{closedAt, noteOn(0, 42, 120)}}, 48000);
    // Half a second later the open hi-hat would still ring; cut, only what the closed one leaves.
    const double after = energy(cut.left, 24000, 48000);
    EXPECT_GT(energy(ringing.left, 24000, 48000), 1e-4) << "the open hi-hat rings on by itself";
    EXPECT_LT(after, 0.01 * energy(ringing.left, 24000, 48000) + energy(closed.left, 24000, 48000));
}

TEST(DrumSynth, FallsSilentAfterTheTail) {
    auto synth = makeSynth();
    synth->applyMessage(noteOn(0, 38, 100));
    EXPECT_TRUE(synth->sounding());
    std::vector<float> l(4800), r(4800);
    int blocks = 0;
    while (synth->sounding() && blocks < 200) {
        synth->render(l.data(), r.data(), l.size());
        ++blocks;
    }
    EXPECT_FALSE(synth->sounding()) << "a snare stops within 20 seconds";
    synth->render(l.data(), r.data(), l.size());
    EXPECT_EQ(energy(l, 0, l.size()), 0.0);
    EXPECT_EQ(synth->position(), static_cast<std::uint64_t>(blocks + 1) * 4800u);
}

TEST(DrumSynth, AllSoundOffSilencesAtOnce) {
    auto synth = makeSynth();
    synth->applyMessage(noteOn(0, 49, 127)); // crash cymbal: rings for seconds
    std::vector<float> l(4800), r(4800);
    synth->render(l.data(), r.data(), l.size());
    synth->allSoundOff();
    synth->render(l.data(), r.data(), l.size());
    synth->render(l.data(), r.data(), l.size());
    EXPECT_EQ(energy(l, 0, l.size()), 0.0);
    EXPECT_FALSE(synth->sounding());
}

} // namespace
} // namespace kw
