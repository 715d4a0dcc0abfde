// The program in an NSM session, against a test session manager over loopback: the announcement,
// the session's bank opened, created and saved where the manager says, the modified state
// reported as it changes, the window shown and hidden on request, and messages from anyone but
// the manager ignored.
#include "app/NsmClient.h"

#include "app/MainFrame.h"
#include "app/Profile.h"
#include "app/SessionHost.h"
#include "app/ZelbApp.h"
#include "files/BankFile.h"
#include "sequencer/SequencerState.h"
#include "tests/app/TestSessionManager.h"
#include "tests/panel/PanelFixture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kw {
namespace {

using testing::OscMessage;
using testing::PanelWorld;
using testing::TestSessionManager;

constexpr const char* kClientId = "Kettlewerk.nXYZW";

BankSnapshot readBack(const QString& path) {
    QFile f(path);
    BankSnapshot bank;
    if (!f.open(QIODevice::ReadOnly)) {
        return bank;
    }
    const QByteArray bytes = f.readAll();
    decodeBank(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size()),
               &bank);
    return bank;
}

// The program as start-up makes it, the manager, and the client between them, announced and
// given a session (its folder `dir`, its prefix `prefix`) but not yet serving.
struct Session : ::testing::Test {
    PanelWorld world;
    QTemporaryDir dir;
    Profile profile{dir.filePath(QStringLiteral("zelb.ini"))};
    CZelbApp app{world.services(), world.help, profile};
    TestSessionManager manager;
    NsmClient client{manager.url(), QStringLiteral("kettlewerk")};
    QString prefix = dir.filePath(QStringLiteral("Kettlewerk.nXYZW"));
    std::optional<NsmOpen> open;
    std::unique_ptr<SessionHost> host;

    void SetUp() override {
        ASSERT_TRUE(manager.ok());
        ASSERT_TRUE(app.InitInstance());
    }
    // The handshake as a manager makes it: accept, then name the session.
    void announceAndOpen(const QString& capabilities = QStringLiteral(":optional-gui:")) {
        ASSERT_TRUE(client.announce()) << client.error().toStdString();
        ASSERT_TRUE(manager.waitFor(QStringLiteral("/nsm/server/announce")));
        manager.acceptAnnouncement(capabilities);
        manager.open(prefix, QLatin1String(kClientId));
        open = client.waitForOpen(5000);
        ASSERT_TRUE(open) << client.error().toStdString();
        host = std::make_unique<SessionHost>(app, client, world.lock);
        client.serve(host->host());
    }
    SequencerState* state() { return app.view()->seqState(); }
    void setStep(int pattern, int track, int step, int velocity) {
        SequencerGuard guard(world.lock);
        patternAt(state(), pattern)->tracks[track].steps[step] =
            static_cast<std::uint8_t>(velocity);
    }
    QString bankPath() const { return prefix + QStringLiteral(".kwk"); }
};

TEST_F(Session, AnnouncesItselfAndTakesTheSessionsClientId) {
    ASSERT_TRUE(client.announce());
    const std::optional<OscMessage> hello = manager.waitFor(QStringLiteral("/nsm/server/announce"));
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->types, QStringLiteral("sssiii"));
    EXPECT_EQ(hello->arg(0), QStringLiteral("Kettlewerk"));
    EXPECT_EQ(hello->arg(1), QStringLiteral(":dirty:optional-gui:"));
    EXPECT_EQ(hello->arg(2), QStringLiteral("kettlewerk"));
    EXPECT_EQ(hello->args[3].toInt(), 1);
    EXPECT_EQ(hello->args[4].toInt(), 2);
    EXPECT_EQ(hello->args[5].toInt(), static_cast<int>(::getpid()));

    manager.acceptAnnouncement(QStringLiteral(":server-control:optional-gui:"));
    manager.open(prefix, QLatin1String(kClientId));
    const std::optional<NsmOpen> given = client.waitForOpen(5000);
    ASSERT_TRUE(given) << client.error().toStdString();
    EXPECT_EQ(given->clientId, QLatin1String(kClientId));
    EXPECT_EQ(given->pathPrefix, prefix);
    EXPECT_EQ(client.managerName(), QStringLiteral("Test Manager"));
    EXPECT_TRUE(client.managerHas(QStringLiteral(":optional-gui:")));
    // Nothing is opened before the program serves: its MIDI client is made in between.
    EXPECT_FALSE(QFile::exists(bankPath()));
}

