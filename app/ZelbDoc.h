// The document: the bank the main panel holds, as the frame and the user see it. The panel keeps
// the bank, its file and its undo history; the document words them for the window's title and
// asks, before the bank goes (quitting, closing the window, New, Open, a recent file), whether
// unsaved changes are to be saved.
//
// Window thread only.
#pragma once

#include <QString>

class QWidget;

namespace kw {

class CZelbView;
class MessageBoxService;

class CZelbDoc {
public:
    // The document type name of the template's string ("Zelb Document").
    static QString typeName();
    QString title() const { return m_title; }
    // Starts a new, empty document: only its title changes.
    void OnNewDocument();

    void attach(CZelbView* view, MessageBoxService* messages);
    // "KETTLEWERK" for a new bank nobody has changed; otherwise "KETTLEWERK - name.kwk", with " *"
    // while the bank has changes that are not saved ("Untitled" before it has a file).
    QString frameTitle() const;
    // The bank's name in questions: its file's name, or "Untitled".
    QString bankName() const;
    // True when the bank may go: it is unchanged, or the user saved it or chose to discard the
    // changes. False after Cancel, or when the save did not happen.
    bool SaveModified(QWidget* owner);

private:
    QString m_title;
    CZelbView* m_view = nullptr;
    MessageBoxService* m_messages = nullptr;
};

} // namespace kw
