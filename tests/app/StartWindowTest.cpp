// The program's main window as it first shows, 637 x 440 pixels, photographed on the headless
// platform by the program itself: every pixel is as it was before the track grid learnt to grow
// with the window (the reference picture was taken then). A window that differs is left in the
// build folder for a person to compare.
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifndef KW_PROGRAM
#error "KW_PROGRAM names the program under test"
#endif

namespace kw {
namespace {

TEST(StartWindow, EveryPixelAsBefore) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString shot = work.filePath(QStringLiteral("main-window.png"));
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), work.filePath(QStringLiteral("config")));
    env.remove(QStringLiteral("QT_SCALE_FACTOR"));
    env.remove(QStringLiteral("NSM_URL"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(KW_PROGRAM),
                  {QStringLiteral("--midi=none"), QStringLiteral("--screenshot"), shot});
    ASSERT_TRUE(program.waitForFinished(60000));
    ASSERT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

    const QImage taken = QImage(shot).convertToFormat(QImage::Format_RGB32);
    const QImage expected = QImage(QStringLiteral(KW_REFERENCE_DIR "/main-window.png"))
                                .convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(expected.isNull());
    ASSERT_EQ(taken.size(), QSize(637, 440));
    if (taken != expected) {
        taken.save(QStringLiteral(KW_OUTPUT_DIR "/main-window-differs.png"));
    }
    EXPECT_TRUE(taken == expected) << "see main-window-differs.png in the build folder";
}

} // namespace
} // namespace kw
