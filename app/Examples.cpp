/*
 * Lists the folders that may hold example banks, in order of preference, and finds a file in the
 * first folder that has it.
 */
#include "app/Examples.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#ifndef KW_EXAMPLES_INSTALL_DIR
#error "KW_EXAMPLES_INSTALL_DIR names the installed examples' folder"
#endif

namespace kw {

QStringList exampleFolders() {
    const QString programDir = QCoreApplication::applicationDirPath();
    QStringList folders = {
        programDir + QStringLiteral("/examples"),
        QDir::cleanPath(programDir + QStringLiteral("/../share/kettlewerk/examples")),
        QStringLiteral(KW_EXAMPLES_INSTALL_DIR),
    };
    // The first of two equal paths is kept, so the order of preference survives.
    folders.removeDuplicates();
    return folders;
}

QString findExampleBank(const QString& fileName, const QStringList& folders) {
    for (const QString& folder : folders) {
        const QFileInfo candidate(QDir(folder), fileName);
        if (candidate.isFile()) {
            return candidate.absoluteFilePath();
        }
    }
    return {};
}

} // namespace kw
