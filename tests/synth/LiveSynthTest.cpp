// The synth's live output where no sound output exists: opening fails with a message that says
// what to do, nothing is printed on the terminal, and nothing else stops working.
#include "synth/LiveSynth.h"

#include "platform/Clock.h"
#include "platform/MidiBackend.h"

#include <gtest/gtest.h>
#include <string>

namespace kw {
namespace {

TEST(LiveSynth, WithoutASoundOutputOpeningFailsWithAMessage) {
    SteadyClock clock;
    std::string error;
    ::testing::internal::CaptureStderr();
    auto port = openDriverSynth(clock, {}, SynthDriverOptions{}, &error);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    if (port) {
        GTEST_SKIP() << "this machine has a sound output";
    }
    EXPECT_EQ(error.rfind("The Kettlewerk Synth has no sound output", 0), 0u) << error;
    // Each driver tried is named with the reason it gave.
    EXPECT_NE(error.find("PulseAudio: "), std::string::npos) << error;
    EXPECT_NE(error.find("ALSA: "), std::string::npos) << error;
    EXPECT_NE(error.find("--midi=jack"), std::string::npos) << error;
    EXPECT_NE(error.find("Rendering to an audio file"), std::string::npos) << error;
    // Neither FluidSynth's complaints nor ALSA's own lines reach the terminal.
    EXPECT_EQ(printed, "");

    // The same through the factory the program opens the synth with, on a machine without JACK.
    NullMidiBackend none;
    SynthPortFactory factory = makeLiveSynthFactory(none, clock, [] { return SynthSettings{}; });
    std::string again;
    EXPECT_EQ(factory(&again), nullptr);
    EXPECT_EQ(again, error);
}

TEST(LiveSynth, ADriverThisFluidSynthLacksIsNamedInTheMessage) {
    SteadyClock clock;
    SynthDriverOptions options;
    options.drivers = {"no-such-driver"};
    std::string error;
    EXPECT_EQ(openDriverSynth(clock, {}, options, &error), nullptr);
    EXPECT_NE(error.find("plays through none of no-such-driver"), std::string::npos) << error;
}

TEST(LiveSynth, ASoundFontFaultIsToldBeforeAnyDriverIsTried) {
    SteadyClock clock;
    const SynthSettings settings{SynthChannelMode::DrumsOnAllChannels, "/nonexistent/kit.sf2"};
    std::string error;
    EXPECT_EQ(openDriverSynth(clock, settings, SynthDriverOptions{}, &error), nullptr);
    EXPECT_EQ(error, "The sound font \"/nonexistent/kit.sf2\" does not exist.");
}

} // namespace
} // namespace kw
