// The "Edit Pattern" dialog: asks for a pattern name. A plain holder: the caller presets
// `patternName`, shows the dialog, and reads it back after OK.
#pragma once

#include "resources/ResourceIds.h"

#include <QDialog>
#include <QString>

class QLineEdit;

namespace kw {

class MessageBoxService;

class CPatternNameDlg final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kEditId = ctl::PatternNameEdit;
    // A pattern's name field holds 39 characters and the terminator.
    static constexpr int kMaxName = 39;

    explicit CPatternNameDlg(MessageBoxService& messages, QWidget* parent = nullptr);

    // Shows the dialog modally; kIdOk (1) or kIdCancel (2).
    int runModal();

    QString patternName;

public slots:
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    MessageBoxService& m_messages;
    QLineEdit* m_edit = nullptr;
};

} // namespace kw
