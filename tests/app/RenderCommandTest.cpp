// `kettlewerk render` run as a program: what it writes, what it refuses, and that a render
// stopped by a signal leaves nothing behind.
#include "files/BankFile.h"
#include "sequencer/SequencerState.h"
#include "support/Onsets.h"
#include "synth/SoundFontPath.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kw {
namespace {

namespace fs = std::filesystem;

// The build supplies the path as a macro. It is handed to execv, which does not search PATH, so a
// bare program name would not do.
const std::string kProgram = KW_PROGRAM;

// A folder of the test's own that is deleted with all its contents when the object goes out of
// scope. Tests compare names() with the exact list of files they expect, so a stray or temporary
// file left by the program shows up as a failure.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X's in place, which is why the pattern is a string that can be
        // written to and not a constant.
        std::string pattern = (fs::temp_directory_path() / "kw-rendercmd-XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data())) {
            m_path = made;
        }
    }
    ~TempDir() {
        std::error_code ignored;
        // The overload with an error code does not report a failed removal by throwing, which
        // matters in a destructor.
        fs::remove_all(m_path, ignored);
    }
    std::string path(const std::string& name) const { return m_path + "/" + name; }
    std::string file(const std::string& name, const std::string& bytes) const {
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before the path is returned.
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(m_path)) {
            found.push_back(entry.path().filename().string());
        }
        // A directory is listed in no particular order; sorting lets callers compare with a fixed
        // list.
        std::sort(found.begin(), found.end());
        return found;
    }

private:
    std::string m_path;
};

// Reads the file as raw bytes. One that cannot be opened gives an empty string, not an error.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A bank of one pattern of 16 steps: a snare on step 0 and a rim shot on step 8. With `heavy`,
// every track has every step set, for a render that takes a while.
void writeBank(const std::string& path, bool heavy = false) {
    SequencerState* s = CreateSequencerState();
    Pattern* p = patternAt(s, 0);
    // Step 15 is the last one played, which makes 16 steps of 6 ticks, or 96 ticks a pass. Step 8
    // therefore falls on tick 48, halfway through.
    p->lastStep = 15;
    p->tracks[1].steps[0] = 100;
    p->tracks[10].steps[8] = 100;
    if (heavy) {
        for (Track& t : p->tracks) {
            for (std::uint8_t& step : t.steps) {
                step = 100;
            }
        }
    }
    const FileReport r = writeBankFile(takeSnapshot(*s), path);
    // Freed before the check, because a failing ASSERT returns from the function at once.
    FreeSequencerBlocks(s);
    ASSERT_TRUE(r.ok()) << r.detail;
}

// How a run ended: the program's exit code, 128 plus the signal number if a signal killed it, or
// -1 if it could not be started or waited for.
struct Outcome {
    int status = -1;
    std::string output; // standard output and error together
};

