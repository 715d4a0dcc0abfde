// The "Edit Value" dialog: asks for an integer within bounds (number mode) or for a short text
// (text mode). A plain holder: the caller presets the members, shows the dialog, and reads them
// back after OK. A member left by one use is the preset of the next.
#pragma once

#include "resources/ResourceIds.h"

#include <QDialog>
#include <QString>
#include <cstdint>

class QLineEdit;

namespace kw {

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;

class CEditValueDlg final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kEditId = ctl::ValueEdit;
    static constexpr int kMaxText = 79;

    explicit CEditValueDlg(QWidget* parent = nullptr);

    // Shows the dialog modally; kIdOk or kIdCancel.
    int runModal();

    // Number mode: the number shown, and after OK the number entered, within the bounds.
    std::int16_t value = 0;
    std::int16_t minValue = 0;
    std::int16_t maxValue = 0;
    // Non-zero: number mode; 0: text mode.
    std::int16_t numberMode = 0;
    // Text mode: most characters the edit accepts.
    std::int16_t textLimit = kMaxText;
    // Text mode: the text shown, and after OK the text entered (at most 79 characters).
    QString text;

    // How a typed number reads: blanks around it and one sign are allowed, anything else is not a
    // number and reads as 0. Numbers beyond the 16-bit range saturate, so they stay out of any
    // bounds a caller can set.
    static std::int32_t parseNumber(const QString& text);

public slots:
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* m_edit = nullptr;
};

} // namespace kw
