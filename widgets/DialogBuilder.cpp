/*
 * Builds the child widgets of a dialog from a table of control templates and finds them again by
 * number. buildDialog makes a widget for each entry, places it with dialogUnitsToPixels and
 * records its id twice: as a property, which controlIdOf reads back, and as an object name, which
 * findControl searches for. Both records have to agree, so the name pattern and the property key
 * must change on the writing and reading sides together.
 */
#include "widgets/DialogBuilder.h"

#include "widgets/ThreeDControls.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QWidget>
#include <cmath>

namespace kw {

// Rounds the edges, not the size, so controls that share an edge in the template still meet in
// pixels. At 1.5 pixels a unit, x = 1 and cx = 1 give edges 2 and 3, a width of 1, where rounding
// the width alone would give 2.
QRect dialogUnitsToPixels(int x, int y, int cx, int cy) {
    const auto px = [](double v) { return static_cast<int>(std::lround(v)); };
    const int left = px(x * kDialogUnitX);
    const int top = px(y * kDialogUnitY);
    const int right = px((x + cx) * kDialogUnitX);
    const int bottom = px((y + cy) * kDialogUnitY);
    return QRect(left, top, right - left, bottom - top);
}

namespace {

// The parent owns the widget returned. A kind the switch doesn't list gives null, and buildDialog
// skips that entry.
QWidget* makeControl(const ControlTemplate& c, QWidget* parent) {
    const QString text = QString::fromLatin1(c.text ? c.text : "");
    switch (c.kind) {
    case ControlKind::Static:
        return new QLabel(text, parent);
    case ControlKind::Edit: {
        auto* edit = new QLineEdit(text, parent);
        return edit;
    }
    case ControlKind::PushButton:
        return new QPushButton(text, parent);
    case ControlKind::DefaultButton: {
        auto* b = new QPushButton(text, parent);
        b->setDefault(true);
        b->setAutoDefault(true);
        return b;
    }
    case ControlKind::DropDownList: {
        auto* combo = new QComboBox(parent);
        combo->setEditable(false);
        return combo;
    }
    case ControlKind::ListBox:
        return new QListWidget(parent);
    case ControlKind::MultiListBox: {
        auto* list = new QListWidget(parent);
        list->setSelectionMode(QAbstractItemView::MultiSelection);
        return list;
    }
    case ControlKind::Check3D:
        return new Check3D(text, parent);
    case ControlKind::Option3D:
        return new Option3D(text, parent);
    case ControlKind::Panel3D:
        return new Panel3D(text, parent);
    case ControlKind::Frame3D:
        return new Frame3D(text, parent);
    case ControlKind::GroupBox:
        return new QGroupBox(text, parent);
    case ControlKind::Spin:
        return new SpinButton(parent);
    case ControlKind::Icon: {
        auto* label = new QLabel(parent);
        // The template's text is not used for an icon; the picture comes from the parent's style.
        const QIcon icon = parent->style()->standardIcon(QStyle::SP_MessageBoxInformation);
        label->setPixmap(icon.pixmap(32, 32));
        return label;
    }
    }
    return nullptr;
}

// Drop-down lists are given the height of their open list in the template; the closed box is as
// tall as one line.
int closedHeight(const ControlTemplate& c, const QRect& r) {
    return c.kind == ControlKind::DropDownList ? dialogUnitsToPixels(0, 0, 0, 12).height()
                                               : r.height();
}

} // namespace

void buildDialog(const DialogTemplate& t, QWidget* dialog) {
    // Without a caption the dialog keeps the title it already had.
    if (t.caption && t.caption[0] != '\0') {
        dialog->setWindowTitle(QString::fromLatin1(t.caption));
    }
    const QRect size = dialogUnitsToPixels(0, 0, t.cx, t.cy);
    dialog->resize(size.width(), size.height());
    // Frames are created first in the template but must not cover the controls they surround.
    QList<QWidget*> frames;
    for (const ControlTemplate& c : t.controls) {
        QWidget* w = makeControl(c, dialog);
        if (!w) {
            continue;
        }
        QRect r = dialogUnitsToPixels(c.x, c.y, c.cx, c.cy);
        r.setHeight(closedHeight(c, r));
        w->setGeometry(r);
        w->setProperty("controlId", c.id);
        // Controls with id -1 get no object name, so they can't be looked up; several may share
        // that id.
        if (c.id != -1) {
            w->setObjectName(QStringLiteral("control%1").arg(c.id));
        }
        if (c.kind == ControlKind::Frame3D || c.kind == ControlKind::GroupBox) {
            frames.append(w);
        }
    }
    // Waits until all controls exist, since a new child is stacked above its earlier siblings.
    // Lowering changes the stacking but not the tab order.
    for (QWidget* f : frames) {
        f->lower();
    }
}

QWidget* findControl(const QWidget* dialog, int id) {
    if (!dialog || id == -1) {
        return nullptr;
    }
    // Searches direct children only, so widgets nested inside a control are not matched.
    return dialog->findChild<QWidget*>(QStringLiteral("control%1").arg(id),
                                       Qt::FindDirectChildrenOnly);
}

int controlIdOf(const QWidget* control) {
    if (!control) {
        return -1;
    }
    const QVariant v = control->property("controlId");
    // A widget without the property reads as -1, the same as a control without an id.
    return v.isValid() ? v.toInt() : -1;
}

} // namespace kw
