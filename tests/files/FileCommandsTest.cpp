// The info, export and ports commands run as the program, as a user runs them from a shell.
#include "files/BankFile.h"
#include "files/MidiFile.h"
#include "sequencer/SequencerState.h"
#include "sequencer/SongList.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kw {
namespace {

// The outcome of one program run. The status stays -1 when the run did not end in a normal exit;
// runOnTerminal puts both output streams into `out`, because a terminal mixes them.
struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The process id keeps test processes that run side by side apart. Within one process the same
// name gives the same path again, so tests must remove what they create.
std::string tempPath(const std::string& name) {
    return ::testing::TempDir() + "kwcmd-" + std::to_string(::getpid()) + "-" + name;
}

// Reads in binary so that MIDI bytes compare exactly. A file that cannot be opened gives an empty
// string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the program with the arguments, standard output and error each caught in a file.
ProgramRun runProgram(const std::vector<std::string>& args) {
    const std::string out = tempPath("out.txt");
    const std::string err = tempPath("err.txt");
    // Single quotes keep blanks and most special characters from the shell, but an argument must
    // not contain a single quote itself.
    std::string command = std::string("'") + KW_PROGRAM_PATH + "'";
    for (const std::string& a : args) {
        command += " '" + a + "'";
    }
    // Input comes from /dev/null, so a program that tried to read from the user would see the end
    // of input instead of hanging the test.
    command += " >'" + out + "' 2>'" + err + "' </dev/null";
    ProgramRun run;
    const int raw = std::system(command.c_str());
    // std::system returns a wait status, not an exit code, so the code has to be taken out of it.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = slurp(out);
    run.err = slurp(err);
    // Each run uses the same two file names, so they are read and removed before the next one.
    std::remove(out.c_str());
    std::remove(err.c_str());
    return run;
}

// Two patterns, the second named with a blank inside, a triggered track on each, a song 1, 0, 1.
BankSnapshot makeBank() {
    SequencerState* s = CreateSequencerState();
    EXPECT_NE(s, nullptr);
    // AddPattern returns the index of the new pattern; the song below relies on it being 1.
    EXPECT_EQ(AddPattern(s, "Fill In"), 1);
    Pattern* p0 = patternAt(s, 0);
    Pattern* p1 = patternAt(s, 1);
    p0->tracks[0].steps[0] = kStepEndBit | 100;
    p0->tracks[3].steps[4] = kStepEndBit | 90;
    p1->tracks[1].steps[2] = 64;
    p1->lastStep = 15;
    p1->timingPreset = 2;
    p1->loopCount = 4;
    // The info test looks for this tempo and for the name "Fill In" in the program's output.
    s->bpm = 97;
    s->playMode = 1;
    const int song[] = {1, 0, 1};
    s->songHead = farOf(buildSong(song).head);
    // The snapshot keeps its own copy of the bank, so the blocks can be released before it is
    // returned.
    BankSnapshot bank = takeSnapshot(*s);
    FreeSequencerBlocks(s);
    return bank;
}

TEST(FileCommands, InfoDescribesTheBankInWords) {
    const std::string path = tempPath("info.kwk");
    ASSERT_TRUE(writeBankFile(makeBank(), path).ok());
    const ProgramRun run = runProgram({"info", path});
    // Removed before the ASSERT, which would otherwise leave the file behind when it fails.
    std::remove(path.c_str());
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* expected : {"97", "Pattern 1", "Fill In", "4/4 - Med. Swing"}) {
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
    }
}

TEST(FileCommands, ExportWritesTheSameMidiFileAsSavingUnderAMidName) {
    const BankSnapshot bank = makeBank();
    const std::string kwk = tempPath("export.kwk");
    const std::string mid = tempPath("export.mid");
    ASSERT_TRUE(writeBankFile(bank, kwk).ok());
    const ProgramRun run = runProgram({"export", kwk, mid});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string written = slurp(mid);
    // Encodes the same bank inside the test, so the command has to match the library's encoder
    // byte for byte, after its own trip through the bank file.
    const std::vector<std::uint8_t> expected = encodeMidiFile(bank);
    EXPECT_EQ(written, std::string(expected.begin(), expected.end()));
    std::remove(kwk.c_str());
    std::remove(mid.c_str());
}

