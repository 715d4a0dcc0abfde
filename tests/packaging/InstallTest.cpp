// `cmake --install` into a temporary prefix: every file in its place, each checked by the tool the
// desktop itself reads it with (desktop-file-validate, appstreamcli, xmllint, man, the MIME
// database), and the menu entry's command line opening the bank it is given.
#include "tests/packaging/Commands.h"

#include <QImage>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kw {
namespace {

using testing::onPath;
using testing::readText;
using testing::run;

// The base name shared by the desktop, metainfo and MIME package files; the path helpers below put
// it in place of `%1`.
constexpr const char* kAppId = "org.kettlewerk.kettlewerk";
constexpr const char* kBankType = "application/x-kettlewerk-bank";

// Shares one installed copy among all the tests below: the suite set-up installs once, and the
// tests then read, or run the program from, the same temporary prefix. The helpers turn a path
// relative to that prefix into a full one, so they work only between the suite's set-up and its
// tear-down, while `s_dir` is set.
class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new QTemporaryDir;
        // The result is kept rather than asserted here, so that `SetUp` can report a failed
        // install in each test. The `usr` folder under the temporary one is the prefix, which
        // `path()` has to repeat.
        s_install = run(QStringLiteral("cmake"),
                        {QStringLiteral("--install"), QStringLiteral(KW_BUILD_DIR),
                         QStringLiteral("--prefix"), s_dir->filePath(QStringLiteral("usr"))});
    }
    static void TearDownTestSuite() {
        // Deleting the QTemporaryDir also deletes the installed tree from the disk.
        delete s_dir;
        s_dir = nullptr;
    }
    // A fatal failure in `SetUp` keeps the test body from running, so no test looks at a
    // half-installed tree. A cmake that could not start or ran out of time leaves the status at -1
    // and is caught here too.
    void SetUp() override { ASSERT_EQ(s_install.status, 0) << s_install.both().toStdString(); }
    // For example, `bin/kettlewerk` becomes `<temporary folder>/usr/bin/kettlewerk`. The argument
    // must not start with `usr/` itself.
    static QString path(const QString& relative) {
        return s_dir->filePath(QStringLiteral("usr/") + relative);
    }
    static QString program() { return path(QStringLiteral("bin/kettlewerk")); }
    static QString desktopFile() {
        return path(QStringLiteral("share/applications/%1.desktop").arg(QLatin1String(kAppId)));
    }
    static QString metainfo() {
        return path(QStringLiteral("share/metainfo/%1.metainfo.xml").arg(QLatin1String(kAppId)));
    }
    static QString mimePackage() {
        return path(QStringLiteral("share/mime/packages/%1.xml").arg(QLatin1String(kAppId)));
    }
    static QString manPage() { return path(QStringLiteral("share/man/man1/kettlewerk.1.gz")); }
    // The program headless, with its settings in `config`.
    static QProcessEnvironment headless(const QString& config) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Qt's offscreen platform needs no display server, so the program can open its window on a
        // build machine.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Settings go to a folder the test owns: the user's real profile is neither read nor
        // changed, and the test can look at what was written there.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), config);
        // A value inherited from the session the tests run in must not reach the program.
        env.remove(QStringLiteral("NSM_URL"));
        return env;
    }

    static QTemporaryDir* s_dir;
    static testing::Ran s_install;
};

QTemporaryDir* Installed::s_dir = nullptr;
// The status starts at -1, so a test fails in `SetUp` unless an install has run and succeeded.
testing::Ran Installed::s_install;

