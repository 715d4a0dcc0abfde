// The open and save file dialogs, as the file commands ask for a name: a form, the default
// extension the dialog appends to a name typed without one, the initial file name, the filters,
// and whether an existing file must be confirmed before it is overwritten. Behind an interface so
// that tests can answer for the user without a dialog on screen.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace kw {

struct FileDialogRequest {
    enum class Form { Open, Save };
    Form form = Form::Open;
    QString defaultExtension; // without the dot: "kwk"
    // A wildcard such as "*.kwk" lists only those files, as the classic dialogs did.
    QString initialName;
    // "Description (pattern)" each, in order; empty for none.
    QStringList filters;
    bool confirmOverwrite = false;
    // Where to start: the folder of the current file, or empty for the working folder.
    QString directory;
};

class FileDialogService {
public:
    virtual ~FileDialogService() = default;
    // Modal. The chosen full path, or nothing when the user cancelled.
    virtual std::optional<QString> ask(QWidget* owner, const FileDialogRequest& request) = 0;
};

// The toolkit's own file dialogs.
class QtFileDialogService final : public FileDialogService {
public:
    std::optional<QString> ask(QWidget* owner, const FileDialogRequest& request) override;
};

// The name as the dialogs complete it: `name` with ".`extension`" appended when its last part has
// no suffix of its own.
QString withDefaultExtension(const QString& name, const QString& extension);

} // namespace kw
