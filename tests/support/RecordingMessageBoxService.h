// A message box service for tests: records every report and question instead of showing it, and
// never blocks.
#pragma once

#include "platform/qt/MessageBox.h"

#include <QString>
#include <QStringList>
#include <deque>
#include <utility>

namespace kw {

// Records instead of showing; never blocks. Questions take the answers queued with answerNext;
// with none queued they get the answer that loses nothing (Cancel, No).
class RecordingMessageBoxService final : public MessageBoxService {
public:
    void show(QWidget*, const QString& text, MessageIcon) override { m_texts.append(text); }
    MessageAnswer ask(QWidget*, const QString& text, MessageButtons buttons) override {
        m_questions.append(text);
        if (!m_answers.empty()) {
            const MessageAnswer a = m_answers.front();
            m_answers.pop_front();
            return a;
        }
        return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Cancel;
    }
    void answerNext(MessageAnswer answer) { m_answers.push_back(answer); }
    const QStringList& questions() const { return m_questions; }
    QStringList takeQuestions() { return std::exchange(m_questions, {}); }
    void beep() override { ++m_beeps; }
    const QStringList& texts() const { return m_texts; }
    QStringList take() { return std::exchange(m_texts, {}); }
    int beeps() const { return m_beeps; }
    void clear() {
        m_texts.clear();
        m_questions.clear();
        m_answers.clear();
        m_beeps = 0;
    }

private:
    QStringList m_texts;
    QStringList m_questions;
    std::deque<MessageAnswer> m_answers;
    int m_beeps = 0;
};

} // namespace kw
