// The program's profile, zelb.ini in the user's configuration folder ($XDG_CONFIG_HOME, normally
// ~/.config): the settings of this machine rather than of a bank. Device choices travel in the bank
// file; these do not, so a bank never changes the sound font or the clock ports a user chose.
//
//   [Recent File List]
//   File1=/home/me/groove.kwk        ; newest first, at most four
//   [Settings]
//   PreviewPages=0                   ; not used here; written back as it was read
//   [Synth]
//   Channels=drums   ; "drums": all 16 channels play the GM kit; "gm": plain General MIDI
//   SoundFont=/home/me/sf2/kit.sf2   ; empty or absent: the system's GM sound font
//   [Sync]
//   ClockOut=Drum Machine:in         ; the ports MIDI clock goes to, by name
//   ClockWhileStopped=false
//   JackTransport=off                ; "follow" or "lead" the JACK transport, or "off"
//
// The same file holds the names behind the MIDI device ids (platform/PortNames.h), in sections of
// their own, which this class leaves alone.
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

    // A missing or unreadable file, or a missing entry, gives the defaults: no recent files, the
    // synth's defaults, no clock ports.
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
