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
    // The key state must see every key, also those the frame's routing swallows (the keypad
    // digits are read as held while clicking steps). Application filters run newest first, so
    // the tracker goes in after the frame's.
    m_keyTracker = std::make_unique<KeyStateTracker>(m_services.keys);
    qApp->installEventFilter(m_keyTracker.get());
    view->OnInitialUpdate();
    // The new bank and every bank opened or saved since are what "unmodified" means.
    m_document.SetSavedBank(takeBankSnapshot());
    QObject::connect(view, &CZelbView::bankFileUsed, view,
                     [this] { m_document.SetSavedBank(takeBankSnapshot()); });
    m_frame->show();
    return true;
}

BankSnapshot CZelbApp::takeBankSnapshot() const {
    CZelbView* v = view();
    SequencerGuard guard(m_services.lock);
    return v && v->seqState() ? takeSnapshot(*v->seqState()) : BankSnapshot{};
}

bool CZelbApp::IsModified() {
    return m_document.IsModified(takeBankSnapshot());
}

int CZelbApp::ExitInstance() {
    if (m_frame) {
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
