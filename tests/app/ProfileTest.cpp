/*
 * Checks that the program's remembered settings survive the trip through an ini file: recent
 * files, synth choice and sync choices. Each test works in a temporary folder, mostly by loading a
 * Profile, changing it and saving it. What was saved is then read by a second Profile, which can
 * know only what the file holds, or by a plain QSettings, which pins down the section and key
 * names. Some tests plant entries first, either to see that another section outlives a save or to
 * see how odd values are read.
 */
#include "app/Profile.h"

#include <QSettings>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>

namespace kw {
namespace {

TEST(Profile, LivesInTheUsersConfigurationFolder) {
    QTemporaryDir dir;
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    // The environment belongs to the whole process, so the variable is pointed at the temporary
    // folder only around the call that depends on it.
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    // The file sits directly in the configuration folder, with no subfolder of the program's own.
    EXPECT_EQ(Profile::defaultPath(), dir.filePath(QStringLiteral("zelb.ini")));
    qputenv("XDG_CONFIG_HOME", old);
}

TEST(Profile, KeepsFourRecentFilesNewestFirst) {
    QTemporaryDir dir;
    Profile profile(dir.filePath(QStringLiteral("zelb.ini")));
    // Five names go into a list of four: when "e" arrives, "a" is the oldest and drops out.
    for (const char* f : {"a", "b", "c", "d", "e"}) {
        profile.addRecentFile(QString::fromLatin1(f));
    }
    EXPECT_EQ(profile.recentFiles(), (QStringList{"e", "d", "c", "b"}));
    profile.addRecentFile(QStringLiteral("c")); // an entry already there moves up
    // "c" moves from third place to first without being doubled, so the list stays at four and "b"
    // is not pushed out.
    EXPECT_EQ(profile.recentFiles(), (QStringList{"c", "e", "d", "b"}));
}

TEST(Profile, ReadsAndWritesTheStandardSections) {
    QTemporaryDir dir;
    // The folder "sub" does not exist yet, so save() succeeds only if it gets created along the
    // way.
    const QString path = dir.filePath(QStringLiteral("sub/zelb.ini"));
    Profile profile(path);
    profile.load(); // missing file: empty
    EXPECT_TRUE(profile.recentFiles().isEmpty());
    profile.addRecentFile(QStringLiteral("/x/one.kwk"));
    profile.addRecentFile(QStringLiteral("/x/two.kwk"));
    ASSERT_TRUE(profile.save());
    QSettings ini(path, QSettings::IniFormat);
    // File1 is the newest entry: "two" was added last and takes that key, while "one" moves on to
    // File2.
    EXPECT_EQ(ini.value(QStringLiteral("Recent File List/File1")).toString(),
              QStringLiteral("/x/two.kwk"));
    EXPECT_EQ(ini.value(QStringLiteral("Recent File List/File2")).toString(),
              QStringLiteral("/x/one.kwk"));
    // With two files remembered, no empty keys are written for the unused places.
    EXPECT_FALSE(ini.contains(QStringLiteral("Recent File List/File3")));
    // The test never sets this value, so save() writes it even when nobody has changed it.
    EXPECT_TRUE(ini.contains(QStringLiteral("Settings/PreviewPages")));
}

TEST(Profile, IgnoresEntriesBeyondTheFourth) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zelb.ini"));
    {
        // The inner block matters: QSettings writes its changes out at the latest when it is
        // destroyed, which has to happen before the Profile loads the file.
        QSettings ini(path, QSettings::IniFormat);
        for (int i = 1; i <= 6; ++i) {
            ini.setValue(QStringLiteral("Recent File List/File%1").arg(i), QString::number(i));
        }
        ini.setValue(QStringLiteral("Recent File List/File2"), QString()); // a gap
    }
    Profile profile(path);
    profile.load();
    // Only File1 to File4 are looked at. They hold "1", nothing, "3" and "4"; the gap is skipped
    // and closed up, but "5" is not drawn in to make a fourth entry.
    EXPECT_EQ(profile.recentFiles(), (QStringList{"1", "3", "4"}));
}

TEST(Profile, KeepsTheSynthSettingsInTheirOwnSection) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zelb.ini"));
    {
        // Another part of the program keeps its port names in the same file.
        QSettings ini(path, QSettings::IniFormat);
        // Planted before the Profile saves, to show further down that a save rewrites only the
        // Profile's own keys and leaves this one alone.
        ini.setValue(QStringLiteral("MidiPorts.jack/Output0"), QStringLiteral("fluidsynth:midi"));
    }
    Profile fresh(path);
    fresh.load();
    EXPECT_EQ(fresh.synthSettings(), SynthSettings{}) << "none written yet: the defaults";
    EXPECT_EQ(fresh.synthSettings().mode, SynthChannelMode::DrumsOnAllChannels);

