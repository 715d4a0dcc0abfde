/*
 * Shows one edit control that serves either for a number or for a text, as numberMode says.
 * showEvent copies the preset member into the edit, and accept copies the entry back before
 * closing, so the members must be set before runModal. In number mode the entry goes through
 * parseNumber and is held against the bounds; an entry outside them keeps the dialog open.
 */
#include "dialogs/EditValueDlg.h"

#include "resources/Templates.h"
#include "widgets/DialogBuilder.h"

#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <algorithm>
#include <limits>

namespace kw {

CEditValueDlg::CEditValueDlg(QWidget* parent) : QDialog(parent) {
    buildDialog(editValueTemplate(), this);
    setModal(true);
    m_edit = findControlAs<QLineEdit>(this, kEditId);
    if (auto* ok = findControlAs<QPushButton>(this, kIdOk)) {
        connect(ok, &QPushButton::clicked, this, &CEditValueDlg::accept);
    }
    if (auto* cancel = findControlAs<QPushButton>(this, kIdCancel)) {
        connect(cancel, &QPushButton::clicked, this, &CEditValueDlg::reject);
    }
}

int CEditValueDlg::runModal() {
    return exec() == QDialog::Accepted ? kIdOk : kIdCancel;
}

// Builds the magnitude digit by digit after an optional sign: " -12 " gives 1, then 12, then -12.
// A second sign, a letter or an inner blank makes the result 0, as does an empty entry or a lone
// sign.
std::int32_t CEditValueDlg::parseNumber(const QString& text) {
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
        negative = t[i] == u'-';
        ++i;
    }
    if (i == t.size()) {
        return 0;
    }
    // Saturating, so that a long row of digits can never wrap round into the bounds.
    constexpr std::int64_t kCeiling = std::numeric_limits<std::int32_t>::max();
    std::int64_t magnitude = 0;
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        if (c < u'0' || c > u'9') {
            return 0;
        }
        magnitude = std::min<std::int64_t>(magnitude * 10 + (c - u'0'), kCeiling);
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

void CEditValueDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous show, such as a restore from minimised, must not overwrite what the user has
    // typed.
    if (event->spontaneous() || !m_edit) {
        return;
    }
    if (numberMode != 0) {
        // Lifts a limit left by an earlier text use, which would cut the number short in setText.
        m_edit->setMaxLength(32767);
        m_edit->setText(QString::number(value));
    } else {
        m_edit->setMaxLength(textLimit > 0 ? textLimit : 32767);
        m_edit->setText(text.left(kMaxText));
    }
    m_edit->setFocus();
}

void CEditValueDlg::accept() {
    if (!m_edit) {
        QDialog::accept();
        return;
    }
    if (numberMode != 0) {
        const std::int32_t entered = parseNumber(m_edit->text());
        value = static_cast<std::int16_t>(
            std::clamp<std::int32_t>(entered, std::numeric_limits<std::int16_t>::min(),
                                     std::numeric_limits<std::int16_t>::max()));
        // Tests the parsed number, not the narrowed one: with a maxValue of 32767, an entry of
        // 40000 is refused instead of passing as 32767.
        if (entered < minValue || entered > maxValue) {
            // Refused without a message: the selected text invites the user to type again.
            m_edit->setFocus();
            m_edit->selectAll();
            return;
        }
    } else {
        text = m_edit->text().left(kMaxText);
    }
    QDialog::accept();
}

} // namespace kw
