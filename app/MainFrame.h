// The main frame: the single-document frame around the main panel, with the menu and no tool bar
// or status bar. Its own behaviour is the key routing, the accelerators and the help commands;
// every other command goes to the panel.
//
// Key routing: every key-down meant for a window inside the frame passes here first (an
// application-wide filter), before the focused control sees it:
//   - an arrow key aimed at the track grid goes straight to the grid, so that the form's own
//     navigation never takes the arrows away from it;
//   - the panel's command and step keys are forwarded to the panel (WM_USER+50) and go no
//     further;
//   - Enter becomes WM_USER+50 for the grid when the grid has the focus, otherwise a character 13
//     for the focused control (the number fields open their value entry on it);
//   - the keypad digits are dropped: they are held as modifiers while clicking steps and must
//     never type into a field;
//   - any other key goes through the accelerator table (Pause is PANIC), then to its control.
// Accelerators with modifiers (the undo keys Alt+Backspace, Shift+Alt+Backspace and Ctrl+Z) are
// looked up first, before any of the above, so that Ctrl+Z never reaches the panel as a step key.
//
// Before the bank goes (Exit, closing the window, New, Open, a recent file) the document asks
// whether unsaved changes are to be saved; Cancel keeps everything as it is.
//
// Window thread only.
#pragma once

#include "resources/Menu.h"

#include <QMainWindow>
#include <QStringList>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

class QAction;
class QCloseEvent;
class QKeyEvent;
class QMenu;

namespace kw {

class CZelbDoc;
class CZelbView;
class HelpService;
class Profile;

class CMainFrame final : public QMainWindow {
    Q_OBJECT
public:
    explicit CMainFrame(HelpService& help, QWidget* parent = nullptr);
    ~CMainFrame() override;

    void setView(CZelbView* view);
    CZelbView* view() const { return m_view; }
    // The document that guards the bank, and the profile whose recent files the File menu lists.
    void setDocument(CZelbDoc* document) { m_document = document; }
    void setProfile(Profile* profile);
    // Puts the profile's recent files into the File menu, and the document's name in the title.
    void refreshRecentFiles();
    void refreshTitle();

    // Runs a menu or accelerator command.
    void onCommand(int command);
    // The menu's action for a command, or null.
    QAction* actionFor(int command) const;
    // Enables the menu entries that something handles, as the menu is opened.
    void updateCommandStates();

    // Whether the routing table forwards this virtual key to the panel.
    static bool isForwardedKey(int virtualKey);

    // Where Help > Examples looks for the example banks (exampleFolders() unless set).
    void setExampleFolders(const QStringList& folders) { m_exampleFolders = folders; }

signals:
    // The About box is about to be shown modally (tests close it from here).
    void aboutShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenu();
    void addItems(QMenu* popup, std::span<const MenuItemResource> items);
    void openExample(std::size_t index);
    bool routeKeyDown(QWidget* target, QKeyEvent* key);
    bool frameHandles(int command) const;
    bool routeModifiedAccelerator(QKeyEvent* key);
    void openRecentFile(int index);
    bool viewPlays() const;
    void showAbout();

    HelpService& m_help;
    QStringList m_exampleFolders;
    CZelbView* m_view = nullptr;
    CZelbDoc* m_document = nullptr;
    Profile* m_profile = nullptr;
    QMenu* m_fileMenu = nullptr;
    QAction* m_recentPlaceholder = nullptr;
    std::vector<QAction*> m_recentActions;
    bool m_routing = false;
};

} // namespace kw