TEST_F(Session, RefusedOrUnansweredAnnouncementEndsTheWait) {
    ASSERT_TRUE(client.announce());
    ASSERT_TRUE(manager.waitFor(QStringLiteral("/nsm/server/announce")));
    manager.refuseAnnouncement();
    EXPECT_FALSE(client.waitForOpen(5000));
    EXPECT_TRUE(client.refused());
    EXPECT_TRUE(client.error().contains(QStringLiteral("Incompatible API")))
        << client.error().toStdString();

    NsmClient silent{manager.url(), QStringLiteral("kettlewerk")};
    ASSERT_TRUE(silent.announce());
    EXPECT_FALSE(silent.waitForOpen(300));
    EXPECT_FALSE(silent.refused());
    EXPECT_TRUE(silent.error().contains(QStringLiteral("did not answer")));

    NsmClient nowhere{QStringLiteral("no url at all"), QStringLiteral("kettlewerk")};
    EXPECT_FALSE(nowhere.announce());
}

TEST_F(Session, NewClientCreatesItsBankThenSavesEditsAndReportsDirtyAndClean) {
    announceAndOpen();
    const std::optional<OscMessage> opened =
        manager.waitFor(QStringLiteral("/reply"), QStringLiteral("/nsm/client/open"));
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->arg(1).contains(QStringLiteral("Created"))) << opened->arg(1).toStdString();
    // The session holds the bank from the start, and the File menu's Save writes there too.
    EXPECT_TRUE(isBankFile(QFile::encodeName(bankPath()).toStdString()));
    EXPECT_EQ(app.view()->filePath(), bankPath());
    EXPECT_TRUE(manager.waitFor(QStringLiteral("/nsm/client/is_clean")));

    setStep(0, 2, 5, 90);
    EXPECT_TRUE(manager.waitFor(QStringLiteral("/nsm/client/is_dirty")));
    EXPECT_TRUE(app.IsModified());
    // Said once per change, not at every look.
    EXPECT_FALSE(manager.receivedWithin(QStringLiteral("/nsm/client/is_dirty"),
                                        3 * NsmClient::kDirtyPollMs));

    manager.request("/nsm/client/save");
    const std::optional<OscMessage> saved =
        manager.waitFor(QStringLiteral("/reply"), QStringLiteral("/nsm/client/save"));
    ASSERT_TRUE(saved);
    EXPECT_TRUE(manager.waitFor(QStringLiteral("/nsm/client/is_clean")));
    EXPECT_FALSE(app.IsModified());
    const BankSnapshot onDisk = readBack(bankPath());
    ASSERT_FALSE(onDisk.patterns.empty());
    EXPECT_EQ(onDisk.patterns[0].tracks[2].steps[5], 90);

    // Undoing the edit by hand makes the bank the saved one again.
    setStep(0, 2, 5, 0);
    EXPECT_TRUE(manager.waitFor(QStringLiteral("/nsm/client/is_dirty")));
    setStep(0, 2, 5, 90);
    EXPECT_TRUE(manager.waitFor(QStringLiteral("/nsm/client/is_clean")));
}

TEST_F(Session, PlayingIsNoChangeToTheBank) {
    announceAndOpen();
    ASSERT_TRUE(manager.waitFor(QStringLiteral("/nsm/client/is_clean")));
    {
        SequencerGuard guard(world.lock);
        state()->playing = 1;
        state()->currentStep = 7;
        state()->stepMark = 7;
        state()->loopNumber = 3;
        patternAt(state(), 0)->tracks[0].sounding = 1;
    }
    EXPECT_FALSE(app.IsModified());
    EXPECT_FALSE(manager.receivedWithin(QStringLiteral("/nsm/client/is_dirty"),
                                        3 * NsmClient::kDirtyPollMs));
    SequencerGuard guard(world.lock);
    state()->playing = 0;
    patternAt(state(), 0)->tracks[0].sounding = 0;
}

TEST_F(Session, OpensTheBankTheSessionHolds) {
    // A bank of two patterns, the second with a trigger, saved in the session before.
    {
        SequencerState* s = CreateSequencerState();
        ASSERT_NE(s, nullptr);
        AddPattern(s, "Chorus");
        patternAt(s, 1)->tracks[4].steps[9] = 77;
        ASSERT_TRUE(
            writeBankFile(takeSnapshot(*s), QFile::encodeName(bankPath()).toStdString()).ok());
        FreeSequencerBlocks(s);
    }
    announceAndOpen();
    const std::optional<OscMessage> opened =
        manager.waitFor(QStringLiteral("/reply"), QStringLiteral("/nsm/client/open"));
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->arg(1).contains(QStringLiteral("Opened")));
    ASSERT_EQ(state()->patternCount, 2);
    EXPECT_EQ(patternAt(state(), 1)->tracks[4].steps[9], 77);
    EXPECT_TRUE(manager.waitFor(QStringLiteral("/nsm/client/is_clean")));
}

