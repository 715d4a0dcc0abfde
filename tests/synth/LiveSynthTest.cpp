// The synth's live output through the system's audio: where no sound output exists, opening fails
// with a message that says what to do, nothing is printed on the terminal, and nothing else stops
// working; where one opens, what the synth is sent is heard there.
#include "synth/LiveSynth.h"

#include "platform/Clock.h"
#include "platform/MidiBackend.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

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

// ALSA's default device, as a desktop's sound card would be, here one that writes what it is given
// into a file (raw 16-bit samples) instead of a loudspeaker. It takes the samples as fast as they
// come, so it says nothing of timing: only that the notes reach the sound output.
class AlsaDefaultIntoFile {
public:
    AlsaDefaultIntoFile() {
        const auto folder =
            std::filesystem::temp_directory_path() / ("kw-alsa-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        m_folder = folder.string();
        m_samples = (folder / "out.raw").string();
        const std::string config = (folder / "asound.conf").string();
        std::ofstream(config) << "pcm.!default {\n"
                                 "    type file\n"
                                 "    slave { pcm { type null } }\n"
                                 "    file \""
                              << m_samples
                              << "\"\n"
                                 "    format raw\n"
                                 "}\n";
        if (const char* before = std::getenv("ALSA_CONFIG_PATH")) {
            m_before = before;
        }
        ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    }
    ~AlsaDefaultIntoFile() {
        if (m_before) {
            ::setenv("ALSA_CONFIG_PATH", m_before->c_str(), 1);
        } else {
            ::unsetenv("ALSA_CONFIG_PATH");
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    // The loudest sample written so far, of at most the first `limit` bytes.
    int loudest(std::size_t limit) const {
        std::ifstream in(m_samples, std::ios::binary);
        std::vector<char> bytes(limit);
        in.read(bytes.data(), static_cast<std::streamsize>(limit));
        int peak = 0;
        for (std::streamsize i = 0; i + 1 < in.gcount(); i += 2) {
            const auto sample = static_cast<std::int16_t>(
                static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)]) |
                (static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i + 1)]) << 8));
            peak = std::max(peak, std::abs(static_cast<int>(sample)));
        }
        return peak;
    }

private:
    std::string m_folder;
    std::string m_samples;
    std::optional<std::string> m_before;
};

// On a desktop the synth plays through the system's audio, ALSA where no sound server runs: the
// kick of a new bank's first track is heard there, and the port closes cleanly.
TEST(LiveSynth, PlaysThroughTheSystemsAudioWhereItOpens) {
    AlsaDefaultIntoFile device;
    SteadyClock clock;
    SynthDriverOptions options;
    options.drivers = {"alsa"};
    std::string error;
    auto port = openDriverSynth(clock, {}, options, &error);
    ASSERT_NE(port, nullptr) << error;
    const std::array<std::uint8_t, 3> kick = {0x90, 36, 110};
    EXPECT_TRUE(port->send(kick));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    port.reset();
    // The stream runs far faster than real time into the file; the kick lies near its start.
    EXPECT_GT(device.loudest(8u << 20), 1000) << "the kick never reached the sound output";
}

} // namespace
} // namespace kw
