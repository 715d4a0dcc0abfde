#include "app/HelpWindow.h"

#include "resources/ResourceIds.h"

#include <QUrl>

namespace kw {

HelpWindow::~HelpWindow() {
    delete m_browser.data();
}

QString HelpWindow::pageFor(int context) {
    switch (context) {
    case help::Contents:
        return QStringLiteral("qrc:/help/index.html");
    case help::HotKeys:
        return QStringLiteral("qrc:/help/hotkeys.html");
    case help::MidiSetup:
        return QStringLiteral("qrc:/help/midisetup.html");
    case help::TrackCopy:
        return QStringLiteral("qrc:/help/trackcopy.html");
    default:
        return {};
    }
}

void HelpWindow::showContents(QWidget* owner) {
    open(owner, pageFor(help::Contents));
}

bool HelpWindow::showContext(QWidget* owner, int context) {
    const QString page = pageFor(context);
    if (page.isEmpty()) {
        return false;
    }
    open(owner, page);
    return true;
}

void HelpWindow::open(QWidget* owner, const QString& page) {
    // The window belongs to whoever asked: asked from a modal dialog, it must stay usable while
    // the dialog is open, which it is only as that dialog's own window.
    QWidget* parent = owner ? owner->window() : nullptr;
    if (!m_browser) {
        m_browser = new QTextBrowser(parent);
        m_browser->setWindowFlag(Qt::Window);
        m_browser->setOpenExternalLinks(false);
        m_browser->resize(560, 480);
    } else if (m_browser->parentWidget() != parent) {
        m_browser->setParent(parent, Qt::Window);
    }
    m_browser->setSource(QUrl(page));
    m_browser->setWindowTitle(m_browser->documentTitle());
    m_browser->show();
    m_browser->raise();
}

} // namespace kw
