#include "widgets/NumberEdit.h"

#include "platform/KeyState.h"
#include "platform/WindowMessages.h"
#include "platform/qt/MessageBox.h"
#include "platform/qt/WindowRegistry.h"
#include "widgets/DialogBuilder.h"
#include "widgets/ThreeDControls.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <limits>

namespace kw {

namespace {

// The fields show no text cursor while the value is stepped or entered whole; a field the user
// types into shows one, as every edit field does.
class HiddenCaretStyle final : public QProxyStyle {
public:
    explicit HiddenCaretStyle(QStyle* base) : QProxyStyle(base) {}
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        if (metric == PM_TextCursorWidth && !m_caretShown) {
            return 0;
        }
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
    void setCaretShown(bool shown) { m_caretShown = shown; }

private:
    bool m_caretShown = false;
};

int characterClass(char16_t c) {
    if (c < 32) {
        return 0; // control characters pass in every kind
    }
    if (c >= u'0' && c <= u'9') {
        return CNumberEdit::kDigits;
    }
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) {
        return CNumberEdit::kLetters;
    }
    return CNumberEdit::kOther;
}

std::int16_t toShort(int v) {
    if (v < std::numeric_limits<std::int16_t>::min()) {
        return std::numeric_limits<std::int16_t>::min();
    }
    if (v > std::numeric_limits<std::int16_t>::max()) {
        return std::numeric_limits<std::int16_t>::max();
    }
    return static_cast<std::int16_t>(v);
}

} // namespace

CNumberEdit::CNumberEdit(const KeyState& keys, MessageBoxService& messages, QObject* parent)
    : QObject(parent), m_keys(keys), m_messages(messages) {}

CNumberEdit::~CNumberEdit() {
    if (m_edit) {
        m_edit->removeEventFilter(this);
    }
}

int CNumberEdit::Attach(QWidget* parent, int editId, int kind, int spinId) {
    m_kind = static_cast<std::int16_t>(kind);
    auto* edit = findControlAs<QLineEdit>(parent, editId);
    if (!edit) {
        return 0;
    }
    m_edit = edit;
    edit->installEventFilter(this);
    // Text can arrive by other ways than typing (pasting, dragging); those edits go through the
    // same bounds, and the panel's fields, which take no typing, get no such ways at all.
    connect(edit, &QLineEdit::textEdited, this, [this] {
        if (!m_writing) {
            textEditedByUser();
        }
    });
    auto* caretless = new HiddenCaretStyle(QStyleFactory::create(QApplication::style()->name()));
    caretless->setParent(edit);
    edit->setStyle(caretless);
    showSelection(edit->hasFocus());
    if (spinId != 0) {
        if (auto* spin = findControlAs<SpinButton>(parent, spinId)) {
            spin->setBuddy(edit);
            connect(spin, &SpinButton::lineUp, this, [this] { spinClicked(0); });
            connect(spin, &SpinButton::lineDown, this, [this] { spinClicked(1); });
        }
    }
    return 1;
}

void CNumberEdit::SetRange(int minimum, int maximum) {
    if (maximum < minimum) {
        return;
    }
    m_maxValue = toShort(maximum);
    m_minValue = toShort(minimum);
    if (m_value < m_minValue) {
        m_value = m_minValue;
    } else if (m_value > m_maxValue) {
        m_value = m_maxValue;
    } else {
        return;
    }
    showValue();
}

void CNumberEdit::SetValue(int v) {
    if (v < m_minValue) {
        v = m_minValue;
    }
    if (v > m_maxValue) {
        v = m_maxValue;
    }
    m_value = static_cast<std::int16_t>(v);
    showValue();
    selectWholeText();
}

void CNumberEdit::Step(int delta) {
    if (!isIntegerField()) {
        return;
    }
    const int n = m_value + delta;
    if (n < m_minValue || n > m_maxValue) {
        return;
    }
    m_value = static_cast<std::int16_t>(n);
    showValue();
    selectWholeText();
}

void CNumberEdit::RejectChar(char16_t) {
    // The parent hears of it first; no window of this program asks for silence, so it beeps.
    emit characterRejected(controlId());
    m_messages.beep();
}

int CNumberEdit::controlId() const {
    return controlIdOf(m_edit);
}

