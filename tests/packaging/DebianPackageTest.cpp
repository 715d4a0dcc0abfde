// The Debian package: built by CPack from the build folder, inspected with dpkg-deb, installed on
// this machine with apt-get as a user would install it, run from where it was installed, and
// removed again, so that the machine is left as it was.
//
// Installing needs root; CI runs as root. A machine that already has a kettlewerk package of its
// own keeps it: the test does not touch it. Test runs of several build folders on one machine
// take turns through a lock file, so that one never removes the package another is running.
#include "tests/packaging/Commands.h"

#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace kw {
namespace {

using testing::onPath;
using testing::run;

// Holds the machine-wide lock for as long as it lives.
class MachineLock {
public:
    explicit MachineLock(const char* path)
        : m_fd(::open(path, O_CREAT | O_RDWR | O_CLOEXEC, 0644)) {
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~MachineLock() {
        if (m_fd >= 0) {
            ::close(m_fd); // releases the lock
        }
    }
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd;
};

bool packageInstalled() {
    const testing::Ran q =
        run(QStringLiteral("dpkg-query"),
            {QStringLiteral("-W"), QStringLiteral("-f=${Status}"), QStringLiteral("kettlewerk")});
    return q.status == 0 && q.out.contains(QStringLiteral("install ok installed"));
}

QStringList aptOptions() {
    // Another program may be installing packages at the moment: wait for it rather than fail.
    return {QStringLiteral("-y"), QStringLiteral("-q"), QStringLiteral("-o"),
            QStringLiteral("DPkg::Lock::Timeout=300")};
}

QProcessEnvironment aptEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
    return env;
}

// Removes the package at the end of the test, whatever failed on the way.
struct Uninstall {
    bool armed = false;
    ~Uninstall() {
        if (armed) {
            run(QStringLiteral("apt-get"),
                aptOptions() + QStringList{QStringLiteral("purge"), QStringLiteral("kettlewerk")},
                aptEnvironment(), 600000);
        }
    }
};

TEST(DebianPackage, BuildsInstallsRunsAndRemoves) {
    for (const char* tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "apt-get"}) {
        if (!onPath(QLatin1String(tool))) {
            GTEST_SKIP() << tool << " is not installed (scripts/deps.sh installs it)";
        }
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "installing a package needs root: run the tests as root to install, "
                        "run and remove the package";
    }
    MachineLock lock("/var/lock/kettlewerk-package-test.lock");
    ASSERT_TRUE(lock.held());
    if (packageInstalled()) {
        GTEST_SKIP() << "a kettlewerk package is installed on this machine already; it is left "
                        "alone";
    }

    QTemporaryDir work;
    const testing::Ran built =
        run(QStringLiteral("cpack"),
            {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
             QStringLiteral(KW_BUILD_DIR "/CPackConfig.cmake"), QStringLiteral("-B"), work.path()},
            QProcessEnvironment::systemEnvironment(), 600000);
    ASSERT_EQ(built.status, 0) << built.both().toStdString();
    const QStringList debs = QDir(work.path()).entryList({QStringLiteral("kettlewerk_*.deb")});
    ASSERT_EQ(debs.size(), 1) << built.both().toStdString();
    const QString deb = work.filePath(debs[0]);
    EXPECT_TRUE(debs[0].startsWith(QStringLiteral("kettlewerk_" KW_VERSION "_")));

    // The control fields: the name, the version, and dependencies read from the libraries. The
    // built-in synth's library brings the General MIDI sound font it plays by default.
    const testing::Ran control = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-I"), deb});
    ASSERT_EQ(control.status, 0) << control.both().toStdString();
    EXPECT_TRUE(control.out.contains(QStringLiteral("Package: kettlewerk\n")));
    EXPECT_TRUE(control.out.contains(QStringLiteral("Version: " KW_VERSION "\n")));
    const QString depends =
        control.out.section(QStringLiteral(" Depends: "), 1).section('\n', 0, 0);
    for (const char* library : {"libc6", "libqt6widgets6", "libqt6core6", "librtmidi6",
                                "libjack-jackd2-0", "liblo7", "libfluidsynth3", "libsndfile1"}) {
        EXPECT_TRUE(depends.contains(QLatin1String(library)))
            << library << " in " << depends.toStdString();
    }

    // The files, in the places a Debian system reads them from.
    const testing::Ran contents = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb});
    ASSERT_EQ(contents.status, 0) << contents.both().toStdString();
    for (const char* file :
         {"./usr/bin/kettlewerk", "./usr/share/applications/org.kettlewerk.kettlewerk.desktop",
          "./usr/share/metainfo/org.kettlewerk.kettlewerk.metainfo.xml",
          "./usr/share/mime/packages/org.kettlewerk.kettlewerk.xml",
          "./usr/share/icons/hicolor/scalable/apps/kettlewerk.svg",
          "./usr/share/icons/hicolor/48x48/apps/kettlewerk.png",
          "./usr/share/man/man1/kettlewerk.1.gz", "./usr/share/doc/kettlewerk/README.md",
          "./usr/share/kettlewerk/screenshots/kettlewerk-main-window.png"}) {
        EXPECT_TRUE(contents.out.contains(QStringLiteral(" %1\n").arg(QLatin1String(file))))
            << file;
    }
    if (KW_HAS_EXAMPLES) {
        EXPECT_TRUE(contents.out.contains(QStringLiteral("./usr/share/kettlewerk/examples/")));
        EXPECT_TRUE(contents.out.contains(QStringLiteral(".kwk\n")));
    }
    EXPECT_FALSE(contents.out.contains(QStringLiteral("/usr/lib")));
    EXPECT_FALSE(contents.out.contains(QStringLiteral("/usr/include")));

    Uninstall uninstall;
    uninstall.armed = true;
    const testing::Ran installed =
        run(QStringLiteral("apt-get"),
            aptOptions() + QStringList{QStringLiteral("install"),
                                       QStringLiteral("--no-install-recommends"), deb},
            aptEnvironment(), 600000);
    ASSERT_EQ(installed.status, 0) << installed.both().toStdString();
    ASSERT_TRUE(packageInstalled());

    const testing::Ran version =
        run(QStringLiteral("/usr/bin/kettlewerk"), {QStringLiteral("--version")});
    EXPECT_EQ(version.status, 0) << version.both().toStdString();
    EXPECT_EQ(version.out.trimmed(), QStringLiteral("kettlewerk " KW_VERSION));
    const QString bank = work.filePath(QStringLiteral("small.kwk"));
    ASSERT_TRUE(testing::writeSmallBank(bank));
    const testing::Ran info =
        run(QStringLiteral("/usr/bin/kettlewerk"), {QStringLiteral("info"), bank});
    EXPECT_EQ(info.status, 0) << info.both().toStdString();
    EXPECT_TRUE(info.out.contains(QStringLiteral("Patterns: 2\n"))) << info.out.toStdString();

    uninstall.armed = false;
    const testing::Ran removed =
        run(QStringLiteral("apt-get"),
            aptOptions() + QStringList{QStringLiteral("purge"), QStringLiteral("kettlewerk")},
            aptEnvironment(), 600000);
    EXPECT_EQ(removed.status, 0) << removed.both().toStdString();
    EXPECT_FALSE(packageInstalled());
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/usr/bin/kettlewerk")));
}

} // namespace
} // namespace kw
