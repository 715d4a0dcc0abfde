// Where the desktop program finds its example banks: beside the program in the build folder
// (make_examples writes them there), then in a relocated installation's share folder, then under
// the install prefix it was configured with.
#pragma once

#include <QString>
#include <QStringList>

namespace kw {

// The folders to look in, in order.
QStringList exampleFolders();

// The full path of the first `fileName` found in `folders`, or an empty string.
QString findExampleBank(const QString& fileName, const QStringList& folders);

} // namespace kw
