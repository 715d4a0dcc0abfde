#include "dialogs/PatternNameDlg.h"

#include "dialogs/EditValueDlg.h"
#include "platform/qt/MessageBox.h"
#include "resources/Strings.h"
#include "resources/Templates.h"
#include "widgets/DialogBuilder.h"

#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

namespace kw {

CPatternNameDlg::CPatternNameDlg(MessageBoxService& messages, QWidget* parent)
    : QDialog(parent), m_messages(messages) {
    buildDialog(patternNameTemplate(), this);
    setModal(true);
    m_edit = findControlAs<QLineEdit>(this, kEditId);
    if (auto* ok = findControlAs<QPushButton>(this, kIdOk)) {
        connect(ok, &QPushButton::clicked, this, &CPatternNameDlg::accept);
    }
    if (auto* cancel = findControlAs<QPushButton>(this, kIdCancel)) {
        connect(cancel, &QPushButton::clicked, this, &CPatternNameDlg::reject);
    }
}

int CPatternNameDlg::runModal() {
    return exec() == QDialog::Accepted ? kIdOk : kIdCancel;
}

void CPatternNameDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_edit) {
        return;
    }
    // The preset goes in when the dialog opens, not when it comes back from being hidden by the
    // window system; either way the whole text is selected so that typing replaces it.
    if (!event->spontaneous()) {
        m_edit->setText(patternName);
    }
    m_edit->setFocus();
    m_edit->selectAll();
}

void CPatternNameDlg::accept() {
    if (!m_edit) {
        QDialog::accept();
        return;
    }
    const QString entered = m_edit->text();
    if (entered.size() > kMaxName) {
        m_messages.show(this, QString::fromLatin1(text::kNameTooLong).arg(kMaxName),
                        MessageIcon::Warning);
        m_edit->setFocus();
        m_edit->selectAll();
        return;
    }
    patternName = entered;
    QDialog::accept();
}

} // namespace kw
