// A file dialog service for tests: answers from a script instead of asking a person.
#pragma once

#include "platform/qt/FileDialogService.h"

#include <QFileInfo>
#include <QString>
#include <deque>
#include <optional>
#include <vector>

namespace kw {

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

inline std::optional<QString> ScriptedFileDialogService::ask(QWidget*,
                                                             const FileDialogRequest& request) {
    m_requests.push_back(request);
    if (m_answers.empty()) {
        return std::nullopt;
    }
    std::optional<QString> answer = m_answers.front();
    m_answers.pop_front();
    if (!answer) {
        return std::nullopt;
    }
    QString path = withDefaultExtension(*answer, request.defaultExtension);
    if (request.form == FileDialogRequest::Form::Save && request.confirmOverwrite &&
        QFileInfo::exists(path)) {
        ++m_overwriteQuestions;
        if (!m_replace) {
            return std::nullopt;
        }
    }
    return path;
}

} // namespace kw
