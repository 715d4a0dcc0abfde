// The standard profile: the recent-file list (four entries) and the print-preview setting, kept in
// zelb.ini in the user's configuration folder ($XDG_CONFIG_HOME, normally ~/.config). The program
// keeps nothing else there: device choices travel in the bank file.
#pragma once

#include <QString>
#include <QStringList>

namespace kw {

class Profile {
public:
    static constexpr int kRecentFiles = 4;

    explicit Profile(QString path);
    // zelb.ini in the user's configuration folder.
    static QString defaultPath();

    // A missing or unreadable file gives an empty list.
    void load();
    // False when the file cannot be written.
    bool save() const;

    const QStringList& recentFiles() const { return m_recent; }
    // Puts `path` first; an entry already in the list moves up, the oldest falls off.
    void addRecentFile(const QString& path);
    int previewPages() const { return m_previewPages; }
    const QString& path() const { return m_path; }

private:
    QString m_path;
    QStringList m_recent;
    int m_previewPages = 0;
};

} // namespace kw
