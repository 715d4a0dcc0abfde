/*
 * Runs the main window: it builds the menus from resource tables and routes menu choices,
 * accelerators and key presses to the frame, the help or the panel view. Menu actions and
 * accelerators both end in onCommand, which has unsaved changes dealt with before New or Open,
 * answers some commands itself and offers the rest to the view. Keys arrive through an
 * application-wide event filter that handles each press once, at the focused control. The view,
 * profile and document may be absent, and the code tests for that before using them.
 */
#include "app/MainFrame.h"

#include "app/AboutDlg.h"
#include "app/Examples.h"
#include "app/Profile.h"
#include "app/ZelbDoc.h"
#include "examples/ExampleBanks.h"
#include "panel/ZelbView.h"
#include "platform/KeyState.h"
#include "platform/WindowMessages.h"
#include "platform/qt/HelpService.h"
#include "platform/qt/KeyMapping.h"
#include "platform/qt/WindowRegistry.h"
#include "resources/Menu.h"
#include "resources/ResourceIds.h"
#include "widgets/DialogBuilder.h"
#include "widgets/PanelNumberEdit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenuBar>

namespace kw {

CMainFrame::CMainFrame(HelpService& help, QWidget* parent)
    : QMainWindow(parent), m_help(help), m_exampleFolders(exampleFolders()) {
    // Only the part of kDocumentString before its first line break is the title; refreshTitle
    // replaces it once there is a document.
    setWindowTitle(QString::fromLatin1(kDocumentString).section(QLatin1Char('\n'), 0, 0));
    buildMenu();
    // The filter sits on the application, not on this window, because key presses go to the
    // focused child control and have to be seen before that control gets them.
    qApp->installEventFilter(this);
}

CMainFrame::~CMainFrame() {
    // Child widgets are destroyed later, in the base class; events sent during that time must no
    // longer reach this object's filter.
    qApp->removeEventFilter(this);
}

void CMainFrame::setView(CZelbView* view) {
    m_view = view;
    // The window takes ownership of the view here and deletes it when it is destroyed or when
    // another central widget replaces it.
    setCentralWidget(view);
}

namespace {

// Every action of a menu and of its submenus, separators included.
QList<QAction*> actionsOf(const QMenu* menu) {
    QList<QAction*> all;
    for (QAction* a : menu->actions()) {
        // The action that opens a submenu is left out and only its contents are listed, so callers
        // never match it or change its enabled state.
        if (QMenu* sub = a->menu()) {
            all += actionsOf(sub);
        } else {
            all.append(a);
        }
    }
    return all;
}

} // namespace

// The order of the tests matters: an item with a submenu is recognised first, whatever its
// command, and only then does a command of 0 mean a separator.
void CMainFrame::addItems(QMenu* popup, std::span<const MenuItemResource> items) {
    for (const MenuItemResource& item : items) {
        if (!item.submenu.empty()) {
            addItems(popup->addMenu(QString::fromLatin1(item.text)), item.submenu);
            continue;
        }
        if (item.command == 0) {
            popup->addSeparator();
            continue;
        }
        QAction* action = popup->addAction(QString::fromLatin1(item.text));
        action->setData(item.command);
        action->setEnabled(!item.grayed);
        // This item marks the place of the recent files: refreshRecentFiles inserts the real
        // entries in front of it and hides it while there are any.
        if (item.command == cmd::FileRecent1) {
            m_fileMenu = popup;
            m_recentPlaceholder = action;
        }
        const int command = item.command;
        connect(action, &QAction::triggered, this, [this, command] { onCommand(command); });
    }
}

void CMainFrame::buildMenu() {
    for (const MenuResource& menu : mainMenu()) {
        QMenu* popup = menuBar()->addMenu(QString::fromLatin1(menu.title));
        addItems(popup, menu.items);
        // Only top-level menus are connected, which is enough because updateCommandStates walks
        // through their submenus as well.
        connect(popup, &QMenu::aboutToShow, this, &CMainFrame::updateCommandStates);
    }
}

// Returns the first match in menu order, or null. The first recent file and the placeholder carry
// the same command, and the real entry is found because it stands in front.
QAction* CMainFrame::actionFor(int command) const {
    for (QAction* top : menuBar()->actions()) {
        if (QMenu* popup = top->menu()) {
            for (QAction* a : actionsOf(popup)) {
                if (a->data().toInt() == command && !a->isSeparator()) {
                    return a;
                }
            }
        }
    }
    return nullptr;
}

// A null profile is allowed: it empties the recent list and brings the placeholder back. The
// pointer is kept, so the profile must stay alive while the frame uses it.
void CMainFrame::setProfile(Profile* profile) {
    m_profile = profile;
    refreshRecentFiles();
}

void CMainFrame::refreshRecentFiles() {
    if (!m_fileMenu || !m_recentPlaceholder) {
        return;
    }
    // Deletion is put off to the event loop because this can run from openRecentFile, inside the
    // triggered signal of one of these very actions; deleting it at once would destroy the sender
    // while it is still signalling.
    for (QAction* a : m_recentActions) {
        m_fileMenu->removeAction(a);
        a->deleteLater();
    }
    m_recentActions.clear();
    const QStringList files = m_profile ? m_profile->recentFiles() : QStringList();
    // The placeholder stays, grayed, while there is nothing to list.
    m_recentPlaceholder->setVisible(files.isEmpty());
    const QString home = QDir::homePath();
    for (int i = 0; i < files.size() && i < Profile::kRecentFiles; ++i) {
        QString shown = QDir::toNativeSeparators(files.at(i));
        // The slash in the test keeps out folders that merely begin alike: with home /home/kw,
        // /home/kw/a.kwk is shown as ~/a.kwk, but /home/kw2/a.kwk stays whole.
        if (!home.isEmpty() && shown.startsWith(home + QLatin1Char('/'))) {
            shown = QStringLiteral("~") + shown.mid(home.size());
        }
        // A single ampersand in menu text marks a shortcut letter, so those in the path are
        // doubled before the prefix adds its own, which makes the number the shortcut. The path is
        // filled in last, so a "%2" in a file name is not taken for a place marker.
        shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
        auto* action = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(shown), m_fileMenu);
        action->setData(cmd::FileRecent1 + i);
        action->setToolTip(files.at(i));
        const int command = cmd::FileRecent1 + i;
        connect(action, &QAction::triggered, this, [this, command] { onCommand(command); });
        m_fileMenu->insertAction(m_recentPlaceholder, action);
        m_recentActions.push_back(action);
    }
}

