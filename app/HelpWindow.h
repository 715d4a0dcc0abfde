// The help window: the program's manual as HTML pages built into the program, in a browser
// window of its own. The contents and the numbered topics (hot keys, the MIDI set-up dialog, the
// track copy dialog) open their pages.
#pragma once

#include "platform/qt/HelpService.h"

#include <QPointer>
#include <QString>
#include <QTextBrowser>

namespace kw {

class HelpWindow final : public HelpService {
public:
    HelpWindow() = default;
    ~HelpWindow() override;
    HelpWindow(const HelpWindow&) = delete;
    HelpWindow& operator=(const HelpWindow&) = delete;

    void showContents(QWidget* owner) override;
    bool showContext(QWidget* owner, int context) override;

    // The page of a topic ("qrc:/help/hotkeys.html"), or empty for a number the help lacks.
    static QString pageFor(int context);
    // The window, once a page has been shown (and while its owner lives).
    QTextBrowser* browser() const { return m_browser; }

private:
    void open(QWidget* owner, const QString& page);
    QPointer<QTextBrowser> m_browser;
};

} // namespace kw
