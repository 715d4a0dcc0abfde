// The open and save file dialogs, as the file commands ask for a name: a form, the default
// extension the dialog appends to a name typed without one, the initial file name, the filters,
// and whether an existing file must be confirmed before it is overwritten. Behind an interface so
// that tests can answer for the user without a dialog on screen.
#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <optional>
#include <vector>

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

// Answers from a script: each ask() takes the next queued answer and records the request. With
// nothing queued, or for a queued cancel, it answers as Cancel does. Like the real dialog it
// appends the default extension to a name given without one, and a save with confirmOverwrite
// onto an existing file is cancelled unless the script agrees to overwrite.
class ScriptedFileDialogService final : public FileDialogService {
public:
    std::optional<QString> ask(QWidget* owner, const FileDialogRequest& request) override;

    void answer(const QString& path) { m_answers.push_back(path); }
    void cancel() { m_answers.push_back(std::nullopt); }
    // What the user says when asked whether to replace an existing file; yes unless set.
    void setOverwriteAnswer(bool replace) { m_replace = replace; }

    const std::vector<FileDialogRequest>& requests() const { return m_requests; }
    // Overwrite questions asked so far.
    int overwriteQuestions() const { return m_overwriteQuestions; }
    int pendingAnswers() const { return static_cast<int>(m_answers.size()); }
    void clear() {
        m_answers.clear();
        m_requests.clear();
        m_overwriteQuestions = 0;
    }

private:
    std::deque<std::optional<QString>> m_answers;
    std::vector<FileDialogRequest> m_requests;
    bool m_replace = true;
    int m_overwriteQuestions = 0;
};

// The name as the dialogs complete it: `name` with ".`extension`" appended when its last part has
// no suffix of its own.
QString withDefaultExtension(const QString& name, const QString& extension);

} // namespace kw