TEST_F(Installed, EveryFileInItsPlace) {
    const QStringList files = {
        QStringLiteral("bin/kettlewerk"),
        QStringLiteral("share/applications/org.kettlewerk.kettlewerk.desktop"),
        QStringLiteral("share/metainfo/org.kettlewerk.kettlewerk.metainfo.xml"),
        QStringLiteral("share/mime/packages/org.kettlewerk.kettlewerk.xml"),
        QStringLiteral("share/icons/hicolor/scalable/apps/kettlewerk.svg"),
        QStringLiteral("share/man/man1/kettlewerk.1.gz"),
        QStringLiteral("share/doc/kettlewerk/README.md"),
        QStringLiteral("share/doc/kettlewerk/html/index.html"),
        QStringLiteral("share/doc/kettlewerk/html/hotkeys.html"),
        QStringLiteral("share/kettlewerk/screenshots/kettlewerk-main-window.png"),
    };
    for (const QString& f : files) {
        // QFileInfo gives size 0 for a file that does not exist, so this one check catches both
        // missing and empty files.
        EXPECT_GT(QFileInfo(path(f)).size(), 0) << f.toStdString();
    }
    EXPECT_TRUE(QFileInfo(program()).isExecutable());
    // The icon at every size of the theme, each picture as large as its folder says.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QImage icon(
            path(QStringLiteral("share/icons/hicolor/%1x%1/apps/kettlewerk.png").arg(size)));
        // A picture that is missing or cannot be read loads as a null image of size 0x0 and fails
        // here as well. One `arg` fills both places: 48 gives the folder `48x48`, whose icon must
        // measure 48 by 48.
        EXPECT_EQ(icon.size(), QSize(size, size)) << size;
    }
    // Every help page the program shows is readable outside it too.
    const QStringList pages = QDir(QStringLiteral(KW_SOURCE_DIR "/resources/help"))
                                  .entryList({QStringLiteral("*.html")}, QDir::Files);
    // With an empty list the loop below would pass without checking anything.
    ASSERT_FALSE(pages.isEmpty());
    for (const QString& page : pages) {
        EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("share/doc/kettlewerk/html/") + page)))
            << page.toStdString();
    }
    // The installed program itself reads each example bank; an exit status other than 0 from
    // `info` marks the bank as unreadable.
    if (KW_HAS_EXAMPLES) {
        const QDir examples(path(QStringLiteral("share/kettlewerk/examples")));
        const QStringList banks = examples.entryList({QStringLiteral("*.kwk")}, QDir::Files);
        ASSERT_FALSE(banks.isEmpty());
        for (const QString& bank : banks) {
            const testing::Ran info =
                run(program(), {QStringLiteral("info"), examples.filePath(bank)});
            EXPECT_EQ(info.status, 0) << bank.toStdString() << info.both().toStdString();
        }
    }
    // Nothing the build made for itself (libraries, tests) comes along.
    EXPECT_FALSE(QDir(path(QStringLiteral("lib"))).exists());
    EXPECT_FALSE(QDir(path(QStringLiteral("include"))).exists());

    const testing::Ran version = run(program(), {QStringLiteral("--version")});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.trimmed(), QStringLiteral("kettlewerk " KW_VERSION));
}

