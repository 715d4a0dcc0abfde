#include "platform/qt/FileDialogService.h"

#include <QFileDialog>
#include <QFileInfo>

namespace kw {

QString withDefaultExtension(const QString& name, const QString& extension) {
    if (name.isEmpty() || extension.isEmpty()) {
        return name;
    }
    const QString last = QFileInfo(name).fileName();
    // A leading dot makes a hidden name, not a suffix.
    if (last.lastIndexOf(QLatin1Char('.')) > 0) {
        return name;
    }
    return name + QLatin1Char('.') + extension;
}

std::optional<QString> QtFileDialogService::ask(QWidget* owner, const FileDialogRequest& request) {
    QFileDialog dialog(owner);
    const bool save = request.form == FileDialogRequest::Form::Save;
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Opening may name a file that does not exist yet: it becomes the file the next Save writes.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(request.defaultExtension);
    if (!request.directory.isEmpty()) {
        dialog.setDirectory(request.directory);
    }
    QStringList filters = request.filters;
    if (filters.isEmpty() && request.initialName.contains(QLatin1Char('*'))) {
        // The wildcard initial name lists only the program's files; all files stay one choice away.
        filters << request.initialName << QStringLiteral("All files (*)");
    } else if (!request.initialName.contains(QLatin1Char('*'))) {
        dialog.selectFile(request.initialName);
    }
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
    }
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
}

} // namespace kw