// Runs the program with standard output and error on a terminal of their own (a pseudo-terminal),
// as a person at a shell runs it, and returns what the terminal showed.
ProgramRun runOnTerminal(const std::vector<std::string>& args) {
    ProgramRun run;
    int master = -1;
    // forkpty returns twice: 0 in the child, whose standard streams are now the new terminal, and
    // the child's id in the parent, which reads the terminal through `master`.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        std::vector<char*> argv;
        std::string program = KW_PROGRAM_PATH;
        argv.push_back(program.data());
        // execv wants pointers to writable, NUL-ended strings. The copies provide them, and the
        // vector is not resized afterwards, so the pointers stay valid.
        std::vector<std::string> copies = args;
        for (std::string& a : copies) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // When the fork fails there is no child to wait for, and the status stays -1.
    if (pid < 0) {
        return run;
    }
    char buffer[4096];
    // Reads to the end before waiting for the child: a program that filled the terminal's buffer
    // would block, and waiting first would then never finish.
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) {
            break; // EIO once the program has closed the terminal's other side
        }
        run.out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(master);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

// A song of the longest length a bank can hold makes a file of hundreds of megabytes: the user at a
// terminal sees the export come along; a script that catches standard error sees no such lines.
TEST(FileCommands, ALongExportShowsItsProgressOnlyOnATerminal) {
    BankSnapshot bank = makeBank();
    // Pattern 1 three thousand times makes the export long enough to report progress on the way.
    bank.song.assign(3000, 1);
    const std::string kwk = tempPath("long.kwk");
    const std::string mid = tempPath("long.mid");
    ASSERT_TRUE(writeBankFile(bank, kwk).ok());
    const ProgramRun terminal = runOnTerminal({"export", kwk, mid});
    EXPECT_EQ(terminal.status, 0) << terminal.out;
    // The percentage is padded to three places, hence two blanks before 50% and one before 100%.
    EXPECT_NE(terminal.out.find("kettlewerk export: " + mid + "  50%"), std::string::npos)
        << terminal.out;
    EXPECT_NE(terminal.out.find("kettlewerk export: " + mid + " 100%"), std::string::npos)
        << terminal.out;
    const std::vector<std::uint8_t> expected = encodeMidiFile(bank);
    EXPECT_EQ(slurp(mid), std::string(expected.begin(), expected.end()));
    // Removed so that the comparison after the second run cannot succeed on the file the first run
    // wrote.
    std::remove(mid.c_str());
    const ProgramRun script = runProgram({"export", kwk, mid});
    EXPECT_EQ(script.status, 0) << script.err;
    EXPECT_TRUE(script.err.empty()) << script.err;
    EXPECT_EQ(slurp(mid), std::string(expected.begin(), expected.end()));
    std::remove(kwk.c_str());
    std::remove(mid.c_str());
}

// A song longer than the program can hold is refused with the reason and the longest that fits,
// not with "Error allocating Data" while memory is plentiful.
TEST(FileCommands, ASongTooLongToHoldIsRefusedForWhatItIs) {
    BankSnapshot bank = makeBank();
    bank.song.assign(65532, 0);
    const std::string kwk = tempPath("toolong.kwk");
    // The file format has room for 65532 entries; the limit shows up when the program builds the
    // song in memory.
    ASSERT_TRUE(writeBankFile(bank, kwk).ok());
    for (const char* command : {"info", "export"}) {
        // Compares the text through std::string, since comparing two char pointers would compare
        // addresses.
        const ProgramRun run = command == std::string("info")
                                   ? runProgram({command, kwk})
                                   : runProgram({command, kwk, tempPath("toolong.mid")});
        EXPECT_EQ(run.status, 1) << command;
        // State, ring header, ring data and the two patterns take five of the 65535 handles.
        EXPECT_NE(run.err.find(songTooLongMessage(65532, 65530)), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("Error allocating Data"), std::string::npos) << run.err;
    }
    std::remove(kwk.c_str());
}