bool CMainFrame::viewPlays() const {
    return m_view && m_view->isPlaying();
}

void CMainFrame::refreshTitle() {
    if (m_document) {
        setWindowTitle(m_document->frameTitle());
    }
}

// A recent-file command counts only while the profile has an entry at that position: with three
// files the first three are available and the fourth is not.
bool CMainFrame::frameHandles(int command) const {
    if (command >= cmd::FileRecent1 && command < cmd::FileRecent1 + Profile::kRecentFiles) {
        return m_profile && command - cmd::FileRecent1 < m_profile->recentFiles().size();
    }
    switch (command) {
    case cmd::Exit:
    case cmd::HelpContents:
    case cmd::HotKeys:
    case cmd::About:
        return true;
    default:
        return command >= cmd::ExampleFirst && command <= cmd::ExampleLast;
    }
}

void CMainFrame::updateCommandStates() {
    // As in the framework: an entry is available exactly when a window handles its command.
    if (m_view) {
        m_view->commitEdits(); // so that Undo is there for the last edit
    }
    for (QAction* top : menuBar()->actions()) {
        if (QMenu* popup = top->menu()) {
            for (QAction* a : actionsOf(popup)) {
                if (a->isSeparator()) {
                    continue;
                }
                // This replaces the grayed flag from the menu table, which therefore holds only
                // until a menu is first opened.
                const int command = a->data().toInt();
                a->setEnabled(frameHandles(command) || (m_view && m_view->handlesCommand(command)));
            }
        }
    }
}

