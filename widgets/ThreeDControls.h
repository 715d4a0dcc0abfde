// The 3-D check box, option button, text panel and frame of the program's forms, with the two
// numeric properties the program reads and writes ("Value" and "Enabled") and the "CLICK" event.
//
// A check box or option button reports clicked() both when the user clicks it and when the program
// sets its value to a new non-zero value; setting a value of 0 reports nothing. The program relies
// on this: a key that ticks a box goes through the same handler as a click.
#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QWidget>

namespace kw {

class Check3D final : public QCheckBox {
    Q_OBJECT
public:
    explicit Check3D(const QString& text, QWidget* parent = nullptr);
    int value() const { return isChecked() ? 1 : 0; }
    void setValue(int value);
    void setEnabledValue(int enabled) { setEnabled(enabled != 0); }

signals:
    void clicked3D();
};

class Option3D final : public QRadioButton {
    Q_OBJECT
public:
    explicit Option3D(const QString& text, QWidget* parent = nullptr);
    int value() const { return isChecked() ? 1 : 0; }
    void setValue(int value);
    void setEnabledValue(int enabled) { setEnabled(enabled != 0); }

signals:
    void clicked3D();
};

class Panel3D final : public QLabel {
    Q_OBJECT
public:
    explicit Panel3D(const QString& text, QWidget* parent = nullptr);
};

class Frame3D final : public QGroupBox {
    Q_OBJECT
public:
    explicit Frame3D(const QString& title, QWidget* parent = nullptr);
};

// The spin button: two arrows; each click reports lineUp() or lineDown() to whoever listens.
class SpinButton final : public QWidget {
    Q_OBJECT
public:
    explicit SpinButton(QWidget* parent = nullptr);
    // The edit control the clicks belong to (the association request).
    void setBuddy(QWidget* buddy) { m_buddy = buddy; }
    QWidget* buddy() const { return m_buddy; }

signals:
    void lineUp();
    void lineDown();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QWidget* m_buddy = nullptr;
};

} // namespace kw