TEST_F(Installed, ValidatorsAcceptTheMenuEntryMetainfoAndFileType) {
    // One missing tool skips the whole test, including the later checks that read the files
    // without any tool.
    for (const char* tool : {"desktop-file-validate", "appstreamcli", "xmllint"}) {
        if (!onPath(QLatin1String(tool))) {
            GTEST_SKIP() << tool << " is not installed (scripts/deps.sh installs it)";
        }
    }
    const testing::Ran desktop = run(QStringLiteral("desktop-file-validate"), {desktopFile()});
    EXPECT_EQ(desktop.status, 0) << desktop.both().toStdString();
    // The validator can print warnings and hints and still exit with 0, so its output has to be
    // empty too.
    EXPECT_TRUE(desktop.both().trimmed().isEmpty()) << desktop.both().toStdString();

    // `--no-net` keeps the result independent of the network, since the links in the metainfo are
    // then not fetched.
    const testing::Ran appstream =
        run(QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                             QStringLiteral("--pedantic"), metainfo()});
    EXPECT_EQ(appstream.status, 0) << appstream.both().toStdString();

    // `--noout` only parses the file: this proves well-formed XML, and the query after it checks
    // the content.
    const testing::Ran mime =
        run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), mimePackage()});
    EXPECT_EQ(mime.status, 0) << mime.both().toStdString();
    // The type, its pattern and its magic, in shared-mime-info's namespace.
    const testing::Ran magic = run(
        QStringLiteral("xmllint"),
        {QStringLiteral("--xpath"),
         QStringLiteral("string(//*[local-name()='mime-type'][@type='%1']/*[local-name()='magic']"
                        "/*[local-name()='match']/@value)")
             .arg(QLatin1String(kBankType)),
         mimePackage()});
    // The query matches on `local-name()` because a plain element name in XPath would not match
    // elements in a namespace. `string()` gives an empty text when nothing matches, so a missing
    // type or magic fails this comparison.
    EXPECT_EQ(magic.out.trimmed(), QStringLiteral("Quindokwk.3"));

    // The entry the menu shows: what the desktop runs for a double-clicked bank, and where.
    QSettings entry(desktopFile(), QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    EXPECT_EQ(entry.value(QStringLiteral("Exec")).toString(), QStringLiteral("kettlewerk %f"));
    // Compared as raw text, with the line breaks on both sides, so the whole line must match:
    // another category at either end, or a different order, fails.
    EXPECT_EQ(
        readText(desktopFile())
            .contains(QStringLiteral("\nCategories=AudioVideo;Audio;Midi;Music;Sequencer;\n")),
        true);
    EXPECT_TRUE(readText(desktopFile())
                    .contains(QStringLiteral("\nMimeType=%1;\n").arg(QLatin1String(kBankType))));
    EXPECT_EQ(entry.value(QStringLiteral("Icon")).toString(), QStringLiteral("kettlewerk"));

    // The metainfo names the installed menu entry and the installed screenshot's file.
    const QString info = readText(metainfo());
    // The `>` and `<` around the name make it the complete text of an element, not part of a
    // longer name. The screenshot is compared only by the end of its address.
    EXPECT_TRUE(info.contains(QStringLiteral(">%1.desktop<").arg(QLatin1String(kAppId))));
    EXPECT_TRUE(info.contains(QStringLiteral("/screenshots/kettlewerk-main-window.png<")));
    EXPECT_TRUE(info.contains(QStringLiteral("version=\"" KW_VERSION "\"")));
}

TEST_F(Installed, ScreenshotShowsTheMainWindow) {
    const QImage shot(
        path(QStringLiteral("share/kettlewerk/screenshots/kettlewerk-main-window.png")));
    ASSERT_FALSE(shot.isNull());
    // The whole panel and grid, not an empty or one-coloured picture.
    EXPECT_GE(shot.width(), 600);
    EXPECT_GE(shot.height(), 400);
    QSet<QRgb> colours;
    // Every third pixel in both directions is enough to count colours: a picture of 600 by 400
    // gives 200 x 134 = 26,800 samples.
    for (int y = 0; y < shot.height(); y += 3) {
        for (int x = 0; x < shot.width(); x += 3) {
            colours.insert(shot.pixel(x, y));
        }
    }
    EXPECT_GE(colours.size(), 4);
}

