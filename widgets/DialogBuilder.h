// The one builder that turns a dialog template (resources/DialogTemplate.h) into widgets, and the
// look-up of a built dialog's controls by their ids.
#pragma once

#include "resources/DialogTemplate.h"

#include <QRect>

class QWidget;

namespace kw {

QRect dialogUnitsToPixels(int x, int y, int cx, int cy);

// Creates the template's controls as children of `dialog` (in template order, which is also the
// tab order) and sizes `dialog` to the template. Each control gets the property "controlId".
void buildDialog(const DialogTemplate& dialogTemplate, QWidget* dialog);

// The control with the given id among the dialog's children, or null.
QWidget* findControl(const QWidget* dialog, int id);
template <typename W> W* findControlAs(const QWidget* dialog, int id) {
    return qobject_cast<W*>(findControl(dialog, id));
}
int controlIdOf(const QWidget* control);

} // namespace kw