// Starts argv[0] with both output streams going to outPath and returns at once, so that a caller
// can send signals while the program runs. The caller must pass the result to waitFor, which
// collects the child and also copes with the -1 of a failed fork. If the program cannot be
// executed, the child exits with 127.
pid_t spawn(const std::vector<std::string>& argv, const std::string& outPath) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        // execv finds the end of the argument list by this null pointer.
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// Blocks until the child ends and turns its status into one number, as a shell does: an exit code
// stands as it is, and death by SIGTERM (15) gives 143.
int waitFor(pid_t pid) {
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the program with its output into a file outside `dir`, so that the folder shows only what
// the program itself left there.
Outcome run(std::vector<std::string> args) {
    // The process id keeps test programs running side by side from sharing the file. Runs within
    // one process follow each other and can use the same name.
    const std::string out = ::testing::TempDir() + "kw-rendercmd-" + std::to_string(::getpid());
    args.insert(args.begin(), kProgram);
    Outcome r;
    r.status = waitFor(spawn(args, out));
    // Read only after waitFor has returned, when the program has written all it is going to.
    r.output = readAll(out);
    std::remove(out.c_str());
    return r;
}

TEST(RenderCommand, WritesTheWavWithOptionsAnywhere) {
    TempDir dir;
    const std::string bank = dir.path("groove.kwk");
    writeBank(bank);
    // Options before and after the bank's name, in both spellings.
    const Outcome r = run(
        {"--bpm", "150", "render", "--rate=44100", bank, dir.path("groove.wav"), "--passes", "2"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("wrote"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Rendering ["), std::string::npos) << "no bar when not on a terminal";
    // Zeroed because libsndfile expects the format field to be 0 when it opens an ordinary file
    // for reading.
    SF_INFO info{};
    SNDFILE* f = sf_open(dir.path("groove.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    // Samples are interleaved, so the buffer needs frames times channels, while sf_readf_float
    // counts in frames.
    std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    EXPECT_EQ(info.samplerate, 44100);
    // Has to hold before the loop below, which takes the samples in pairs.
    ASSERT_EQ(info.channels, 2);
    std::vector<float> left(frames.size() / 2);
    for (std::size_t i = 0; i < left.size(); ++i) {
        // Adds both channels together, so that a hit is found wherever it lies between left and
        // right.
        left[i] = frames[2 * i] + frames[2 * i + 1];
    }
    test::OnsetOptions detector;
    detector.sampleRate = 44100;
    detector.guardMs = 0.5;
    // Two passes of 96 ticks at 150 BPM, a hit at ticks 0 and 48 of each: 0.8 s apart.
    const std::vector<std::size_t> onsets = test::findOnsets(left, detector);
    // Two hits in each of two passes. If --passes were ignored or a hit were lost, the count would
    // differ.
    ASSERT_EQ(onsets.size(), 4u);
    for (std::size_t i = 0; i < onsets.size(); ++i) {
        // At 24 ticks to the beat, 48 ticks are two beats, or 0.8 s at 150 BPM. The hits belong at
        // frames 0, 35280, 70560 and 105840, each within 44.1 frames, which is one millisecond.
        EXPECT_NEAR(static_cast<double>(onsets[i]), 0.8 * 44100 * static_cast<double>(i), 44.1)
            << "hit " << i;
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"groove.kwk", "groove.wav"}));
}

TEST(RenderCommand, RefusesBadInputWithAMessageAndWritesNothing) {
    TempDir dir;
    const std::string bank = dir.path("groove.kwk");
    writeBank(bank);
    const std::string notABank = dir.file("notes.txt", "not a bank\n");
    // A folder apart, so that the sound font does not appear in the listing of `dir` checked after
    // each case.
    TempDir fonts;
    const std::string text = fonts.file("text.sf2", "not a sound font\n");
    const std::string out = dir.path("out.wav");
    // One command line with the exit status and a piece of the message it must give. Status 2 is
    // for a command line wrong in itself, 1 for one that reads well but cannot be carried out:
    // --pattern 101 is out of range for any bank and gives 2, while --pattern 2 gives 1 because
    // this bank has one pattern.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"render"}, 2, "which bank, and which WAV file?"},
        {{"render", bank}, 2, "which bank, and which WAV file?"},
        {{"render", bank, out, "extra.wav"}, 2, "a bank and one WAV file only"},
        {{"render", bank, out, "--bpm", "0"}, 2, "--bpm takes a tempo from 1 to 250"},
        {{"render", bank, out, "--bpm"}, 2, "--bpm takes a tempo from 1 to 250"},
        {{"render", bank, out, "--rate", "4000"}, 2, "--rate takes a sample rate"},
        {{"render", bank, out, "--seconds", "-1"}, 2, "--seconds takes a number"},
        {{"render", bank, out, "--seconds", "4000"}, 2, "at most 3600"},
        {{"render", bank, out, "--passes", "0"}, 2, "--passes takes a positive number"},
        {{"render", bank, out, "--pattern", "101"}, 2, "--pattern takes a number from 1 to 100"},
        {{"render", bank, out, "--passes", "1", "--seconds", "1"}, 2, "choose one"},
        {{"render", bank, out, "--song", "--pattern", "1"}, 2, "choose one"},
        {{"render", bank, out, "--song=yes"}, 2, "--song takes no value"},
        {{"render", bank, out, "--loud"}, 2, "unknown option '--loud'"},
        {{"render", dir.path("missing.kwk"), out}, 1, "Command failed."},
        {{"render", notABank, out}, 1, "not compatible"},
        {{"render", bank, out, "--pattern", "2"}, 1, "The bank has no pattern 2 (it has 1)."},
        {{"render", bank, out, "--song"}, 1, "You must build (edit) the song"},
        {{"render", bank, out, "--soundfont", fonts.path("gone.sf2")}, 1, "does not exist"},
        {{"render", bank, out, "--soundfont", text}, 1, "is not a SoundFont"},
        {{"render", bank, bank}, 1, "is a pattern bank"},
    };
    // Kept for the check after the loop: the last case names the bank as its own output, and the
    // bank must come through unchanged.
    const auto bankBytes = readAll(bank);
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) {
            line += " " + a;
        }
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status) << line << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << line << "\n" << r.output;
        // The synthesizer library's own log lines must not show among the program's messages, even
        // when the sound font is a text file.
        EXPECT_EQ(r.output.find("fluidsynth"), std::string::npos) << line << "\n" << r.output;
        // Checked after every case, so a WAV or temporary file left behind is pinned on the
        // command line that left it.
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"groove.kwk", "notes.txt"})) << line;
    }
    EXPECT_EQ(readAll(bank), bankBytes);
}

