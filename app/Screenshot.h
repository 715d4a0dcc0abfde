// `kettlewerk --screenshot FILE [BANK.kwk]`: the main window as it first shows, written to FILE as
// a PNG. The build makes the picture the software centres' metadata shows with it, on the
// headless platform, so it is the program's own window and never goes stale. It is left out of
// --help: it is a step of the build, not something a musician needs.
//
// Window thread only.
#pragma once

#include "platform/qt/MessageBox.h"

#include <QString>
#include <QStringList>

class QWidget;

namespace kw {

// Once the event loop runs the calls queued before this one (the opening of a bank named on the
// command line), renders `window` into `file` and ends the loop with 0, or with 1 when the file
// could not be written.
void takeScreenshotWhenShown(QWidget* window, const QString& file);

// The messages a window would show, printed on standard error instead: a picture taken at build
// time must never wait for somebody to press OK.
class PrintedMessageBoxService final : public MessageBoxService {
public:
    void show(QWidget* owner, const QString& text, MessageIcon icon) override;
    // Printed too, and answered with what loses nothing (Cancel, No).
    MessageAnswer ask(QWidget* owner, const QString& text, MessageButtons buttons) override;
    void beep() override {}
};

} // namespace kw