TEST(FileCommands, RefusalsGoToStandardErrorWithTheProgramsMessage) {
    const std::string foreign = tempPath("foreign.kwk");
    {
        std::ofstream out(foreign, std::ios::binary);
        out << "MThd this is not a bank at all";
    }
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message; // part of what standard error must say
    };
    // Status 2 stands for a wrong command line, such as a missing or extra argument; status 1
    // means the command was understood but could not be carried out.
    const Case cases[] = {
        {{"info", foreign}, 1, "This file is not compatible with this version of Kettlewerk!"},
        {{"info", tempPath("missing.kwk")}, 1, "Command failed."},
        {{"info"}, 2, "expected one bank file"},
        {{"export", foreign}, 2, "expected a bank file and a MIDI file name"},
        {{"export", foreign, tempPath("never.mid")}, 1, "not compatible"},
        {{"ports", "extra"}, 2, "takes no arguments"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = runProgram(c.args);
        EXPECT_EQ(run.status, c.status) << c.args.front() << " " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    EXPECT_TRUE(slurp(tempPath("never.mid")).empty()) << "a refused export writes no file";
    std::remove(foreign.c_str());
}

TEST(FileCommands, ExportNeverWritesOverABankUnlessForced) {
    const BankSnapshot bank = makeBank();
    const std::string kwk = tempPath("keep.kwk");
    const std::string other = tempPath("other.kwk");
    ASSERT_TRUE(writeBankFile(bank, kwk).ok());
    ASSERT_TRUE(writeBankFile(bank, other).ok());
    // Both files are written from the same snapshot, so this one copy serves to check either of
    // them.
    const std::string original = slurp(kwk);
    struct Case {
        const char* what;
        std::string target;
        const char* says;
    };
    // Another name for the very bank being read must be seen to be that bank.
    const std::string sameByAnotherName =
        ::testing::TempDir() + "./" + kwk.substr(kwk.rfind('/') + 1);
    // The second target differs only by a "./" in front of the file name, so comparing the paths
    // as text would not find it to be the same file.
    const Case cases[] = {
        {"the bank being read", kwk, "is the bank being exported"},
        {"the same bank by another name", sameByAnotherName, "is the bank being exported"},
        {"another bank", other, "is a bank file"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = runProgram({"export", kwk, c.target});
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.what << ": " << run.err;
        EXPECT_NE(run.err.find("--force"), std::string::npos) << c.what << ": " << run.err;
        // Checked after each refusal, so damage is tied to the case that caused it.
        EXPECT_EQ(slurp(kwk), original) << c.what;
        EXPECT_EQ(slurp(other), original) << c.what;
    }
    // Asked for in so many words, it writes; --force may stand anywhere.
    const ProgramRun forced = runProgram({"export", kwk, other, "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    const std::vector<std::uint8_t> expected = encodeMidiFile(bank);
    EXPECT_EQ(slurp(other), std::string(expected.begin(), expected.end()));
    // Forcing lets the target be replaced, but the bank that is read must still be unchanged.
    EXPECT_EQ(slurp(kwk), original);
    std::remove(kwk.c_str());
    std::remove(other.c_str());
}

TEST(FileCommands, OptionsStandBeforeOrAfterTheCommandAndItsArguments) {
    // Covers an option before the command, after it, and with its value as a separate argument.
    const std::vector<std::vector<std::string>> lines = {
        {"--midi=virtual", "ports"},
        {"ports", "--midi=virtual"},
        {"ports", "--midi", "virtual"},
    };
    for (const std::vector<std::string>& line : lines) {
        const ProgramRun run = runProgram(line);
        EXPECT_EQ(run.status, 0) << line.back() << ": " << run.err;
        EXPECT_NE(run.out.find("0  Virtual Out 1"), std::string::npos) << run.out;
    }
    const std::string kwk = tempPath("order.kwk");
    ASSERT_TRUE(writeBankFile(makeBank(), kwk).ok());
    const ProgramRun info = runProgram({"info", kwk, "--midi=none"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Fill In"), std::string::npos) << info.out;
    const ProgramRun unknown = runProgram({"info", kwk, "--loud"});
    // An unknown option is refused as a usage error, even though the command and its bank file are
    // valid.
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("unknown option '--loud'"), std::string::npos) << unknown.err;
    std::remove(kwk.c_str());
}

TEST(FileCommands, AMissingBankIsNamedOnce) {
    const std::string missing = tempPath("missing-once.kwk");
    const ProgramRun run = runProgram({"info", missing});
    EXPECT_EQ(run.status, 1);
    // The first and the last occurrence are at the same position when the path is not repeated.
    EXPECT_EQ(run.err.find(missing), run.err.rfind(missing)) << run.err;
    EXPECT_NE(run.err.find("No such file or directory"), std::string::npos) << run.err;
}

TEST(FileCommands, PortsListsTheDevicesOfTheChosenSystem) {
    const ProgramRun virtualRun = runProgram({"--midi=virtual", "ports"});
    ASSERT_EQ(virtualRun.status, 0) << virtualRun.err;
    EXPECT_NE(virtualRun.out.find("0  Virtual Out 1"), std::string::npos) << virtualRun.out;
    EXPECT_NE(virtualRun.out.find("1  Virtual In 2"), std::string::npos) << virtualRun.out;
    // Having no MIDI system is not an error for this command: it ends with status 0 and lists no
    // virtual devices.
    const ProgramRun none = runProgram({"--midi=none", "ports"});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out.find("Virtual"), std::string::npos) << none.out;
}

} // namespace
} // namespace kw