TEST(RenderCommand, HelpNamesTheCommandAndItsOptions) {
    const Outcome top = run({"--help"});
    EXPECT_EQ(top.status, 0);
    EXPECT_NE(top.output.find("render "), std::string::npos) << top.output;
    const Outcome own = run({"render", "--help"});
    EXPECT_EQ(own.status, 0);
    // The general help has to mention only the command; its options are looked for in the
    // command's own help.
    for (const char* option : {"--pattern N", "--song", "--passes N", "--seconds S", "--bpm B",
                               "--rate HZ", "--soundfont FILE"}) {
        EXPECT_NE(own.output.find(option), std::string::npos) << option;
    }
}

// Ctrl-C or a kill in the middle of a long render: the program says so, fails, and removes its
// temporary file; an older file at the target is left as it was.
TEST(RenderCommand, SignalCancelsAndLeavesNoFile) {
    TempDir dir;
    const std::string bank = dir.path("heavy.kwk");
    writeBank(bank, true);
    // Stands for an earlier take at the target. It also makes two files in the folder, so a third
    // name means that the render's temporary file has appeared.
    dir.file("take.wav", "the take before");
    for (const int signal : {SIGINT, SIGTERM}) {
        // Outside `dir`, as the program's output file would otherwise be counted as the third one.
        const std::string out = ::testing::TempDir() + "kw-rendersig-" + std::to_string(::getpid());
        // Fifty minutes of sound with every step of every track set keeps the render busy long
        // enough for the signal to arrive in the middle. spawn is used instead of run, which would
        // wait for the end.
        const pid_t pid = spawn(
            {kProgram, "render", bank, dir.path("take.wav"), "--seconds", "3000", "--bpm", "250"},
            out);
        // Until the temporary file is there, the render has not begun writing.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (dir.names().size() < 3 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Tells a render that never began, or ended early, apart from one that handled the signal
        // wrongly.
        ASSERT_EQ(dir.names().size(), 3u) << "the render writes into a temporary file";
        ::kill(pid, signal);
        const int status = waitFor(pid);
        const std::string said = readAll(out);
        std::remove(out.c_str());
        // Shows that the program caught the signal and ended by itself: killed outright, it would
        // give 130 for SIGINT or 143 for SIGTERM.
        EXPECT_EQ(status, 1) << said;
        EXPECT_NE(said.find("cancelled; no file written"), std::string::npos) << said;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"heavy.kwk", "take.wav"}));
        // The target is replaced only by a finished render, so the earlier take is intact, and the
        // next signal starts from the same two files.
        EXPECT_EQ(readAll(dir.path("take.wav")), "the take before");
    }
}

} // namespace
} // namespace kw
