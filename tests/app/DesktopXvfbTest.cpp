// The real program on a real X server: Xvfb, clicked with xdotool, photographed with ImageMagick.
// Skipped where those tools are missing. The picture is saved in the build folder
// (kettlewerk-xvfb.png) for a person to look at; the MIDI the program sent is read from its --log
// file.
#include "tests/app/XvfbSession.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#ifndef KW_PROGRAM
#error "KW_PROGRAM names the program under test"
#endif
#ifndef KW_OUTPUT_DIR
#error "KW_OUTPUT_DIR names the folder the picture goes to"
#endif

namespace kw {
namespace {

using namespace std::chrono_literals;

using namespace xvfb;

TEST(DesktopUnderXvfb, StartAndStopOnAVirtualDevice) {
    const Tools tools;
    if (!tools.complete()) {
        GTEST_SKIP() << "Xvfb, xdotool or ImageMagick's import is not installed";
    }
    const Layout at = measureLayout();
    ASSERT_FALSE(at.start.isNull());

    QTemporaryDir work;
    const QString log = work.filePath(QStringLiteral("midi.log"));
    Session session(tools);
    ASSERT_TRUE(session.startServer());
    session.startProgram(log, work.path());
    const QString main = session.waitForWindow(QStringLiteral("^KETTLEWERK$"));
    ASSERT_FALSE(main.isEmpty()) << "the window did not appear";

    // Start with no output open: the program says so and opens the device selection.
    session.click(main, at.start);
    const QString message = session.waitForWindow(QStringLiteral("^KETTLEWERK$"), {main});
    ASSERT_FALSE(message.isEmpty()) << "no message box";
    session.click(message, QPoint(10, 10));
    session.key(QStringLiteral("Return"));
    const QString setup = session.waitForWindow(QStringLiteral("^Midi Device Selection$"));
    ASSERT_FALSE(setup.isEmpty()) << "the device selection did not open";
    session.click(setup, at.firstOutput);
    session.click(setup, at.setupOk);
    std::this_thread::sleep_for(500ms);
    session.click(main, at.stop);

    // A trigger on step 1 of track 1, the kick, which a new bank plays on port 1 (here the first
    // output).
    session.click(main, at.trackOneStepOne);
    session.click(main, at.start);
    std::this_thread::sleep_for(1500ms);
    const QString picture = QStringLiteral(KW_OUTPUT_DIR) + QStringLiteral("/kettlewerk-xvfb.png");
    QFile::remove(picture);
    EXPECT_TRUE(session.screenshot(picture));
    session.click(main, at.stop);

    // File, Exit: the bank has a trigger nobody saved, so the program asks first; Discard, and it
    // ends by itself and writes the rest of its log.
    session.click(main, at.emptyPanel);
    session.key(QStringLiteral("alt+f"));
    session.key(QStringLiteral("x"));
    const QString question = session.waitForWindow(QStringLiteral("^KETTLEWERK$"), {main});
    ASSERT_FALSE(question.isEmpty()) << "quitting with unsaved changes asked nothing";
    session.click(question, QPoint(10, 10));
    session.key(QStringLiteral("d"));
    EXPECT_TRUE(session.program().waitForFinished(10000)) << "the program did not exit";
    EXPECT_EQ(session.program().exitCode(), 0);

    const QStringList lines = logLines(log);
    // MIDI Stop on port 1 at each of the two Stops.
    EXPECT_EQ(countEnding(lines, QStringLiteral(" 1 FC")), 2) << lines.join('\n').toStdString();
    // Track 1 plays C2 (36) on channel 1 at the default velocity 110, and is released.
    EXPECT_GE(countEnding(lines, QStringLiteral(" 1 90 24 6E")), 1)
        << lines.join('\n').toStdString();
    EXPECT_GE(countEnding(lines, QStringLiteral(" 1 90 24 00")), 1);
}

// Started where there is no display to open a window on (a console, an ssh session without X),
// the program says what to use instead and exits with 1, rather than the toolkit aborting it.
TEST(DesktopWithoutDisplay, SaysSoAndExitsWithOne) {
    struct Case {
        const char* what;
        const char* display; // nullptr: no DISPLAY at all
    };
    const Case cases[] = {
        {"no display named", nullptr},
        {"a display nobody serves", ":4711"},
    };
    for (const Case& c : cases) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("DISPLAY"));
        if (c.display) {
            env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(c.display));
        }
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(KW_PROGRAM), {QStringLiteral("--midi=none")});
        ASSERT_TRUE(program.waitForFinished(20000)) << c.what;
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << c.what;
        EXPECT_EQ(program.exitCode(), 1) << c.what;
        EXPECT_EQ(program.readAllStandardError().toStdString(),
                  "kettlewerk: no display; `kettlewerk play BANK.kwk` plays without a window\n")
            << c.what;
    }
}

} // namespace
} // namespace kw
