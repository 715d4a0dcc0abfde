// Message boxes and the beep, as the program reports to the user: the given text, the
// application's title "KETTLEWERK" as caption, one OK button. Behind an interface so that tests
// see every report without a person clicking.
#pragma once

#include <QString>
#include <QStringList>
#include <utility>

class QWidget;

namespace kw {

enum class MessageIcon { None, Information, Warning, Stop };

class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;
    // Modal; returns when the user has pressed OK.
    virtual void show(QWidget* owner, const QString& text,
                      MessageIcon icon = MessageIcon::None) = 0;
    virtual void beep() = 0;
};

constexpr const char* kApplicationTitle = "KETTLEWERK";

class QtMessageBoxService final : public MessageBoxService {
public:
    void show(QWidget* owner, const QString& text, MessageIcon icon) override;
    void beep() override;
};

// Records instead of showing; never blocks.
class RecordingMessageBoxService final : public MessageBoxService {
public:
    void show(QWidget*, const QString& text, MessageIcon) override { m_texts.append(text); }
    void beep() override { ++m_beeps; }
    const QStringList& texts() const { return m_texts; }
    QStringList take() { return std::exchange(m_texts, {}); }
    int beeps() const { return m_beeps; }
    void clear() {
        m_texts.clear();
        m_beeps = 0;
    }

private:
    QStringList m_texts;
    int m_beeps = 0;
};

} // namespace kw