int CNumberEdit::readInteger(const QString& text) {
    bool ok = false;
    const int n = text.toInt(&ok, 10);
    return ok ? n : 0;
}

void CNumberEdit::showValue() {
    if (!m_edit || !isIntegerField()) {
        return;
    }
    m_writing = true;
    m_edit->setText(QString::number(m_value));
    m_writing = false;
    emit changed();
}

void CNumberEdit::showSelection(bool show) {
    // As edit controls do, the selection is kept but shown only while the field has the focus, so
    // that the panel's three fields do not all look selected at once.
    QPalette palette = m_edit->palette();
    const QPalette normal = m_edit->style()->standardPalette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight,
                         show ? normal.color(group, QPalette::Highlight)
                              : palette.color(group, QPalette::Base));
        palette.setColor(group, QPalette::HighlightedText,
                         show ? normal.color(group, QPalette::HighlightedText)
                              : palette.color(group, QPalette::Text));
    }
    m_edit->setPalette(palette);
}

void CNumberEdit::showCaret(bool show) {
    if (!m_edit) {
        return;
    }
    if (auto* style = dynamic_cast<HiddenCaretStyle*>(m_edit->style())) {
        style->setCaretShown(show);
    }
    m_edit->update();
}

void CNumberEdit::writeText(const QString& text) {
    if (!m_edit) {
        return;
    }
    m_writing = true;
    m_edit->setText(text);
    m_writing = false;
}

void CNumberEdit::selectWholeText() {
    if (m_edit) {
        m_edit->selectAll();
    }
}

bool CNumberEdit::keypadStep() {
    if (!isIntegerField()) {
        return false;
    }
    if (m_keys.isDown(vk::Add)) {
        Step(+1);
        return true;
    }
    if (m_keys.isDown(vk::Subtract)) {
        Step(-1);
        return true;
    }
    return false;
}

bool CNumberEdit::handleChar(char16_t character) {
    if (keypadStep()) {
        return true;
    }
    const int cls = characterClass(character);
    if (cls != 0 && (m_kind & cls) == 0) {
        RejectChar(character);
        return true;
    }
    return false; // the edit control inserts it; textEditedByUser() then keeps the bounds
}

void CNumberEdit::textEditedByUser() {
    if (isIntegerField()) {
        const int n = readInteger(m_edit->text());
        m_writing = true;
        if (n < m_minValue) {
            m_edit->setText(QString::number(m_minValue));
        } else if (n > m_maxValue) {
            m_edit->setText(QString::number(m_maxValue));
        }
        m_writing = false;
        m_value = toShort(readInteger(m_edit->text()));
    }
    emit changed();
}

bool CNumberEdit::dropsEditingKey(int) const {
    return false;
}

void CNumberEdit::spinClicked(int code) {
    if (!m_edit) {
        return;
    }
    m_edit->setFocus(Qt::OtherFocusReason);
    Step(code == 0 ? +1 : -1);
}

void CNumberEdit::insertCharacter(char16_t character) {
    // A character that came as a message rather than a key press (the frame turns Enter into one)
    // reaches the edit control as the key press it stands for.
    const QString text(QChar{character});
    const int key = character == 13 ? static_cast<int>(Qt::Key_Return)
                                    : static_cast<int>(QChar{character}.toUpper().unicode());
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    static_cast<QObject*>(m_edit.data())->event(&press);
}

bool CNumberEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_edit) {
        return QObject::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        if (!text.isEmpty() && !(key->modifiers() & Qt::ControlModifier)) {
            return handleChar(text.at(0).unicode());
        }
        if (!text.isEmpty() && text.at(0).unicode() < 32) {
            // Ctrl with a letter gives a control character (cut, copy, paste): it passes.
            return handleChar(text.at(0).unicode());
        }
        return dropsEditingKey(key->key());
    }
    case QEvent::MouseButtonDblClick:
        return handleDoubleClick();
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        showSelection(event->type() == QEvent::FocusIn);
        break;
    default:
        break;
    }
    if (event->type() == PostedMessageEvent::eventType()) {
        auto* posted = static_cast<PostedMessageEvent*>(event);
        if (posted->message() == wm::Char) {
            const auto character = static_cast<char16_t>(posted->wParam());
            if (!handleChar(character)) {
                insertCharacter(character);
            }
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kw
