// A newcomer's first session with the real program under Xvfb: choose a MIDI device, type a
// tempo, program a beat with the mouse, the wheel and the keyboard, play it, save it through the
// file dialog, quit; start again, open the bank from the File menu, make two slips and undo them
// (Ctrl+Z and Alt+Backspace), and play it; and once more with the bank named on the command line,
// where a track muted with the mouse alone makes quitting ask first. Pictures
// of the main steps are saved in the build folder (kettlewerk-session-*.png) for a person to look
// at; what was played is read from the MIDI log. Skipped where Xvfb, xdotool or ImageMagick are
// missing.
#include "tests/app/XvfbSession.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#ifndef KW_PROGRAM
#error "KW_PROGRAM names the program under test"
#endif
#ifndef KW_OUTPUT_DIR
#error "KW_OUTPUT_DIR names the folder the pictures go to"
#endif

namespace kw {
namespace {

using namespace std::chrono_literals;
using namespace xvfb;

QString picture(const char* name) {
    return QStringLiteral(KW_OUTPUT_DIR "/kettlewerk-session-%1.png").arg(QLatin1String(name));
}

// The beat as the log shows its note-ons on port 1, channel 1: a kick (36) and a snare (38) at
// the default velocity 110, and a closed hi-hat (42) written in step entry with the digit 5 (72),
// with one accent at 110.
const QString kKick = QStringLiteral(" 1 90 24 6E");
const QString kSnare = QStringLiteral(" 1 90 26 6E");
const QString kHat = QStringLiteral(" 1 90 2A 48");
const QString kHatAccent = QStringLiteral(" 1 90 2A 6E");

// Plays for a little over a bar of sixteenths at 120 BPM, photographed halfway.
void playABar(Session& session, const QString& main, const Layout& at, const char* shot) {
    session.click(main, at.start);
    std::this_thread::sleep_for(1200ms);
    EXPECT_TRUE(session.screenshot(picture(shot)));
    std::this_thread::sleep_for(1200ms);
    session.click(main, at.stop);
}

void quitFromTheMenu(Session& session, const QString& main, const Layout& at) {
    session.click(main, at.emptyPanel);
    session.key(QStringLiteral("alt+f"));
    session.key(QStringLiteral("x"));
    EXPECT_TRUE(session.program().waitForFinished(10000)) << "the program did not exit";
    EXPECT_EQ(session.program().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(session.program().exitCode(), 0);
}

// Every note of the beat was played, and released again.
void expectTheBeat(const QStringList& lines) {
    const std::string all = lines.join('\n').toStdString();
    EXPECT_GE(countEnding(lines, kKick), 2) << all;
    EXPECT_GE(countEnding(lines, kSnare), 2) << all;
    EXPECT_GE(countEnding(lines, kHat), 4) << all;
    EXPECT_GE(countEnding(lines, kHatAccent), 1) << all;
    for (const char* release : {" 1 90 24 00", " 1 90 26 00", " 1 90 2A 00"}) {
        EXPECT_GE(countEnding(lines, QLatin1String(release)), 1) << release << "\n" << all;
    }
    // Nothing else was played: no other drum of the kit (37, 39 to 41).
    for (const char* stray : {" 1 90 25 ", " 1 90 27 ", " 1 90 28 ", " 1 90 29 "}) {
        for (const QString& l : lines) {
            EXPECT_FALSE(l.contains(QLatin1String(stray))) << l.toStdString();
        }
    }
}

TEST(DesktopUnderXvfb, NewcomersSessionProgramsSavesAndOpensABeat) {
    const Tools tools;
    if (!tools.complete()) {
        GTEST_SKIP() << "Xvfb, xdotool or ImageMagick's import is not installed";
    }
    const Layout at = measureLayout();
    ASSERT_FALSE(at.start.isNull());

    QTemporaryDir work;
    const QString banks = work.filePath(QStringLiteral("banks"));
    ASSERT_TRUE(QDir().mkpath(banks));
    const QString bank = banks + QStringLiteral("/beat.kwk");
    Session session(tools);
    ASSERT_TRUE(session.startServer());

    // First run: the device, then the beat.
    const QString firstLog = work.filePath(QStringLiteral("first.log"));
    session.startProgram(firstLog, work.path(), {}, banks);
    QString main = session.waitForWindow(QStringLiteral("^KETTLEWERK$"));
    ASSERT_FALSE(main.isEmpty()) << "the window did not appear";

    session.click(main, at.emptyPanel);
    session.key(QStringLiteral("alt+m"));
    session.key(QStringLiteral("d"));
    const QString setup = session.waitForWindow(QStringLiteral("^Midi Device Selection$"));
    ASSERT_FALSE(setup.isEmpty()) << "the device selection did not open from the menu";
    session.click(setup, at.firstOutput);
    EXPECT_TRUE(session.screenshot(picture("1-device")));
    session.click(setup, at.setupOk);
    ASSERT_TRUE(session.waitForNoWindow(QStringLiteral("^Midi Device Selection$")));

    // The tempo, typed into its field. The digits are the field's, not step keys (1 would set
    // the kick's first step, which the click below would then clear), and Enter gives the keys
    // back to the grid.
    session.click(main, at.bpmField);
    session.type(QStringLiteral("100"));
    session.key(QStringLiteral("Return"));

    // A new bank's first tracks are a drum kit on port 1. Track 1, the kick: step 1 by a click,
    // step 9 by its key.
    session.click(main, at.stepCell(0, 0));
    session.key(QStringLiteral("3"));
    // Track 2, the snare, one track down.
    session.key(QStringLiteral("Delete"));
    session.key(QStringLiteral("2"));
    session.key(QStringLiteral("4"));
    // Track 3, the closed hi-hat, one notch of the wheel down (over the track numbers, which the
    // wheel does not edit), in step entry: every other step at velocity 72 (digit 5),
    // Ctrl+Backspace leaving a rest between.
    session.wheel(main, at.labelCell(5, 0), false);
    session.key(QStringLiteral("F12"));
    for (int i = 0; i < 4; ++i) {
        session.key(QStringLiteral("5"));
        session.key(QStringLiteral("ctrl+BackSpace"));
    }
    // F10, the key the Track menu names, ends step entry; so "3" is a step key again and sets
    // an accent on step 9 at the default velocity (in step entry it would write velocity 35).
    session.key(QStringLiteral("F10"));
    session.key(QStringLiteral("3"));
    EXPECT_TRUE(session.screenshot(picture("2-beat")));

    playABar(session, main, at, "3-playing");

    // File, Save As: the dialog opens in the folder the program started in; the name is typed
    // without its extension.
    session.click(main, at.emptyPanel);
    session.key(QStringLiteral("alt+f"));
    session.key(QStringLiteral("a"));
    const QString saveDialog = session.waitForWindow(QStringLiteral("."), {main});
    ASSERT_FALSE(saveDialog.isEmpty()) << "no file dialog";
    session.type(QStringLiteral("beat"));
    EXPECT_TRUE(session.screenshot(picture("4-save-as")));
    session.key(QStringLiteral("Return"));
    for (int i = 0; i < 50 && !QFile::exists(bank); ++i) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(QFile::exists(bank)) << "nothing saved as " << bank.toStdString();
    {
        QFile f(bank);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.read(12), QByteArray("Quindokwk.3", 12)) << "the bank's signature";
    }
    quitFromTheMenu(session, main, at);
    expectTheBeat(logLines(firstLog));
    {
        // The tempo typed while stopped is the bank's.
        QProcess info;
        info.start(QStringLiteral(KW_PROGRAM), {QStringLiteral("info"), bank});
        ASSERT_TRUE(info.waitForFinished(10000));
        EXPECT_TRUE(info.readAllStandardOutput().contains("Tempo: 100 BPM"));
    }

    // Second run: File, Open, and play what was saved, on the device stored with the bank.
    const QString secondLog = work.filePath(QStringLiteral("second.log"));
    session.startProgram(secondLog, work.path(), {}, banks);
    main = session.waitForWindow(QStringLiteral("^KETTLEWERK$"));
    ASSERT_FALSE(main.isEmpty()) << "the window did not appear the second time";
    session.click(main, at.emptyPanel);
    session.key(QStringLiteral("alt+f"));
    session.key(QStringLiteral("o"));
    const QString openDialog = session.waitForWindow(QStringLiteral("."), {main});
    ASSERT_FALSE(openDialog.isEmpty()) << "no file dialog";
    session.type(QStringLiteral("beat.kwk"));
    session.key(QStringLiteral("Return"));
    const QString title = QStringLiteral("^KETTLEWERK - beat\\.kwk$");
    ASSERT_FALSE(session.waitForWindow(title).isEmpty()) << "the title names no bank";
    EXPECT_TRUE(session.screenshot(picture("5-opened")));
    // A slip: a clap on step 1 of track 5. The title marks the change; Ctrl+Z takes it back, and
    // the clap is never heard (expectTheBeat finds no stray drum).
    session.click(main, at.stepCell(4, 0));
    EXPECT_FALSE(session.waitForWindow(QStringLiteral("^KETTLEWERK - beat\\.kwk \\*$")).isEmpty())
        << "the title does not mark the change";
    session.key(QStringLiteral("ctrl+z"));
    EXPECT_FALSE(session.waitForWindow(title).isEmpty()) << "the undo left the bank modified";
    // Another: a notch of the wheel over the kick's first step makes it louder; Alt+Backspace,
    // the classic undo key, takes it back, and the kick plays at 110 (expectTheBeat).
    session.wheel(main, at.stepCell(0, 0), true);
    EXPECT_FALSE(session.waitForWindow(QStringLiteral("^KETTLEWERK - beat\\.kwk \\*$")).isEmpty())
        << "the wheel over a set step changed nothing";
    session.key(QStringLiteral("alt+BackSpace"));
    EXPECT_FALSE(session.waitForWindow(title).isEmpty()) << "Alt+Backspace did not undo";
    playABar(session, main, at, "6-playing-opened");
    quitFromTheMenu(session, main, at);
    expectTheBeat(logLines(secondLog));

    // Third run: the bank named on the command line plays at once.
    const QString thirdLog = work.filePath(QStringLiteral("third.log"));
    session.startProgram(thirdLog, work.path(), {QStringLiteral("beat.kwk")}, banks);
    main = session.waitForWindow(title);
    ASSERT_FALSE(main.isEmpty()) << "the window did not appear the third time";
    std::this_thread::sleep_for(500ms);
    playABar(session, main, at, "7-playing-from-the-command-line");
    QByteArray saved;
    {
        QFile f(bank);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        saved = f.readAll();
    }
    // An edit nobody saves, made with the mouse alone: a click on track 1's mute cell puts the
    // cursor there, a second click mutes it. Quitting asks. Cancel keeps the program; Discard
    // ends it, and the bank on disk is the one saved in the first run.
    session.click(main, at.labelCell(0, 6));
    session.click(main, at.labelCell(0, 6));
    EXPECT_FALSE(session.waitForWindow(QStringLiteral("^KETTLEWERK - beat\\.kwk \\*$")).isEmpty())
        << "the second click on the mute cell changed nothing";
    session.click(main, at.emptyPanel);
    session.key(QStringLiteral("alt+f"));
    session.key(QStringLiteral("x"));
    QString question = session.waitForWindow(QStringLiteral("^KETTLEWERK$"), {main});
    ASSERT_FALSE(question.isEmpty()) << "quitting with unsaved changes asked nothing";
    EXPECT_TRUE(session.screenshot(picture("8-save-changes")));
    session.click(question, QPoint(10, 10));
    session.key(QStringLiteral("c"));
    ASSERT_TRUE(session.waitForNoWindow(QStringLiteral("^KETTLEWERK$")));
    EXPECT_FALSE(session.program().waitForFinished(1000)) << "Cancel ended the program";
    session.click(main, at.emptyPanel);
    session.key(QStringLiteral("alt+f"));
    session.key(QStringLiteral("x"));
    question = session.waitForWindow(QStringLiteral("^KETTLEWERK$"), {main});
    ASSERT_FALSE(question.isEmpty()) << "the second quit asked nothing";
    session.click(question, QPoint(10, 10));
    session.key(QStringLiteral("d"));
    EXPECT_TRUE(session.program().waitForFinished(10000)) << "the program did not exit";
    EXPECT_EQ(session.program().exitCode(), 0);
    expectTheBeat(logLines(thirdLog));
    QFile f(bank);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), saved) << "Discard wrote the bank";
}

} // namespace
} // namespace kw
