// "About Zelb": the program's icon, name and version, the year, and OK.
#pragma once

#include <QDialog>

namespace kw {

class CAboutDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

} // namespace kw
