// Message boxes and the beep, as the program reports to the user: the given text, the
// application's title "KETTLEWERK" as caption, one OK button; and the few questions the program
// asks before it lets something go (unsaved changes, a pattern's steps). Behind an interface so
// that tests see every report and give every answer without a person clicking.
#pragma once

#include <QString>
#include <QStringList>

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

} // namespace kw
