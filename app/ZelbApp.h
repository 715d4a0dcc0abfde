// The application object: sets the classic look, loads the standard profile, and creates the one
// document with its frame and main panel. It owns the frame from start-up until exit.
//
// Window thread only.
#pragma once

#include "app/ZelbDoc.h"
#include "panel/ZelbView.h"

#include <memory>

class QApplication;

namespace kw {

class CMainFrame;
class HelpService;
class KeyStateTracker;
class Profile;

class CZelbApp {
public:
    CZelbApp(const PanelServices& services, HelpService& help, Profile& profile);
    ~CZelbApp();
    CZelbApp(const CZelbApp&) = delete;
    CZelbApp& operator=(const CZelbApp&) = delete;

    // Start-up in order: colours and style, the profile, the document with its frame and panel.
    // False when the panel could not be created (the user has been told why).
    bool InitInstance();
    // Closes the frame (which releases the panel's state) and writes the profile.
    int ExitInstance();

    CMainFrame* mainFrame() const { return m_frame.get(); }
    CZelbView* view() const;
    const CZelbDoc& document() const { return m_document; }
    // Whether the bank holds changes that no file has (the panel's modified mark, which the title
    // shows); takes the sequencer lock for a moment.
    bool IsModified();

    // The grey of the classic dialogs, behind labels, buttons and forms; edit fields and lists
    // keep the style's own colours.
    static void applyClassicLook();

private:
    PanelServices m_services;
    HelpService& m_help;
    Profile& m_profile;
    CZelbDoc m_document;
    std::unique_ptr<CMainFrame> m_frame;
    std::unique_ptr<KeyStateTracker> m_keyTracker;
};

} // namespace kw
