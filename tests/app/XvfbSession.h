// The real program on a real X server: Xvfb, clicked and typed into with xdotool, photographed
// with ImageMagick's import. Shared by the tests that drive the desktop program from outside.
#pragma once

#include "app/MainFrame.h"
#include "app/Profile.h"
#include "app/ZelbApp.h"
#include "dialogs/MidiSetupDlg.h"
#include "grid/TrackGrid.h"
#include "resources/ResourceIds.h"
#include "tests/panel/PanelFixture.h"
#include "widgets/DialogBuilder.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

namespace kw::xvfb {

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
    QPoint start, stop, trackOneLabel, trackOneStepOne, emptyPanel, bpmField;
    QPoint firstOutput, setupOk;
    QPoint gridOrigin; // the grid's top left corner in the main window

    // The centre of a step cell of a visible row of the grid (row 0 the top one, steps 0-based):
    // rows are 16 pixels apart from y 18, step cells 14 pixels apart from x 150.
    QPoint stepCell(int row, int step) const {
        return gridOrigin + QPoint(150 + 14 * step + 6, 26 + 16 * row);
    }
    // The centre of a label cell: column 0 the track number, then port, channel, note, type,
    // group, mute and solo.
    QPoint labelCell(int row, int column) const {
        static constexpr int kCentre[8] = {15, 37, 60, 85, 106, 120, 131, 141};
        return gridOrigin + QPoint(kCentre[column], 26 + 16 * row);
    }
};

inline Layout measureLayout() {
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
    l.bpmField = centre(ctl::BpmField);
    l.stop = centre(ctl::Stop);
    l.gridOrigin = view->trackGrid()->mapTo(frame, QPoint(0, 0));
    // Row 0 of the grid spans y 18..33; the track number cell x 5..25, step 0 x 150..162.
    l.trackOneLabel = l.gridOrigin + QPoint(15, 26);
    l.trackOneStepOne = l.stepCell(0, 0);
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
        stopProgram();
        // Asked to end, the server removes its socket and lock file; killed, it would leave them
        // behind and hold the display number for good.
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(3000)) {
                m_server.kill();
                m_server.waitForFinished(3000);
            }
        }
    }

    bool startServer() {
        // The server picks a free display itself and writes its number once it takes
        // connections: choosing a number here could race another test's server for it, and a
        // socket file can stand before its server listens.
        m_server.start(m_tools.xvfb,
                       {QStringLiteral("-displayfd"), QStringLiteral("1"),
                        QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("800x600x24"), QStringLiteral("-dpi"), QStringLiteral("96"),
                        QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QByteArray said;
        for (int i = 0; i < 100 && !said.contains('\n'); ++i) {
            if (m_server.state() == QProcess::NotRunning) {
                return false;
            }
            m_server.waitForReadyRead(100);
            said += m_server.readAllStandardOutput();
        }
        bool ok = false;
        const int number = said.trimmed().toInt(&ok);
        if (!said.contains('\n') || !ok) {
            return false;
        }
        m_display = QStringLiteral(":%1").arg(number);
        return true;
    }

    // Starts the program on the virtual devices, writing its MIDI log to `log`, with `config` as
    // its settings and runtime folder and `workingFolder` as the folder it starts in.
    void startProgram(const QString& log, const QString& config, const QStringList& extra = {},
                      const QString& workingFolder = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), config);
        m_program.setProcessEnvironment(env);
        m_program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (!workingFolder.isEmpty()) {
            m_program.setWorkingDirectory(workingFolder);
        }
        m_program.start(
            QStringLiteral(KW_PROGRAM),
            QStringList{QStringLiteral("--midi=virtual"), QStringLiteral("--log"), log} + extra);
    }
    void stopProgram() {
        if (m_program.state() != QProcess::NotRunning) {
            m_program.kill();
            m_program.waitForFinished(3000);
        }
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
    // Waits until no window with this name shows any more.
    bool waitForNoWindow(const QString& pattern) {
        for (int i = 0; i < 100; ++i) {
            if (windowsNamed(pattern).isEmpty()) {
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    void click(const QString& window, QPoint at) {
        tool(m_tools.xdotool, {QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                               QString::number(at.x()), QString::number(at.y()),
                               QStringLiteral("click"), QStringLiteral("1")});
        std::this_thread::sleep_for(300ms);
    }
    // One notch of the wheel over `at`, up (away from the user) or down.
    void wheel(const QString& window, QPoint at, bool up) {
        tool(m_tools.xdotool,
             {QStringLiteral("mousemove"), QStringLiteral("--window"), window,
              QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
              up ? QStringLiteral("4") : QStringLiteral("5")});
        std::this_thread::sleep_for(300ms);
    }
    // Key names as xdotool knows them ("Return", "alt+f", "ctrl+BackSpace").
    void key(const QString& keys) {
        tool(m_tools.xdotool, {QStringLiteral("key"), keys});
        std::this_thread::sleep_for(300ms);
    }
    void type(const QString& text) {
        tool(m_tools.xdotool,
             {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("50"), text});
        std::this_thread::sleep_for(300ms);
    }
    bool screenshot(const QString& path) {
        QFile::remove(path);
        tool(m_tools.import, {QStringLiteral("-window"), QStringLiteral("root"), path});
        return QFile::exists(path);
    }
    QProcess& program() { return m_program; }

private:
    const Tools& m_tools;
    QString m_display;
    QProcess m_server;
    QProcess m_program;
};

inline QStringList logLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

inline int countEnding(const QStringList& lines, const QString& tail) {
    int n = 0;
    for (const QString& l : lines) {
        n += l.endsWith(tail);
    }
    return n;
}

} // namespace kw::xvfb
