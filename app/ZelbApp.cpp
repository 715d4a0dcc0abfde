#include "app/ZelbApp.h"

#include "app/MainFrame.h"
#include "app/Profile.h"
#include "platform/qt/KeyMapping.h"
#include "resources/HelpResources.h"
#include "sequencer/SequencerLock.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace kw {

CZelbApp::CZelbApp(const PanelServices& services, HelpService& help, Profile& profile)
    : m_services(services), m_help(help), m_profile(profile) {}

CZelbApp::~CZelbApp() {
    ExitInstance();
}

void CZelbApp::applyClassicLook() {
    if (QStyleFactory::keys().contains(QStringLiteral("Windows"), Qt::CaseInsensitive)) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));
    }
    QPalette palette = QApplication::style()->standardPalette();
    const QColor grey(192, 192, 192);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, grey);
        palette.setColor(group, QPalette::WindowText, Qt::black);
        palette.setColor(group, QPalette::Button, grey);
        palette.setColor(group, QPalette::ButtonText, Qt::black);
    }
    palette.setColor(QPalette::Disabled, QPalette::Window, grey);
    palette.setColor(QPalette::Disabled, QPalette::Button, grey);
    QApplication::setPalette(palette);
    // The forms are laid out in the units of an 8-point face at 96 dpi (11 pixels); a condensed
    // face of that pixel size fits their texts as the layouts expect.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    font.setStretch(QFont::SemiCondensed);
    QApplication::setFont(font);
}

bool CZelbApp::InitInstance() {
    applyClassicLook();
    m_profile.load();
    initHelpResources();
    m_document.OnNewDocument();
    m_frame = std::make_unique<CMainFrame>(m_help);
    auto* view = new CZelbView(m_services, m_frame.get());
    if (!view->Create()) {
        m_frame.reset();
        return false;
    }
    m_frame->setView(view);
    m_document.attach(view, &m_services.messages);
    m_frame->setDocument(&m_document);
    m_frame->setProfile(&m_profile);
    // Every bank opened or saved goes to the top of the recent-file list; the title follows the
    // bank's file and its modified mark.
    QObject::connect(view, &CZelbView::bankFileUsed, m_frame.get(), [this](const QString& path) {
        m_profile.addRecentFile(path);
        m_frame->refreshRecentFiles();
    });
    QObject::connect(view, &CZelbView::documentChanged, m_frame.get(),
                     [this] { m_frame->refreshTitle(); });
    // The key state must see every key, also those the frame's routing swallows (the keypad
    // digits are read as held while clicking steps). Application filters run newest first, so
    // the tracker goes in after the frame's.
    m_keyTracker = std::make_unique<KeyStateTracker>(m_services.keys);
    qApp->installEventFilter(m_keyTracker.get());
    view->OnInitialUpdate();
    m_frame->refreshTitle();
    m_frame->show();
    return true;
}

bool CZelbApp::IsModified() {
    CZelbView* v = view();
    return v && v->isModified();
}

int CZelbApp::ExitInstance() {
    if (m_frame) {
        m_document.attach(nullptr, nullptr);
        m_frame.reset();
        m_keyTracker.reset();
        m_profile.save();
    }
    return 0;
}

CZelbView* CZelbApp::view() const {
    return m_frame ? m_frame->view() : nullptr;
}

} // namespace kw
