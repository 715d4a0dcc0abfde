// The real program started by a session manager, as New Session Manager starts it: NSM_URL in its
// environment, a test manager at that address over loopback, a JACK server of the test's own.
// The program announces itself, makes its JACK client under the session's client id, keeps its
// bank in the session, saves it on request and ends on SIGTERM.
#include "tests/app/TestSessionManager.h"
#include "tests/platform/JackTestServer.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <jack/jack.h>

#ifndef KW_PROGRAM
#error "KW_PROGRAM names the program under test"
#endif

namespace kw {
namespace {

using testing::OscMessage;
using testing::TestSessionManager;

constexpr const char* kClientId = "Kettlewerk.nJKSE";

// True once the JACK server knows a client called `name`, which may have no port yet.
bool jackHasClient(const char* name) {
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("KwSessionProbe", JackNoStartServer, &status);
    if (!probe) {
        return false;
    }
    char* uuid = jack_get_uuid_for_client_name(probe, name);
    const bool found = uuid != nullptr;
    jack_free(uuid);
    jack_client_close(probe);
    return found;
}

TEST(NsmProgram, JoinsTheSessionUnderItsClientIdSavesThereAndEndsOnTerminate) {
    if (!test::onPath("jackd")) {
        GTEST_SKIP() << "jackd is not installed (scripts/deps.sh installs jackd2)";
    }
    test::JackTestServer jack;
    ASSERT_TRUE(jack.start(256));
    TestSessionManager manager;
    ASSERT_TRUE(manager.ok());
    QTemporaryDir session;
    const QString prefix = session.filePath(QLatin1String(kClientId));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment(); // with the JACK server
    env.insert(QStringLiteral("NSM_URL"), manager.url());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), session.filePath(QStringLiteral("config")));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(KW_PROGRAM), {QStringLiteral("--midi=jack")});
    ASSERT_TRUE(program.waitForStarted(10000));

    const std::optional<OscMessage> hello = manager.waitFor(QStringLiteral("/nsm/server/announce"));
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->arg(1), QStringLiteral(":dirty:optional-gui:"));
    EXPECT_EQ(hello->arg(2), QStringLiteral("kettlewerk"));
    EXPECT_EQ(hello->args.value(5).toLongLong(), program.processId());
    manager.acceptAnnouncement(QStringLiteral(":optional-gui:"));
    manager.open(prefix, QLatin1String(kClientId));

    const std::optional<OscMessage> opened =
        manager.waitFor(QStringLiteral("/reply"), QStringLiteral("/nsm/client/open"), 30000);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(QFile::exists(prefix + QStringLiteral(".kwk")));
    EXPECT_TRUE(manager.waitFor(QStringLiteral("/nsm/client/is_clean")));
    EXPECT_TRUE(manager.waitFor(QStringLiteral("/nsm/client/gui_is_shown")));
    EXPECT_TRUE(jackHasClient(kClientId));
    EXPECT_FALSE(jackHasClient("Kettlewerk"));

    QFile::remove(prefix + QStringLiteral(".kwk"));
    manager.request("/nsm/client/save");
    EXPECT_TRUE(manager.waitFor(QStringLiteral("/reply"), QStringLiteral("/nsm/client/save")));
    EXPECT_TRUE(QFile::exists(prefix + QStringLiteral(".kwk")));

    // A manager ends its clients with SIGTERM; the program closes its devices and exits cleanly.
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(15000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_FALSE(jackHasClient(kClientId));
}

} // namespace
} // namespace kw
