/*
 * Keeps one machine's settings in memory and turns them into the ini file's words and back. load()
 * replaces the recent files, preview pages, synth and sync settings with what the file holds,
 * falling back to a default entry by entry, and save() writes the same entries again. Changes made
 * in between, such as by addRecentFile(), stay in memory until save() is called. Each of the two
 * builds its own QSettings on m_path. A key renamed in one has to be renamed in the other, or its
 * value is lost at the next load.
 */
#include "app/Profile.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace kw {

namespace {
const QString kRecentGroup = QStringLiteral("Recent File List");
const QString kSettingsGroup = QStringLiteral("Settings");
const QString kSynthChannels = QStringLiteral("Synth/Channels");
const QString kSynthSoundFont = QStringLiteral("Synth/SoundFont");
const QString kDrumsOnAllChannels = QStringLiteral("drums");
const QString kGeneralMidi = QStringLiteral("gm");
const QString kSyncGroup = QStringLiteral("Sync");
const QString kJackTransport = QStringLiteral("JackTransport");
const QString kFollow = QStringLiteral("follow");
const QString kLead = QStringLiteral("lead");
const QString kOff = QStringLiteral("off");
} // namespace

Profile::Profile(QString path) : m_path(std::move(path)) {}

QString Profile::defaultPath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("zelb.ini"));
}

void Profile::load() {
    QSettings ini(m_path, QSettings::IniFormat);
    m_recent.clear();
    ini.beginGroup(kRecentGroup);
    // Keys count from 1 and gaps are skipped: with only File1 and File3 present the list has two
    // entries, which the next save() writes as File1 and File2.
    for (int i = 1; i <= kRecentFiles; ++i) {
        const QString file = ini.value(QStringLiteral("File%1").arg(i)).toString();
        if (!file.isEmpty()) {
            m_recent.append(file);
        }
    }
    // The keys below name their own section, so the group has to be closed first; left open, it
    // would be put in front of them.
    ini.endGroup();
    m_previewPages = ini.value(kSettingsGroup + QStringLiteral("/PreviewPages"), 0).toInt();
    // Starts from fresh defaults, so that a second load() keeps nothing of the first when an entry
    // has gone.
    m_synth = SynthSettings{};
    if (ini.value(kSynthChannels).toString().trimmed().compare(kGeneralMidi, Qt::CaseInsensitive) ==
        0) {
        m_synth.mode = SynthChannelMode::GeneralMidi;
    }
    m_synth.soundFont = ini.value(kSynthSoundFont).toString().toStdString();
    ini.beginGroup(kSyncGroup);
    m_sync = SyncSettings{};
    for (const QString& name : ini.value(QStringLiteral("ClockOut")).toStringList()) {
        if (!name.isEmpty()) {
            m_sync.clockOutPorts.push_back(name.toStdString());
        }
    }
    m_sync.clockWhileStopped = ini.value(QStringLiteral("ClockWhileStopped"), false).toBool();
    // Anything but the two roles (a word of a later version, a typing slip) is off.
    const QString transport = ini.value(kJackTransport).toString().trimmed().toLower();
    m_sync.jackTransport = transport == kFollow ? JackTransportChoice::Follow
                           : transport == kLead ? JackTransportChoice::Lead
                                                : JackTransportChoice::Off;
    m_sync.link = ini.value(QStringLiteral("Link"), false).toBool();
    m_sync.linkStartStop = ini.value(QStringLiteral("LinkStartStop"), false).toBool();
    ini.endGroup();
}

bool Profile::save() const {
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSettings ini(m_path, QSettings::IniFormat);
    // Clears the whole section first: after a list shrinks from four files to two, File3 and File4
    // would otherwise stay and come back at the next load().
    ini.remove(kRecentGroup);
    ini.beginGroup(kRecentGroup);
    for (int i = 0; i < m_recent.size(); ++i) {
        ini.setValue(QStringLiteral("File%1").arg(i + 1), m_recent.at(i));
    }
    ini.endGroup();
    ini.setValue(kSettingsGroup + QStringLiteral("/PreviewPages"), m_previewPages);
    ini.setValue(kSynthChannels, m_synth.mode == SynthChannelMode::GeneralMidi
                                     ? kGeneralMidi
                                     : kDrumsOnAllChannels);
    ini.setValue(kSynthSoundFont, QString::fromStdString(m_synth.soundFont));
    ini.beginGroup(kSyncGroup);
    QStringList clockPorts;
    for (const std::string& name : m_sync.clockOutPorts) {
        clockPorts.append(QString::fromStdString(name));
    }
    ini.setValue(QStringLiteral("ClockOut"), clockPorts);
    ini.setValue(QStringLiteral("ClockWhileStopped"), m_sync.clockWhileStopped);
    ini.setValue(kJackTransport, m_sync.jackTransport == JackTransportChoice::Follow ? kFollow
                                 : m_sync.jackTransport == JackTransportChoice::Lead ? kLead
                                                                                     : kOff);
    ini.setValue(QStringLiteral("Link"), m_sync.link);
    ini.setValue(QStringLiteral("LinkStartStop"), m_sync.linkStartStop);
    ini.endGroup();
    // Writes now rather than in the destructor, which would run after the status for the return
    // value had been taken.
    ini.sync();
    return ini.status() == QSettings::NoError;
}

void Profile::addRecentFile(const QString& path) {
    // Removing before prepending keeps each path in the list once: adding c to a, b, c, d gives c,
    // a, b, d, while adding e gives five entries and the loop drops d.
    m_recent.removeAll(path);
    m_recent.prepend(path);
    while (m_recent.size() > kRecentFiles) {
        m_recent.removeLast();
    }
}

} // namespace kw
