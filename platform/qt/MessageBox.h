// Message boxes and the beep, as the program reports to the user: the given text, the
// application's title "KETTLEWERK" as caption, one OK button; and the few questions the program
// asks before it lets something go (unsaved changes, a pattern's steps). Behind an interface so
// that tests see every report and give every answer without a person clicking.
#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <utility>

class QWidget;

namespace kw {

enum class MessageIcon { None, Information, Warning, Stop };

// The buttons of a question, and the answers they give.
enum class MessageButtons { SaveDiscardCancel, YesNo };
enum class MessageAnswer { Save, Discard, Cancel, Yes, No };

class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;
    // Modal; returns when the user has pressed OK.
    virtual void show(QWidget* owner, const QString& text,
                      MessageIcon icon = MessageIcon::None) = 0;
    // Modal; the button the user pressed. Closing the box answers Cancel (or No).
    virtual MessageAnswer ask(QWidget* owner, const QString& text, MessageButtons buttons) = 0;
    virtual void beep() = 0;
};

constexpr const char* kApplicationTitle = "KETTLEWERK";

class QtMessageBoxService final : public MessageBoxService {
public:
    void show(QWidget* owner, const QString& text, MessageIcon icon) override;
    MessageAnswer ask(QWidget* owner, const QString& text, MessageButtons buttons) override;
    void beep() override;
};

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
