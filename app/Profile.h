// The standard profile: the recent-file list (four entries) and the print-preview setting, kept in
// zelb.ini in the user's configuration folder ($XDG_CONFIG_HOME, normally ~/.config), and how the
// built-in synth sounds on this machine (section [Synth]) and its sync choices (section [Sync]: the
// clock ports by name, the clock while stopped, JackTransport off, follow or lead). The same file
// holds the names behind the MIDI device ids (platform/PortNames.h), in sections of their own.
// Device choices travel in the bank file; these settings do not, so a bank never changes the sound
// font a user chose.
//
//   [Synth]
//   Channels=drums          ; "drums": all 16 channels play the GM kit; "gm": plain General MIDI
//   SoundFont=/home/me/sf2/kit.sf2   ; empty or absent: the system's GM sound font
#pragma once

#include "callback/SyncSettings.h"
#include "synth/SynthSettings.h"

#include <QString>
#include <QStringList>

namespace kw {

class Profile {
public:
    static constexpr int kRecentFiles = 4;

    explicit Profile(QString path);
    // zelb.ini in the user's configuration folder: the one place its path is made; every reader of
    // the profile is handed this path.
    static QString defaultPath();

    // A missing or unreadable file gives an empty list.
    void load();
    // False when the file cannot be written.
    bool save() const;

    const QStringList& recentFiles() const { return m_recent; }
    // Puts `path` first; an entry already in the list moves up, the oldest falls off.
    void addRecentFile(const QString& path);
    void removeRecentFile(const QString& path) { m_recent.removeAll(path); }
    int previewPages() const { return m_previewPages; }
    // An unknown Channels value reads as the default, all channels drums.
    const SynthSettings& synthSettings() const { return m_synth; }
    void setSynthSettings(const SynthSettings& settings) { m_synth = settings; }
    const SyncSettings& sync() const { return m_sync; }
    void setSync(const SyncSettings& sync) { m_sync = sync; }
    const QString& path() const { return m_path; }

private:
    QString m_path;
    QStringList m_recent;
    int m_previewPages = 0;
    SynthSettings m_synth;
    SyncSettings m_sync;
};

} // namespace kw
