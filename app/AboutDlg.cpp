/*
 * Builds the About box from its dialog template, locks it at the resulting size, and closes it
 * when OK is clicked.
 */
#include "app/AboutDlg.h"

#include "resources/ResourceIds.h"
#include "resources/Templates.h"
#include "widgets/DialogBuilder.h"

#include <QPushButton>

namespace kw {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    buildDialog(aboutTemplate(), this);
    setFixedSize(size());
    connect(findControlAs<QPushButton>(this, ctl::Ok), &QPushButton::clicked, this,
            &CAboutDlg::accept);
}

} // namespace kw
