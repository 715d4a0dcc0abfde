// The real program on a real X server: Xvfb, clicked with xdotool, photographed with ImageMagick.
// Skipped where those tools are missing. The picture is saved in the build folder
// (kettlewerk-xvfb.png) for a person to look at; the MIDI the program sent is read from its --log
// file.
#include "app/MainFrame.h"
#include "app/Profile.h"
#include "app/ZelbApp.h"
#include "dialogs/MidiSetupDlg.h"
#include "grid/TrackGrid.h"
#include "platform/qt/DialogTemplate.h"
#include "resources/ResourceIds.h"
#include "tests/panel/PanelFixture.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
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

struct Tools {
    QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    QString import = QStandardPaths::findExecutable(QStringLiteral("import"));
    bool complete() const { return !xvfb.isEmpty() && !xdotool.isEmpty() && !import.isEmpty(); }
};

// Where the controls are inside the main window and the set-up dialog, taken from the very same
// windows built here on the headless platform: the layout code is the program's own.
struct Layout {
    QPoint start, stop, trackOneLabel, trackOneStepOne, emptyPanel;
    QPoint firstOutput, setupOk;
};

Layout measureLayout() {
    testing::PanelWorld world;
    QTemporaryDir dir;
    Profile profile(dir.filePath(QStringLiteral("zelb.ini")));
    CZelbApp app(world.services(), world.help, profile);
    Layout l;
    if (!app.InitInstance()) {
        return l;
    }
    CMainFrame* frame = app.mainFrame();
    CZelbView* view = app.view();
    auto centre = [&](int id) {
        QWidget* w = findControl(view, id);
        return w->mapTo(frame, w->rect().center());
    };
    l.start = centre(ctl::Start);
    l.stop = centre(ctl::Stop);
    // Row 0 of the grid spans y 18..33; the track number cell x 5..25, step 0 x 150..162.
    l.trackOneLabel = view->trackGrid()->mapTo(frame, QPoint(15, 26));
    l.trackOneStepOne = view->trackGrid()->mapTo(frame, QPoint(156, 26));
    l.emptyPanel = view->mapTo(frame, dialogUnitsToPixels(360, 20, 1, 1).topLeft());
    CMidiSetupDlg& setup = view->midiSetupDialog();
    const QWidget* list = findControl(&setup, ctl::OutputList);
    l.firstOutput = list->geometry().topLeft() + QPoint(30, 7);
    l.setupOk = findControl(&setup, ctl::Ok)->geometry().center();
    return l;
}

class Session {
public:
    explicit Session(const Tools& tools) : m_tools(tools) {}
    ~Session() {
        for (QProcess* p : {&m_program, &m_server}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
    }

    bool startServer() {
        for (int n = 90; n < 140; ++n) {
            if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
                !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))) {
                m_display = QStringLiteral(":%1").arg(n);
                m_socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
                break;
            }
        }
        if (m_display.isEmpty()) {
            return false;
        }
        m_server.start(m_tools.xvfb,
                       {m_display, QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("800x600x24"), QStringLiteral("-dpi"), QStringLiteral("96"),
                        QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        for (int i = 0; i < 100 && !QFile::exists(m_socket); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        return QFile::exists(m_socket);
    }

    void startProgram(const QString& log, const QString& config) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), config);
        m_program.setProcessEnvironment(env);
        m_program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_program.start(QStringLiteral(KW_PROGRAM),
                        {QStringLiteral("--midi=virtual"), QStringLiteral("--log"), log});
    }

    // Runs xdotool (or import) on the server; returns its standard output.
    QString tool(const QString& program, const QStringList& args, int timeoutMs = 10000) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        p.setProcessEnvironment(env);
        p.start(program, args);
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished();
            return {};
        }
        return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    }
    QStringList windowsNamed(const QString& pattern) {
        return tool(m_tools.xdotool, {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                      QStringLiteral("--name"), pattern})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Waits until a window with this name shows; returns its id, or empty.
    QString waitForWindow(const QString& pattern, const QStringList& except = {}) {
        for (int i = 0; i < 100; ++i) {
            for (const QString& id : windowsNamed(pattern)) {
                if (!except.contains(id)) {
                    return id;
                }
            }
            std::this_thread::sleep_for(100ms);
        }
        return {};
    }
    void click(const QString& window, QPoint at) {
        tool(m_tools.xdotool, {QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                               QString::number(at.x()), QString::number(at.y()),
                               QStringLiteral("click"), QStringLiteral("1")});
        std::this_thread::sleep_for(300ms);
    }
    void key(const QString& keys) {
        tool(m_tools.xdotool, {QStringLiteral("key"), keys});
        std::this_thread::sleep_for(300ms);
    }
    bool screenshot(const QString& path) {
        tool(m_tools.import, {QStringLiteral("-window"), QStringLiteral("root"), path});
        return QFile::exists(path);
    }
    QProcess& program() { return m_program; }

private:
    const Tools& m_tools;
    QString m_display;
    QString m_socket;
    QProcess m_server;
    QProcess m_program;
};

QStringList logLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int countEnding(const QStringList& lines, const QString& tail) {
    int n = 0;
    for (const QString& l : lines) {
        n += l.endsWith(tail);
    }
    return n;
}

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

    // A trigger on step 1 of track 1, played on port 1 (the first output).
    session.click(main, at.trackOneLabel);
    session.key(QStringLiteral("KP_Add"));
    session.click(main, at.trackOneStepOne);
    session.click(main, at.start);
    std::this_thread::sleep_for(1500ms);
    const QString picture = QStringLiteral(KW_OUTPUT_DIR) + QStringLiteral("/kettlewerk-xvfb.png");
    QFile::remove(picture);
    EXPECT_TRUE(session.screenshot(picture));
    session.click(main, at.stop);

    // File, Exit: the program ends by itself and writes the rest of its log.
    session.click(main, at.emptyPanel);
    session.key(QStringLiteral("alt+f"));
    session.key(QStringLiteral("x"));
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

} // namespace
} // namespace kw