TEST_F(Session, DamagedSessionBankIsTheManagersErrorAndKeepsTheBank) {
    {
        QFile f(bankPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(kBankSignature, sizeof kBankSignature) + QByteArray(40, '\x7f'));
    }
    setStep(0, 0, 0, 100);
    announceAndOpen();
    const std::optional<OscMessage> refused =
        manager.waitFor(QStringLiteral("/error"), QStringLiteral("/nsm/client/open"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->args[1].toInt(), static_cast<int>(NsmError::BadProject));
    EXPECT_TRUE(refused->arg(2).contains(bankPath())) << refused->arg(2).toStdString();
    // No message box waits for somebody at the window; the bank is the one there was.
    EXPECT_TRUE(world.messages.texts().isEmpty());
    EXPECT_EQ(patternAt(state(), 0)->tracks[0].steps[0], 100);
    // Nothing is saved over the session's file, damaged as it is, until a session is open.
    manager.request("/nsm/client/save");
    const std::optional<OscMessage> notSaved =
        manager.waitFor(QStringLiteral("/error"), QStringLiteral("/nsm/client/save"));
    ASSERT_TRUE(notSaved);
    EXPECT_EQ(notSaved->args[1].toInt(), static_cast<int>(NsmError::NoSessionOpen));
}

TEST_F(Session, RelativePathIsRefused) {
    prefix = QStringLiteral("relative/Kettlewerk");
    announceAndOpen();
    const std::optional<OscMessage> refused =
        manager.waitFor(QStringLiteral("/error"), QStringLiteral("/nsm/client/open"));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(QFile::exists(QStringLiteral("relative/Kettlewerk.kwk")));
}

TEST_F(Session, ShowsAndHidesTheWindowOnRequestAndClosingHidesIt) {
    announceAndOpen();
    CMainFrame* frame = app.mainFrame();
    EXPECT_TRUE(manager.waitFor(QStringLiteral("/nsm/client/gui_is_shown")));

    manager.request("/nsm/client/hide_optional_gui");
    EXPECT_TRUE(manager.waitFor(QStringLiteral("/nsm/client/gui_is_hidden")));
    EXPECT_FALSE(frame->isVisible());
    manager.request("/nsm/client/show_optional_gui");
    EXPECT_TRUE(manager.waitFor(QStringLiteral("/nsm/client/gui_is_shown")));
    EXPECT_TRUE(frame->isVisible());

    // The window's close box leaves the program in the session, its window hidden.
    EXPECT_FALSE(frame->close());
    EXPECT_TRUE(manager.waitFor(QStringLiteral("/nsm/client/gui_is_hidden")));
    EXPECT_FALSE(frame->isVisible());
    EXPECT_NE(app.view(), nullptr);
}

TEST_F(Session, ManagerWithoutOptionalGuiIsToldNothingOfTheWindow) {
    announceAndOpen(QStringLiteral(":server-control:"));
    EXPECT_FALSE(manager.receivedWithin(QStringLiteral("/nsm/client/gui_is_shown"), 300));
    // Closing then is closing, as without a session.
    EXPECT_TRUE(app.mainFrame()->close());
}

TEST_F(Session, MessagesFromAnyoneButTheManagerAreIgnored) {
    announceAndOpen();
    ASSERT_TRUE(manager.waitFor(QStringLiteral("/reply"), QStringLiteral("/nsm/client/open")));
    setStep(0, 1, 1, 64);
    ASSERT_TRUE(manager.waitFor(QStringLiteral("/nsm/client/is_dirty")));
    const QByteArray before = [&] {
        QFile f(bankPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    // Another program on this machine, which has found the client's port, asks it to save, to
    // open a bank elsewhere and to hide.
    QSignalSpy ignored(&client, &NsmClient::foreignMessageIgnored);
    const std::optional<OscMessage> hello =
        manager.waitFor(QStringLiteral("/nsm/client/gui_is_shown"));
    ASSERT_TRUE(hello);
    lo_address target = lo_address_new_from_url(hello->from.toUtf8().constData());
    ASSERT_NE(target, nullptr);
    QTemporaryDir elsewhere;
    const QByteArray other = elsewhere.filePath(QStringLiteral("stolen")).toUtf8();
    lo_send(target, "/nsm/client/save", "");
    lo_send(target, "/nsm/client/open", "sss", other.constData(), "x", "Evil");
    lo_send(target, "/nsm/client/hide_optional_gui", "");
    lo_address_free(target);

    for (int i = 0; i < 50 && ignored.count() < 3; ++i) {
        manager.receivedWithin(QStringLiteral("/nothing"), 20);
    }
    EXPECT_EQ(ignored.count(), 3);
    EXPECT_FALSE(manager.receivedWithin(QStringLiteral("/reply"), 200));
    QFile f(bankPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    EXPECT_FALSE(QFile::exists(QString::fromUtf8(other) + QStringLiteral(".kwk")));
    EXPECT_TRUE(app.mainFrame()->isVisible());
    EXPECT_TRUE(app.IsModified());
}

} // namespace
} // namespace kw