// Recent files and examples have their own save question in openRecentFile and openExample, so the
// one here covers New and Open only and the user is not asked twice.
void CMainFrame::onCommand(int command) {
    if (command >= cmd::FileRecent1 && command < cmd::FileRecent1 + Profile::kRecentFiles) {
        openRecentFile(command - cmd::FileRecent1);
        return;
    }
    // The commands that replace the bank ask first whether its changes are to be saved. Open is
    // refused while the sequencer plays; it says so without asking anything first.
    if ((command == cmd::FileNew || (command == cmd::FileOpen && !viewPlays())) && m_document &&
        !m_document->SaveModified(this)) {
        return;
    }
    switch (command) {
    case cmd::Exit:
        // close() leads to closeEvent, which asks about unsaved changes, so Exit and the window's
        // close button behave alike.
        close();
        return;
    case cmd::HelpContents:
        m_help.showContents(this);
        return;
    case cmd::HotKeys:
        m_help.showContext(this, help::HotKeys);
        return;
    case cmd::About:
        showAbout();
        return;
    default:
        break;
    }
    if (command >= cmd::ExampleFirst && command <= cmd::ExampleLast) {
        openExample(static_cast<std::size_t>(command - cmd::ExampleFirst));
        return;
    }
    if (m_view && (command == cmd::EditUndo || command == cmd::EditRedo)) {
        m_view->commitEdits(); // an edit still on its way counts as done
    }
    // Accelerators get here without regard to the enabled state of the menu entry, so the view is
    // asked again. A command that nobody handles is dropped silently.
    if (m_view && m_view->handlesCommand(command)) {
        m_view->onCommand(command);
    }
}

void CMainFrame::openExample(std::size_t index) {
    if (!m_view || index >= kExampleBanks.size()) {
        return;
    }
    // While the view plays, the question is skipped but the call still goes through, leaving the
    // response to the view. An example found in none of the folders is passed on with an empty
    // path.
    if (!viewPlays() && m_document && !m_document->SaveModified(this)) {
        return;
    }
    const ExampleBank& example = kExampleBanks[index];
    m_view->OpenExampleBank(
        QString::fromLatin1(example.title),
        findExampleBank(QString::fromLatin1(example.fileName), m_exampleFolders));
}

void CMainFrame::openRecentFile(int index) {
    if (!m_profile || !m_view || index >= m_profile->recentFiles().size()) {
        return;
    }
    // The path is copied before the save question and the opening, so a change to the list in
    // between cannot make the index mean another file.
    const QString path = m_profile->recentFiles().at(index);
    if (!viewPlays() && m_document && !m_document->SaveModified(this)) {
        return;
    }
    // A bank that is gone from the disk leaves the list, as its entry could only fail again.
    if (!m_view->OpenBankFile(path) && !QFileInfo::exists(path)) {
        // A file that still exists but could not be opened keeps its entry.
        m_profile->removeRecentFile(path);
        refreshRecentFiles();
    }
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (m_document && !m_document->SaveModified(this)) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void CMainFrame::showAbout() {
    CAboutDlg about(this);
    // Emitted before exec(), which runs its own event loop and returns only when the dialog has
    // closed.
    emit aboutShown();
    about.exec();
}

// Letters and digits have their ASCII codes here, so the ranges are 1 to 9, A to K, M, N, Q to Z
// and F3 to F12. The keys 0, L, O, P and F2 and the arrows are left out, and routeKeyDown can go
// on to try them as accelerators.
bool CMainFrame::isForwardedKey(int k) {
    return k == vk::Back || (k >= vk::Space && k <= vk::Home) || k == vk::Insert ||
           k == vk::Delete || (k >= 0x31 && k <= 0x39) || (k >= 0x41 && k <= 0x4B) || k == 0x4D ||
           k == 0x4E || (k >= 0x51 && k <= 0x5A) || k == vk::F1 || (k >= 0x72 && k <= 0x7B) ||
           k == vk::Comma || k == vk::Slash || k == vk::Backslash;
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || m_routing) {
        return QMainWindow::eventFilter(watched, event);
    }
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target || target->window() != this) {
        return QMainWindow::eventFilter(watched, event); // dialogs route their own keys
    }
    // A key press travels up to the parents when its control ignores it; only its first stop,
    // the focused control (or the frame when nothing has the focus), is routed.
    QWidget* focus = QApplication::focusWidget();
    if (target != (focus ? focus : this)) {
        return QMainWindow::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    // Accelerators come before the Alt test so that entries with Alt work too. A press with Shift
    // or Ctrl that matches no entry goes on to routeKeyDown like a plain key.
    if (routeModifiedAccelerator(key)) {
        return true;
    }
    // With Alt held a key belongs to the menu (the system's key-down, not the panel's).
    if (key->modifiers().testFlag(Qt::AltModifier)) {
        return QMainWindow::eventFilter(watched, event);
    }
    return routeKeyDown(target, key);
}