TEST_F(Installed, ManualPageRendersTheHelpOfEveryCommand) {
    if (!onPath(QStringLiteral("man"))) {
        GTEST_SKIP() << "man is not installed (scripts/deps.sh installs man-db)";
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A fixed width makes the line breaks the same whatever terminal the tests run in.
    env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("100"));
    env.insert(QStringLiteral("MAN_KEEP_FORMATTING"), QString());
    // `-l` formats the installed file itself instead of searching the manual path, `-P cat` avoids
    // a pager that would wait for a key, and `--warnings` sends the formatter's complaints to
    // stderr, which is why stderr must be empty below.
    const testing::Ran man = run(QStringLiteral("man"),
                                 {QStringLiteral("--warnings"), QStringLiteral("-P"),
                                  QStringLiteral("cat"), QStringLiteral("-l"), manPage()},
                                 env);
    ASSERT_EQ(man.status, 0) << man.both().toStdString();
    EXPECT_TRUE(man.err.trimmed().isEmpty()) << "roff warnings:\n" << man.err.toStdString();
    // Text with its overstrikes removed, as a reader sees it.
    QString page = man.out;
    // `\b` is resolved by C++ here, so the pattern holds a real backspace character and not the
    // word boundary of regular expressions. Bold `N`, backspace, `N` becomes `N`, and underlined
    // `_`, backspace, `x` becomes `x`.
    page.remove(QRegularExpression(QStringLiteral(".\b")));
    // In a UTF-8 locale a hyphen may come out as a minus sign or a hyphen character.
    page.replace(QChar(0x2212), QLatin1Char('-')).replace(QChar(0x2010), QLatin1Char('-'));
    for (const char* heading :
         {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "ENVIRONMENT", "FILES"}) {
        // The line breaks on both sides require an unindented line of its own, so the same word
        // inside a paragraph does not count.
        EXPECT_TRUE(page.contains(QStringLiteral("\n%1\n").arg(QLatin1String(heading))))
            << heading << "\n"
            << page.toStdString();
    }
    // `simplified()` turns line breaks and runs of spaces into single spaces, so a phrase wrapped
    // over two lines is still found.
    EXPECT_TRUE(
        page.simplified().contains(QStringLiteral("kettlewerk - drum-pattern step sequencer")));
    EXPECT_TRUE(page.contains(QStringLiteral("NSM_URL")));
    // Every sub-command the program lists has its usage line on the page, as its --help says it.
    const testing::Ran help = run(program(), {QStringLiteral("--help")});
    // Takes the text from the heading to the next blank line. If the heading is worded differently
    // the result is empty, and the assertion on `lines` fails and shows the help text.
    const QString commands = help.out.section(QStringLiteral("Commands (each takes --help):\n"), 1)
                                 .section(QStringLiteral("\n\n"), 0, 0);
    const QStringList lines = commands.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty()) << help.out.toStdString();
    for (const QString& line : lines) {
        const QString name = line.trimmed().section(QLatin1Char(' '), 0, 0);
        const testing::Ran sub = run(program(), {name, QStringLiteral("--help")});
        // The first line of the sub-command's help without its first seven characters. The page is
        // simplified before the search but this text is only trimmed, so it matches only with
        // single spaces between its words.
        const QString usage = sub.out.section(QLatin1Char('\n'), 0, 0).mid(7).trimmed();
        EXPECT_TRUE(page.simplified().contains(usage))
            << name.toStdString() << ": " << usage.toStdString();
    }
}

