// The headless player with --link, beside a second Link peer on a private loopback network.
#include "files/BankFile.h"
#include "sequencer/SequencerState.h"
#include "support/LinkPeer.h"

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kw {
namespace {

const std::string kProgram = KW_PROGRAM_PATH;

std::string tempPath(const std::string& name) {
    return ::testing::TempDir() + "kwlink-" + std::to_string(::getpid()) + "-" + name;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// One pattern of four sixteenths (a beat) with a note on the first, on device 0, at `bpm`.
void writeBeatBank(const std::string& path, int bpm) {
    SequencerState* s = CreateSequencerState();
    ASSERT_NE(s, nullptr);
    Pattern* p = patternAt(s, 0);
    p->lastStep = 3;
    p->tracks[0].port = 1;
    p->tracks[0].message = makeShortMessage(0x99, 36, 0);
    p->tracks[0].steps[0] = kStepEndBit | 100;
    s->outCount = 1;
    s->outDeviceIds[0] = 0;
    s->bpm = static_cast<std::int16_t>(bpm);
    s->playMode = 1;
    const FileReport r = writeBankFile(takeSnapshot(*s), path);
    FreeSequencerBlocks(s);
    ASSERT_TRUE(r.ok()) << r.detail;
}

// Runs the program to its end, its output into `outPath`; returns its exit status.
int run(const std::vector<std::string>& argv, const std::string& outPath) {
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
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The times (microseconds) of the log's note-ons of note 36.
std::vector<double> beatTimes(const std::string& log) {
    std::vector<double> times;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.ends_with(" 99 24 64")) {
            times.push_back(std::stod(line.substr(0, line.find(' '))));
        }
    }
    return times;
}

class PlayLinkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::enterPrivateNetwork(); }
};

// --link before or after the bank's name: the player joins the peer's session and plays at its
// tempo, not the bank's.
TEST_F(PlayLinkTest, PlaysAtTheSessionsTempoWhereverTheOptionStands) {
    const std::string bank = tempPath("beat.kwk");
    writeBeatBank(bank, 100);
    test::LinkPeer peer(150.0);
    ASSERT_TRUE(peer.ready());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::vector<std::vector<std::string>> placements = {
        {"play", "--link", bank, "--seconds", "3"},
        {"play", bank, "--seconds", "3", "--link"},
    };
    for (const auto& placement : placements) {
        const std::string log = tempPath("beat.log");
        const std::string out = tempPath("beat.out");
        std::vector<std::string> argv = {kProgram, "--midi=virtual", "--log", log};
        argv.insert(argv.end(), placement.begin(), placement.end());
        ASSERT_EQ(run(argv, out), 0) << readAll(out);
        EXPECT_NE(readAll(out).find("in a Link session with 1 other peer at 150.00 BPM"),
                  std::string::npos)
            << readAll(out);
        const std::vector<double> beats = beatTimes(readAll(log));
        ASSERT_GE(beats.size(), 4u) << readAll(log);
        // A beat at 150 BPM is 400 ms; the log stamps the moment of sending, a little late.
        for (std::size_t i = 1; i < beats.size(); ++i) {
            EXPECT_NEAR(beats[i] - beats[i - 1], 400'000.0, 5'000.0);
        }
        std::remove(log.c_str());
        std::remove(out.c_str());
        // The peer takes a moment to forget a player that has just left; one that joins in that
        // moment can miss its session.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    EXPECT_NEAR(peer.tempo(), 150.0, 1e-3);
    std::remove(bank.c_str());
}

TEST_F(PlayLinkTest, BpmGivenWithLinkIsSentToTheSession) {
    const std::string bank = tempPath("bpm.kwk");
    writeBeatBank(bank, 100);
    test::LinkPeer peer(150.0);
    ASSERT_TRUE(peer.ready());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string out = tempPath("bpm.out");
    ASSERT_EQ(
        run({kProgram, "--midi=virtual", "play", bank, "--link", "--bpm", "97", "--seconds", "1"},
            out),
        0)
        << readAll(out);
    EXPECT_NEAR(peer.tempo(), 97.0, 1e-3);
    std::remove(out.c_str());
    std::remove(bank.c_str());
}

} // namespace
} // namespace kw
