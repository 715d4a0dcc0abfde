/*
 * Qt widgets whose checked state can be set by number as well as by mouse, plus a sunken label, a
 * titled group and a two-arrow spin button. User clicks reach clicked3D through the connection
 * made in the constructor; setValue emits it itself, because setChecked does not fire
 * QAbstractButton::clicked. The spin button keeps no number: it signals a direction and leaves the
 * stepping to its listeners.
 */
#include "widgets/ThreeDControls.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

namespace kw {

Check3D::Check3D(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    connect(this, &QCheckBox::clicked, this, &Check3D::clicked3D);
}

void Check3D::setValue(int value) {
    const bool on = value != 0;
    // Any non-zero value means on, so writing 5 to a ticked box changes and emits nothing.
    if (on == isChecked()) {
        return;
    }
    setChecked(on);
    if (on) {
        emit clicked3D();
    }
}

Option3D::Option3D(const QString& text, QWidget* parent) : QRadioButton(text, parent) {
    connect(this, &QRadioButton::clicked, this, &Option3D::clicked3D);
}

void Option3D::setValue(int value) {
    const bool on = value != 0;
    if (on == isChecked()) {
        return;
    }
    if (on) {
        // Checked before the signal, so a handler calling value() already reads 1.
        setChecked(true);
        emit clicked3D();
        return;
    }
    // An exclusive option cannot be switched off by itself; do it without the exclusivity.
    setAutoExclusive(false);
    setChecked(false);
    // Restored so that checking a sibling later clears this button again.
    setAutoExclusive(true);
}

Panel3D::Panel3D(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setAlignment(Qt::AlignCenter);
}

Frame3D::Frame3D(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

SpinButton::SpinButton(QWidget* parent) : QWidget(parent) {
    // Pressing an arrow leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
}

void SpinButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int half = height() / 2;
    const QRect up(0, 0, width(), half);
    const QRect down(0, half, width(), height() - half);
    for (const QRect& r : {up, down}) {
        QStyleOptionButton option;
        option.initFrom(this);
        option.rect = r;
        style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);
    }
    QStyleOption arrow;
    arrow.initFrom(this);
    arrow.rect = up.adjusted(1, 1, -1, -1);
    style()->drawPrimitive(QStyle::PE_IndicatorArrowUp, &arrow, &painter, this);
    arrow.rect = down.adjusted(1, 1, -1, -1);
    style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, &painter, this);
}

void SpinButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !isEnabled()) {
        return;
    }
    if (event->position().y() < height() / 2.0) {
        emit lineUp();
    } else {
        emit lineDown();
    }
}

} // namespace kw