TEST_F(Installed, MimeDatabaseKnowsABankByItsNameAndByItsSignature) {
    if (!onPath(QStringLiteral("update-mime-database"))) {
        GTEST_SKIP() << "update-mime-database is not installed (scripts/deps.sh installs "
                        "shared-mime-info)";
    }
    // The database of the prefix, as the package's trigger builds it under /usr, read before
    // the system's own.
    QTemporaryDir home;
    // Set in this process, because QMimeDatabase runs here; `run` copies the environment at each
    // call, so the update tool inherits them as well. The empty home folder keeps the user's own
    // file types out of the answer.
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_DIRS",
            (path(QStringLiteral("share")) + QStringLiteral(":/usr/share")).toLocal8Bit());
    const testing::Ran update =
        run(QStringLiteral("update-mime-database"), {path(QStringLiteral("share/mime"))});
    ASSERT_EQ(update.status, 0) << update.both().toStdString();
    EXPECT_TRUE(update.err.trimmed().isEmpty()) << update.err.toStdString();

    QTemporaryDir files;
    const QString named = files.filePath(QStringLiteral("groove.kwk"));
    const QString renamed = files.filePath(QStringLiteral("groove-backup.bin"));
    const QString notABank = files.filePath(QStringLiteral("notes.bin"));
    ASSERT_TRUE(testing::writeSmallBank(named));
    // The copy has the same bytes under a name that does not end in `.kwk`, so only the signature
    // can identify it.
    ASSERT_TRUE(QFile::copy(named, renamed));
    QFile other(notABank);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    // Differs from the bank signature `Quindokwk.3` in its last character only, so a magic that
    // matched a shorter prefix would wrongly claim this file.
    other.write("Quindokwk.2 is some other program's file\n");
    // Closing writes out the buffered text before the database reads the file.
    other.close();

    QMimeDatabase db;
    EXPECT_EQ(db.mimeTypeForFile(named).name(), QLatin1String(kBankType));
    // `MatchContent` ignores the file name, so this answer rests on the magic alone.
    EXPECT_EQ(db.mimeTypeForFile(renamed, QMimeDatabase::MatchContent).name(),
              QLatin1String(kBankType));
    EXPECT_NE(db.mimeTypeForFile(notABank, QMimeDatabase::MatchContent).name(),
              QLatin1String(kBankType));
    EXPECT_EQ(db.mimeTypeForName(QLatin1String(kBankType)).comment(),
              QStringLiteral("Kettlewerk pattern bank"));
}

TEST_F(Installed, MenuEntryOpensTheBankItIsGiven) {
    // The desktop runs the entry's command with %f replaced by the file, as one argument however
    // many spaces its path has. The program takes a picture once the window is up, so that it
    // ends by itself; the bank it opened is then first in its recent-file list.
    QTemporaryDir work;
    QDir(work.path()).mkdir(QStringLiteral("my banks"));
    const QString bank = work.filePath(QStringLiteral("my banks/Live set.kwk"));
    ASSERT_TRUE(testing::writeSmallBank(bank));
    QSettings entry(desktopFile(), QSettings::IniFormat);
    QStringList command = entry.value(QStringLiteral("Desktop Entry/Exec"))
                              .toString()
                              .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The size is asserted first because the next two lines index the list.
    ASSERT_EQ(command.size(), 2);
    ASSERT_EQ(command[0], QStringLiteral("kettlewerk"));
    ASSERT_EQ(command[1], QStringLiteral("%f"));
    const QString shot = work.filePath(QStringLiteral("shot.png"));
    // Runs the installed program by its full path in place of the bare `kettlewerk`, which would
    // be looked up in PATH, with the bank in place of `%f`. The arguments go to the process as a
    // list with no shell between, so the spaces in the path do not split it. If the window never
    // closes, the 60 second limit ends the run with status -1.
    const testing::Ran opened =
        run(program(), {QStringLiteral("--midi=none"), QStringLiteral("--screenshot"), shot, bank},
            headless(work.path()), 60000);
    ASSERT_EQ(opened.status, 0) << opened.both().toStdString();
    EXPECT_FALSE(QImage(shot).isNull());
    // `headless` made the work folder the settings folder, so the profile is found here. It is
    // read only after `run` has returned, when the program has ended.
    QSettings profile(work.filePath(QStringLiteral("zelb.ini")), QSettings::IniFormat);
    const QString first = profile.value(QStringLiteral("Recent File List/File1")).toString();
    // Both paths are made canonical, so a temporary folder reached through a symbolic link still
    // compares equal. A missing entry gives an empty path, which cannot equal that of the existing
    // bank.
    EXPECT_EQ(QFileInfo(first).canonicalFilePath(), QFileInfo(bank).canonicalFilePath())
        << readText(work.filePath(QStringLiteral("zelb.ini"))).toStdString();
}

} // namespace
} // namespace kw
