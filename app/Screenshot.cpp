/*
 * Saves a picture of a window once the event loop is running and ends the program with the result,
 * while messages go to standard error and questions get an answer without waiting.
 */
#include "app/Screenshot.h"

#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace kw {

void takeScreenshotWhenShown(QWidget* window, const QString& file) {
    // Passing `window` as the context drops the call if the window is destroyed first.
    QTimer::singleShot(0, window, [window, file] {
        const bool written = window->grab().save(file, "PNG");
        if (!written) {
            std::fprintf(stderr, "kettlewerk: cannot write the picture '%s'\n",
                         file.toLocal8Bit().constData());
        }
        QApplication::exit(written ? 0 : 1);
    });
}

void PrintedMessageBoxService::show(QWidget*, const QString& text, MessageIcon) {
    std::fprintf(stderr, "kettlewerk: %s\n", text.toLocal8Bit().constData());
}

MessageAnswer PrintedMessageBoxService::ask(QWidget* owner, const QString& text,
                                            MessageButtons buttons) {
    show(owner, text, MessageIcon::None);
    // Every other set of buttons gets Cancel.
    return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Cancel;
}

} // namespace kw