    // The path has a space and a letter outside ASCII, so the comparison after reloading also
    // covers how the text is encoded in the file.
    const SynthSettings chosen{SynthChannelMode::GeneralMidi, "/home/me/Sounds/Kit ü.sf2"};
    fresh.setSynthSettings(chosen);
    ASSERT_TRUE(fresh.save());
    // A new object is needed here, as asking `fresh` again would only show what it has in memory.
    Profile later(path);
    later.load();
    EXPECT_EQ(later.synthSettings(), chosen);
    QSettings ini(path, QSettings::IniFormat);
    // The mode is stored as a word, not as the number of the enum value, so reordering the enum
    // would not change what existing files mean.
    EXPECT_EQ(ini.value(QStringLiteral("Synth/Channels")).toString(), QStringLiteral("gm"));
    EXPECT_EQ(ini.value(QStringLiteral("MidiPorts.jack/Output0")).toString(),
              QStringLiteral("fluidsynth:midi"));

    // Back to the defaults, and a value nobody wrote reads as the default.
    later.setSynthSettings({});
    ASSERT_TRUE(later.save());
    // Going back to the default writes its word out; the key is neither removed nor left at "gm".
    EXPECT_EQ(QSettings(path, QSettings::IniFormat).value(QStringLiteral("Synth/Channels")),
              QStringLiteral("drums"));
    {
        QSettings edited(path, QSettings::IniFormat);
        edited.setValue(QStringLiteral("Synth/Channels"), QStringLiteral("bagpipes"));
    }
    Profile odd(path);
    odd.load();
    // An unknown word is no error: load() falls back to the default mode, and the sound font is
    // still the default one saved just before.
    EXPECT_EQ(odd.synthSettings(), SynthSettings{});
}

} // namespace
} // namespace kw

namespace kw {
namespace {

TEST(Profile, KeepsTheSyncChoicesByPortNameBesideTheOtherSections) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zelb.ini"));
    {
        // The port-name registry's section, written by another part of the program.
        QSettings ini(path, QSettings::IniFormat);
        ini.setValue(QStringLiteral("MidiPorts.jack/Output0"), QStringLiteral("fluidsynth:midi"));
    }
    SyncSettings sync;
    // Names with the characters an ini file is touchy about.
    sync.clockOutPorts = {"a2j:Synth, Model 2 [24]", "x=y:midi_in"};
    sync.clockWhileStopped = true;
    sync.jackTransport = JackTransportChoice::Lead;
    sync.link = true;
    sync.linkStartStop = true;
    Profile profile(path);
    profile.load();
    // A file that holds only another section gives the default sync settings.
    EXPECT_EQ(profile.sync(), SyncSettings{});
    profile.setSync(sync);
    ASSERT_TRUE(profile.save());
    Profile again(path);
    again.load();
    // Compares the whole struct, so both port names must come back unsplit and unaltered, although
    // one holds a comma and the other an equals sign.
    EXPECT_EQ(again.sync(), sync);
    QSettings ini(path, QSettings::IniFormat);
    EXPECT_EQ(ini.value(QStringLiteral("MidiPorts.jack/Output0")).toString(),
              QStringLiteral("fluidsynth:midi"));
    EXPECT_EQ(ini.value(QStringLiteral("Sync/JackTransport")).toString(), QStringLiteral("lead"));
}

// Runs a table of words through the file. Spaces around a word and capital letters do not matter,
// so " Lead " reads as Lead, while an unknown or empty word reads as Off.
TEST(Profile, ReadsTheJackTransportChoiceAndTakesAnythingElseAsOff) {
    struct Case {
        const char* written;
        JackTransportChoice read;
    };
    const Case cases[] = {
        {"follow", JackTransportChoice::Follow},
        {" Lead ", JackTransportChoice::Lead}, // typed by hand
        {"off", JackTransportChoice::Off},
        {"master", JackTransportChoice::Off}, // not a word of ours
        {"", JackTransportChoice::Off},
    };
    for (const Case& c : cases) {
        // A new folder for each word, so that no case can see the file of the one before.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("zelb.ini"));
        {
            QSettings ini(path, QSettings::IniFormat);
            ini.setValue(QStringLiteral("Sync/JackTransport"), QString::fromLatin1(c.written));
        }
        Profile profile(path);
        profile.load();
        EXPECT_EQ(profile.sync().jackTransport, c.read) << c.written;
    }
}

} // namespace
} // namespace kw
