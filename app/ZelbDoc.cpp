/*
 * Words the bank's state for the window title and the save question, reading path and modified
 * mark from the attached view at each call, so no copy can go stale. The fixed names are fields of
 * one newline-separated template string.
 */
#include "app/ZelbDoc.h"

#include "panel/ZelbView.h"
#include "platform/qt/MessageBox.h"
#include "resources/Menu.h"
#include "resources/Strings.h"

#include <QFileInfo>

namespace kw {

QString CZelbDoc::typeName() {
    return QString::fromLatin1(kDocumentString).section(QLatin1Char('\n'), 2, 2);
}

void CZelbDoc::OnNewDocument() {
    // The framework names a new document after the template's document name.
    m_title = QString::fromLatin1(kDocumentString).section(QLatin1Char('\n'), 1, 1);
}

// Both pointers are borrowed: CZelbApp::ExitInstance passes nulls before it destroys the frame, so
// later calls don't reach a dead view.
void CZelbDoc::attach(CZelbView* view, MessageBoxService* messages) {
    m_view = view;
    m_messages = messages;
}

QString CZelbDoc::bankName() const {
    const QString path = m_view ? m_view->filePath() : QString();
    return path.isEmpty() ? QString::fromLatin1(text::kUntitled) : QFileInfo(path).fileName();
}

QString CZelbDoc::frameTitle() const {
    const QString frame = QString::fromLatin1(kDocumentString).section(QLatin1Char('\n'), 0, 0);
    if (!m_view) {
        return frame;
    }
    const bool modified = m_view->isModified();
    // A changed bank without a file falls through and reads "KETTLEWERK - Untitled *".
    if (m_view->filePath().isEmpty() && !modified) {
        return frame;
    }
    return frame + QStringLiteral(" - ") + bankName() +
           (modified ? QStringLiteral(" *") : QString());
}

bool CZelbDoc::SaveModified(QWidget* owner) {
    if (!m_view || !m_messages || !m_view->isModified()) {
        return true;
    }
    const QString question = QString::fromLatin1(text::kSaveChangesQuestion).arg(bankName());
    switch (m_messages->ask(owner, question, MessageButtons::SaveDiscardCancel)) {
    case MessageAnswer::Save:
        // A failed or abandoned save returns false, so the caller keeps the bank.
        return m_view->SaveBank();
    case MessageAnswer::Discard:
        return true;
    default:
        return false;
    }
}

} // namespace kw
