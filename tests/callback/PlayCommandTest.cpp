// The headless player run as a program: on the virtual devices through its message log, and
// through a real JACK server to a JACK MIDI recorder.
#include "files/BankFile.h"
#include "platform/JackTestServer.h"
#include "platform/JackTransport.h"
#include "sequencer/SequencerState.h"
#include "sequencer/SongList.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kw {
namespace {

const std::string kProgram = KW_PROGRAM_PATH;

std::string tempPath(const std::string& name) {
    return ::testing::TempDir() + "kwplay-" + std::to_string(::getpid()) + "-" + name;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A bank of two patterns on "4/4 - No Swing" with four steps each, on output device 0:
//   pattern 0: track 0 note 36 channel 1 at step 0, ending at its release tick;
//              track 1 note 38 channel 10 at step 2, held;
//   pattern 1: track 0 note 42 channel 1 at step 1, ending.
// Pattern 0 chains to pattern 1 after one pass; the song plays 1 then 0.
void writeTestBank(const std::string& path, int bpm) {
    SequencerState* s = CreateSequencerState();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(AddPattern(s, "Second"), 1);
    Pattern* p0 = patternAt(s, 0);
    Pattern* p1 = patternAt(s, 1);
    for (Pattern* p : {p0, p1}) {
        p->lastStep = 3;
        p->loopCount = 1;
    }
    p0->chainTo = 1;
    p1->chainTo = 0;
    auto track = [](Pattern* p, int t, std::uint8_t status, std::uint8_t note) -> Track& {
        p->tracks[t].port = 1;
        p->tracks[t].message = makeShortMessage(status, note, 0);
        return p->tracks[t];
    };
    track(p0, 0, 0x90, 36).steps[0] = kStepEndBit | 100;
    track(p0, 1, 0x99, 38).steps[2] = 90;
    track(p1, 0, 0x90, 42).steps[1] = kStepEndBit | 80;
    s->outCount = 1;
    s->outDeviceIds[0] = 0;
    s->bpm = static_cast<std::int16_t>(bpm);
    s->playMode = 1;
    s->currentPattern = 0;
    const int song[] = {1, 0};
    s->songHead = farOf(buildSong(song).head);
    const FileReport r = writeBankFile(takeSnapshot(*s), path);
    FreeSequencerBlocks(s);
    ASSERT_TRUE(r.ok()) << r.detail;
}

struct Child {
    pid_t pid = -1;
};

// Starts a program with its output into `outPath` (or discarded).
Child spawn(const std::vector<std::string>& argv, const std::string& outPath = "/dev/null") {
    Child c;
    c.pid = ::fork();
    if (c.pid == 0) {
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
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return c;
}

int waitFor(Child& c) {
    int status = 0;
    if (c.pid <= 0 || ::waitpid(c.pid, &status, 0) != c.pid) {
        return -1;
    }
    c.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void stop(Child& c) {
    if (c.pid > 0) {
        ::kill(c.pid, SIGTERM);
        waitFor(c);
    }
}

int run(const std::vector<std::string>& argv, const std::string& outPath = "/dev/null") {
    Child c = spawn(argv, outPath);
    return waitFor(c);
}

// The message bytes of each line, without the time: "port bytes...".
std::vector<std::string> logMessages(const std::string& log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        out.push_back(line.substr(line.find(' ') + 1));
    }
    return out;
}

const std::vector<std::string> kTwoPassesOfPatternZero = {
    "1 90 24 64", "1 90 24 00", "1 99 26 5A",               // pass 1
    "1 99 26 00", "1 90 24 64", "1 90 24 00", "1 99 26 5A", // pass 2 (chain to itself)
    "1 99 26 00", "1 FC",                                   // Stop: release, then MIDI Stop
};

TEST(PlayCommand, PlaysTheBankAndLogsEveryMessageInOrder) {
    const std::string bank = tempPath("bank.kwk");
    const std::string log = tempPath("virtual.log");
    writeTestBank(bank, 250);
    // The stored current pattern 0, chained to pattern 1 after its one pass.
    ASSERT_EQ(run({kProgram, "--midi=virtual", "--log", log, "play", bank, "--passes", "2"}), 0);
    const std::vector<std::string> expected = {
        "1 90 24 64", "1 90 24 00", "1 99 26 5A", // pattern 0
        "1 99 26 00",                             // its held note ends as pattern 1 begins
        "1 90 2A 50", "1 90 2A 00",               // pattern 1
        "1 FC",
    };
    const std::string text = readAll(log);
    EXPECT_EQ(logMessages(text), expected) << text;
    // Times grow, and the line format is "micros port bytes".
    std::istringstream in(text);
    unsigned long long last = 0;
    unsigned long long micros = 0;
    std::string rest;
    while (in >> micros && std::getline(in, rest)) {
        EXPECT_GE(micros, last);
        last = micros;
    }
    std::remove(bank.c_str());
    std::remove(log.c_str());
}

TEST(PlayCommand, OptionsChooseThePatternTheSongAndTheOutputs) {
    const std::string bank = tempPath("options.kwk");
    writeTestBank(bank, 120);
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"pattern 2, its pass",
         {"--pattern", "2", "--passes", "1", "--bpm", "250"},
         {"1 90 2A 50", "1 90 2A 00", "1 FC"}},
        {"song: pattern 2 first",
         {"--song", "--passes", "2", "--bpm=250"},
         {"1 90 2A 50", "1 90 2A 00", "1 90 24 64", "1 90 24 00", "1 99 26 5A", "1 99 26 00",
          "1 FC"}},
        {"second device as port 1",
         {"--out", "Virtual Out 2", "--pattern=2", "--passes=1", "--bpm", "250"},
         {"1 90 2A 50", "1 90 2A 00", "1 FC"}},
    };
    for (const Case& c : cases) {
        const std::string log = tempPath("options.log");
        std::vector<std::string> argv = {kProgram, "--midi=virtual", "--log", log, "play", bank};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        EXPECT_EQ(run(argv), 0) << c.what;
        EXPECT_EQ(logMessages(readAll(log)), c.expected) << c.what;
        std::remove(log.c_str());
    }
    std::remove(bank.c_str());
}

// --clock-out on a port of the bank and on a device of its own: Start before the first clock, one
// clock per tick of the one pass (four steps of six ticks), Stop once at the end; the notes are
// as without clock.
TEST(PlayCommand, ClockOutGoesToAPortOrToADeviceOfItsOwn) {
    const std::string bank = tempPath("clock.kwk");
    writeTestBank(bank, 250);
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string clockPort; // the log's number for the clock's device
    };
    const Case cases[] = {
        {"device 0, port 1", {"--clock-out", "0"}, "1"},
        {"another device, after the ports", {"--clock-out=Virtual Out 2"}, "2"},
    };
    for (const Case& c : cases) {
        const std::string log = tempPath("clock.log");
        std::vector<std::string> argv = {kProgram, "--midi=virtual", "--log", log,        "play",
                                         bank,     "--pattern",      "2",     "--passes", "1"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(run(argv), 0) << c.what;
        std::vector<std::string> notes;
        std::vector<std::string> clock;
        int clocks = 0;
        for (const std::string& line : logMessages(readAll(log))) {
            const bool onClockPort = line.rfind(c.clockPort + " ", 0) == 0;
            if (onClockPort && line == c.clockPort + " F8") {
                ++clocks;
            } else if (onClockPort && (line.ends_with(" FA") || line.ends_with(" FC"))) {
                clock.push_back(line);
                if (c.clockPort == "1" && line.ends_with(" FC")) {
                    notes.push_back(line); // port 1's own Stop, which it always gets
                }
            } else {
                notes.push_back(line);
            }
        }
        EXPECT_EQ(clocks, 24) << c.what;
        EXPECT_EQ(clock, (std::vector<std::string>{c.clockPort + " FA", c.clockPort + " FC"}))
            << c.what;
        EXPECT_EQ(notes, (std::vector<std::string>{"1 90 2A 50", "1 90 2A 00", "1 FC"})) << c.what;
        const std::vector<std::string> all = logMessages(readAll(log));
        ASSERT_GE(all.size(), 2u);
        EXPECT_EQ(all[0], c.clockPort + " FA") << c.what;
        EXPECT_EQ(all[1], c.clockPort + " F8") << c.what;
        std::remove(log.c_str());
    }
    std::remove(bank.c_str());
}

TEST(PlayCommand, OptionsStandAnywhereOnTheLine) {
    const std::string bank = tempPath("anywhere.kwk");
    writeTestBank(bank, 250);
    const std::string log = tempPath("anywhere.log");
    const std::vector<std::string> expected = {"1 90 2A 50", "1 90 2A 00", "1 FC"};
    const std::vector<std::vector<std::string>> lines = {
        {"--midi=virtual", "--log", log, "play", bank, "--pattern", "2", "--passes", "1"},
        {"play", bank, "--pattern", "2", "--passes", "1", "--midi=virtual", "--log", log},
        {"play", "--log=" + log, "--pattern=2", bank, "--midi", "virtual", "--passes=1"},
        // The player's own options typed before the sub-command's name still reach it.
        {"--pattern", "2", "--midi=virtual", "play", "--passes", "1", bank, "--log", log},
    };
    for (const std::vector<std::string>& line : lines) {
        std::vector<std::string> argv = {kProgram};
        argv.insert(argv.end(), line.begin(), line.end());
        const std::string out = tempPath("anywhere.out");
        EXPECT_EQ(run(argv, out), 0) << readAll(out);
        EXPECT_EQ(logMessages(readAll(log)), expected) << readAll(out);
        std::remove(log.c_str());
        std::remove(out.c_str());
    }
    std::remove(bank.c_str());
}

TEST(PlayCommand, AMissingBankIsNamedOnce) {
    const std::string missing = tempPath("missing-once.kwk");
    const std::string out = tempPath("missing-once.out");
    EXPECT_EQ(run({kProgram, "--midi=virtual", "play", missing}, out), 1);
    const std::string text = readAll(out);
    std::size_t count = 0;
    for (auto at = text.find(missing); at != std::string::npos; at = text.find(missing, at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 1u) << text;
    EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
    std::remove(out.c_str());
}

TEST(PlayCommand, ALogThatCannotBeWrittenIsSaidAndFailsTheRun) {
    const std::string bank = tempPath("full.kwk");
    writeTestBank(bank, 250);
    const std::string out = tempPath("full.out");
    EXPECT_EQ(
        run({kProgram, "--midi=virtual", "--log", "/dev/full", "play", bank, "--passes", "2"}, out),
        1);
    const std::string text = readAll(out);
    EXPECT_NE(text.find("cannot write the log '/dev/full': No space left on device"),
              std::string::npos)
        << text;
    // Said once, however often the writer met the full disk.
    EXPECT_EQ(text.find("cannot write the log"), text.rfind("cannot write the log")) << text;
    // The music itself played to its end.
    EXPECT_NE(text.find("stopped after"), std::string::npos) << text;
    std::remove(bank.c_str());
    std::remove(out.c_str());
}

TEST(PlayCommand, BadInvocationsExplainThemselvesAndFail) {
    const std::string bank = tempPath("bad.kwk");
    writeTestBank(bank, 120);
    const std::string missing = tempPath("missing.kwk");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"no bank", {}, 2, "which bank"},
        {"tempo out of range", {bank, "--bpm", "251"}, 2, "--bpm"},
        {"tempo not a number", {bank, "--bpm", "fast"}, 2, "--bpm"},
        {"pattern 0", {bank, "--pattern", "0"}, 2, "--pattern"},
        {"pattern and song", {bank, "--pattern", "1", "--song"}, 2, "choose one"},
        {"unknown option", {bank, "--loud"}, 2, "unknown option"},
        {"two banks", {bank, bank}, 2, "one bank"},
        {"no such file", {missing}, 1, "Command failed."},
        {"pattern beyond the bank", {bank, "--pattern", "3"}, 1, "2 patterns"},
        {"no such device", {bank, "--out", "Nowhere"}, 1, "no output device"},
        {"no such clock device", {bank, "--clock-out", "Nowhere"}, 1, "no output device"},
        {"empty clock device", {bank, "--clock-out", "0,"}, 2, "empty device in --clock-out"},
        {"seconds zero", {bank, "--seconds", "0"}, 2, "--seconds"},
        {"no such transport role", {bank, "--jack-transport", "sideways"}, 2, "follow or lead"},
        {"transport without JACK", {"--jack-transport", "lead", bank}, 1, "--midi=jack"},
        {"two leaders of the tempo",
         {"--link", bank, "--jack-transport", "follow"},
         2,
         "choose one"},
    };
    for (const Case& c : cases) {
        const std::string out = tempPath("bad.out");
        std::vector<std::string> argv = {kProgram, "--midi=virtual", "play"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(run(argv, out), c.status) << c.what;
        EXPECT_NE(readAll(out).find(c.says), std::string::npos) << c.what << ": " << readAll(out);
        std::remove(out.c_str());
    }
    std::remove(bank.c_str());
}

// Ctrl-C, a kill, a closed terminal or ssh session, a closed pipe: each ends the play as Stop does.
TEST(PlayCommand, EveryStopSignalStopsCleanlyWithEveryNoteReleased) {
    const std::string bank = tempPath("signal.kwk");
    writeTestBank(bank, 250);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        const std::string log = tempPath("signal.log");
        Child player = spawn({kProgram, "--midi=virtual", "--log", log, "play", bank});
        // Wait until it plays (the log is written every 100 ms), then send the signal.
        for (int i = 0; i < 100 && readAll(log).empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(player.pid, signal);
        EXPECT_EQ(waitFor(player), 0) << strsignal(signal);
        const std::vector<std::string> messages = logMessages(readAll(log));
        ASSERT_FALSE(messages.empty()) << strsignal(signal);
        EXPECT_EQ(messages.back(), "1 FC") << strsignal(signal);
        // Every note-on has its release.
        std::map<std::string, int> open;
        for (const std::string& m : messages) {
            if (m.size() == 10 && m[2] == '9') {
                open[m.substr(0, 7)] += m.substr(8) == "00" ? -1 : 1;
            }
        }
        for (const auto& [note, count] : open) {
            EXPECT_EQ(count, 0) << note << " after " << strsignal(signal);
        }
        std::remove(log.c_str());
    }
    std::remove(bank.c_str());
}

bool haveProgram(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Bytes of each event jack_midi_dump printed: "   0: 90 24 64 note on ...", the time, then the
// bytes in hex, then words.
std::vector<std::string> dumpedMessages(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::istringstream words(line.substr(colon + 1));
        std::string word;
        std::string bytes;
        while (words >> word && word.size() == 2 &&
               std::isxdigit(static_cast<unsigned char>(word[0])) &&
               std::isxdigit(static_cast<unsigned char>(word[1]))) {
            for (char& ch : word) {
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            }
            bytes += (bytes.empty() ? "" : " ") + word;
        }
        if (!bytes.empty()) {
            out.push_back(bytes);
        }
    }
    return out;
}

TEST(PlayCommandJack, PlaysThroughAJackServerToARecorder) {
    if (!haveProgram("jackd") || !haveProgram("jack_wait") || !haveProgram("jack_midi_dump") ||
        !haveProgram("stdbuf")) {
        GTEST_SKIP() << "jackd, jack_wait, jack_midi_dump or stdbuf is not installed";
    }
    // A server of our own, so that tests running side by side never share one.
    const std::string server = "kwtest" + std::to_string(::getpid());
    ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    const std::string jackLog = tempPath("jackd.out");
    Child jackd =
        spawn({"jackd", "-n", server, "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256"},
              jackLog);
    if (run({"jack_wait", "-w", "-t", "10"}) != 0) {
        stop(jackd);
        GTEST_SKIP() << "the JACK server did not start: " << readAll(jackLog);
    }
    const std::string dump = tempPath("dump.out");
    // The recorder prints through stdio: line buffering keeps its lines when it is stopped.
    Child recorder = spawn({"stdbuf", "-oL", "jack_midi_dump", "kwrecorder"}, dump);
    bool ready = false;
    for (int i = 0; i < 100 && !ready; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string ports = tempPath("ports.out");
        run({"jack_lsp"}, ports);
        ready = readAll(ports).find("kwrecorder:input") != std::string::npos;
        std::remove(ports.c_str());
    }
    ASSERT_TRUE(ready) << "the recorder's port did not appear";

    const std::string bank = tempPath("jack.kwk");
    const std::string log = tempPath("jack.log");
    writeTestBank(bank, 250);
    const std::string out = tempPath("jack-player.out");
    const int status = run({kProgram, "--midi=jack", "--log", log, "play", bank, "--out",
                            "kwrecorder", "--pattern", "1", "--passes", "1"},
                           out);
    // RtMidi's JACK output delivers in the next period: give the recorder a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop(recorder);
    stop(jackd); // the dummy driver takes some seconds to shut down
    ::unsetenv("JACK_DEFAULT_SERVER");
    ASSERT_EQ(status, 0) << readAll(out);
    const std::vector<std::string> expected = {"90 24 64", "90 24 00", "99 26 5A", "99 26 00",
                                               "FC"};
    EXPECT_EQ(dumpedMessages(readAll(dump)), expected)
        << "recorder: " << readAll(dump) << "\nplayer: " << readAll(out);
    EXPECT_EQ(
        logMessages(readAll(log)),
        (std::vector<std::string>{"1 90 24 64", "1 90 24 00", "1 99 26 5A", "1 99 26 00", "1 FC"}));
    for (const std::string& f : {bank, log, out, dump, jackLog}) {
        std::remove(f.c_str());
    }
}

// The player outlives its JACK server: while the server is away it says so and keeps time; when
// the server and the instrument are back it opens its output again by name, says so once, and the
// music sounds again, without a restart.
TEST(PlayCommandJack, PlaysOnWhenItsJackServerStopsAndStartsAgain) {
    if (!test::onPath("jackd")) {
        GTEST_SKIP() << "jackd is not installed";
    }
    test::JackTestServer server; // its name reaches the player through the environment
    ASSERT_TRUE(server.start(256)) << "the JACK server on the dummy driver did not come up";
    test::JackRecorder recorder;
    ASSERT_TRUE(recorder.open());
    const std::string bank = tempPath("comeback.kwk");
    writeTestBank(bank, 250);
    const std::string out = tempPath("comeback-player.out");
    Child player = spawn(
        {kProgram, "--midi=jack", "play", bank, "--out", "KwRecorder", "--seconds", "60"}, out);
    auto waitUntil = [](auto pred) {
        for (int i = 0; i < 1000 && !pred(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return pred();
    };
    auto said = [&](const char* words) { return readAll(out).find(words) != std::string::npos; };
    ASSERT_TRUE(waitUntil([&] { return recorder.arrivalCount() > 0; })) << readAll(out);

    recorder.close();
    server.stop();
    EXPECT_TRUE(waitUntil([&] { return said("closed 'KwRecorder:in'"); })) << readAll(out);

    ASSERT_TRUE(server.start(256));
    const std::size_t arrivedBefore = recorder.arrivalCount();
    ASSERT_TRUE(recorder.open());
    EXPECT_TRUE(waitUntil([&] { return recorder.arrivalCount() > arrivedBefore; }))
        << "the music did not come back: " << readAll(out);
    EXPECT_TRUE(waitUntil([&] { return said("the MIDI system is back"); })) << readAll(out);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop(player);
    recorder.close();
    const std::string text = readAll(out);
    std::size_t backLines = 0;
    for (std::size_t at = text.find("the MIDI system is back"); at != std::string::npos;
         at = text.find("the MIDI system is back", at + 1)) {
        ++backLines;
    }
    EXPECT_EQ(backLines, 1u) << text;
    EXPECT_NE(text.find("reopened 'KwRecorder:in'"), std::string::npos) << text;
    EXPECT_NE(text.find("kettlewerk play: stopped after"), std::string::npos) << text;
    for (const std::string& f : {bank, out}) {
        std::remove(f.c_str());
    }
}

// The frames at which note-ons of `note` arrived.
std::vector<std::uint32_t> noteOnFrames(const test::JackRecorder& recorder, std::uint8_t note) {
    std::vector<std::uint32_t> frames;
    for (const test::JackArrival& a : recorder.arrivals()) {
        if ((a.bytes[0] & 0xF0) == 0x90 && a.bytes[1] == note && a.bytes[2] != 0) {
            frames.push_back(a.frame);
        }
    }
    return frames;
}

bool endsWithStop(const test::JackRecorder& recorder) {
    const auto arrivals = recorder.arrivals();
    return !arrivals.empty() && arrivals.back().bytes[0] == 0xFC;
}

template <typename Pred> bool waitUntil(Pred pred) {
    for (int i = 0; i < 1000 && !pred(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// --jack-transport follow, before the bank's name: nothing plays until the master rolls the
// transport, then the bank plays at the master's tempo, and stops when the master stops.
TEST(PlayCommandJack, FollowsTheJackTransportsMaster) {
    if (!test::onPath("jackd")) {
        GTEST_SKIP() << "jackd is not installed";
    }
    test::JackTestServer server;
    ASSERT_TRUE(server.start(256)) << "the JACK server on the dummy driver did not come up";
    test::JackRecorder recorder;
    ASSERT_TRUE(recorder.open());
    SteadyClock clock;
    JackTransport master(clock, "KwMaster");
    ASSERT_TRUE(master.open());
    master.resetTempo(100);
    ASSERT_TRUE(master.lead(true));
    const std::string bank = tempPath("follow.kwk");
    writeTestBank(bank, 200); // the master's tempo, not this one, is played
    const std::string out = tempPath("follow-player.out");
    Child player = spawn({kProgram, "--midi=jack", "play", "--jack-transport", "follow", bank,
                          "--out", "KwRecorder", "--seconds", "60"},
                         out);
    auto said = [&](const char* words) { return readAll(out).find(words) != std::string::npos; };
    ASSERT_TRUE(waitUntil([&] { return said("waiting for the JACK transport"); })) << readAll(out);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(recorder.arrivalCount(), 0u) << "played before the transport rolled";
    master.start();
    EXPECT_TRUE(waitUntil([&] { return said("the JACK transport rolls"); })) << readAll(out);
    // Note 36 opens pattern 0, which plays every other beat-long pass: 57 600 frames at 100 BPM.
    ASSERT_TRUE(waitUntil([&] { return noteOnFrames(recorder, 36).size() >= 4; }));
    master.stop();
    EXPECT_TRUE(waitUntil([&] { return endsWithStop(recorder); })) << "no MIDI Stop";
    EXPECT_TRUE(waitUntil([&] { return said("the JACK transport stopped"); })) << readAll(out);
    stop(player);
    const auto frames = noteOnFrames(recorder, 36);
    if (recorder.xruns() == 0 && test::JackRecorder::missedCycles(recorder.cycles()) == 0) {
        for (std::size_t i = 1; i < frames.size(); ++i) {
            EXPECT_NEAR(static_cast<double>(frames[i] - frames[i - 1]), 57'600.0, 2.0) << i;
        }
    }
    EXPECT_NE(readAll(out).find("kettlewerk play: stopped after"), std::string::npos)
        << readAll(out);
    for (const std::string& f : {bank, out}) {
        std::remove(f.c_str());
    }
}

// --jack-transport lead, after the bank's name: the player starts the transport and gives another
// client its bars at the bank's tempo; when it ends, the transport stops.
TEST(PlayCommandJack, LeadsTheJackTransport) {
    if (!test::onPath("jackd")) {
        GTEST_SKIP() << "jackd is not installed";
    }
    test::JackTestServer server;
    ASSERT_TRUE(server.start(256)) << "the JACK server on the dummy driver did not come up";
    test::JackRecorder recorder;
    ASSERT_TRUE(recorder.open());
    SteadyClock clock;
    JackTransport daw(clock, "KwDaw");
    ASSERT_TRUE(daw.open());
    const std::string bank = tempPath("lead.kwk");
    writeTestBank(bank, 90);
    const std::string out = tempPath("lead-player.out");
    Child player = spawn({kProgram, "--midi=jack", "play", bank, "--jack-transport", "lead",
                          "--out", "KwRecorder", "--seconds", "60"},
                         out);
    ASSERT_TRUE(waitUntil([&] { return daw.query().rolling; })) << readAll(out);
    ASSERT_TRUE(waitUntil([&] { return noteOnFrames(recorder, 36).size() >= 2; }));
    const JackTransportState seen = daw.query();
    EXPECT_TRUE(seen.hasBbt) << "no bars from the leader";
    EXPECT_DOUBLE_EQ(seen.bpm, 90);
    // The bars count from the song's start: bar and beat follow from the frame at 90 BPM.
    const double beats = seen.frame * 90.0 / 60 / 48'000;
    EXPECT_EQ(seen.bar, static_cast<int>(beats / 4) + 1);
    EXPECT_NEAR(seen.beatsIntoBar, std::fmod(beats, 4.0), 0.01);
    stop(player);
    EXPECT_TRUE(waitUntil([&] { return !daw.query().rolling; })) << "the transport still rolls";
    EXPECT_TRUE(endsWithStop(recorder));
    for (const std::string& f : {bank, out}) {
        std::remove(f.c_str());
    }
}

} // namespace
} // namespace kw