bool CMainFrame::routeModifiedAccelerator(QKeyEvent* key) {
    const Qt::KeyboardModifiers held = key->modifiers();
    int modifiers = kAccelNone;
    if (held.testFlag(Qt::ShiftModifier)) {
        modifiers |= kAccelShift;
    }
    if (held.testFlag(Qt::ControlModifier)) {
        modifiers |= kAccelCtrl;
    }
    if (held.testFlag(Qt::AltModifier)) {
        modifiers |= kAccelAlt;
    }
    if (modifiers == kAccelNone) {
        return false;
    }
    const int code = virtualKeyOf(key);
    for (const AcceleratorResource& a : mainAccelerators()) {
        // The modifiers must match exactly: an entry for Ctrl does not fire while Shift is held as
        // well.
        if (a.modifiers != kAccelNone && a.virtualKey == code && a.modifiers == modifiers) {
            onCommand(a.command);
            return true;
        }
    }
    return false;
}

// The order of the tests decides who gets a key, and plain accelerators come last: one placed on a
// key that isForwardedKey accepts would never fire. True swallows the press, false lets the
// control have it.
bool CMainFrame::routeKeyDown(QWidget* target, QKeyEvent* key) {
    const int code = virtualKeyOf(key);
    const bool toGrid = controlIdOf(target) == ctl::TrackGrid;
    if (toGrid && code >= vk::Left && code <= vk::Down) {
        QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->nativeScanCode(),
                       key->nativeVirtualKey(), key->nativeModifiers(), key->text(),
                       key->isAutoRepeat(), static_cast<quint16>(key->count()));
        // The copy passes through this same event filter on its way to the grid. The flag makes
        // the filter step aside; without it the arrow would be routed here again without end.
        m_routing = true;
        QCoreApplication::sendEvent(target, &copy);
        m_routing = false;
        return true;
    }
    if (code == vk::Return) {
        // Return goes to the focused control, not to the view, and the grid expects a different
        // message from the other controls. The event queue owns the posted event and delivers it
        // after this handler has returned.
        if (toGrid) {
            QCoreApplication::postEvent(target, new PostedMessageEvent(wm::ForwardedKey, 13, 0));
        } else {
            QCoreApplication::postEvent(target, new PostedMessageEvent(wm::Char, 13, 0));
        }
        return true;
    }
    // A number field the user is typing into keeps the keys of typing; the others play on.
    if (CPanelNumberEdit::isTypingInto(target) && CPanelNumberEdit::isTypingKey(code)) {
        return false;
    }
    if (isForwardedKey(code)) {
        if (m_view) {
            QCoreApplication::postEvent(
                m_view,
                new PostedMessageEvent(wm::ForwardedKey, static_cast<std::uint32_t>(code), 0));
        }
        return true;
    }
    // Number pad digits are consumed here without being sent on. The number-field test stands
    // earlier, so a field that counts them as typing still receives them.
    if (code >= vk::Numpad0 && code <= vk::Numpad0 + 9) {
        return true;
    }
    // A press with Shift or Ctrl that matched nothing in routeModifiedAccelerator can get this far
    // and then fires the plain entry for its key.
    for (const AcceleratorResource& a : mainAccelerators()) {
        if (a.modifiers == kAccelNone && a.virtualKey == code) {
            onCommand(a.command);
            return true;
        }
    }
    return false;
}

} // namespace kw
