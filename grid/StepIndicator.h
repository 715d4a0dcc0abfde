// The step lamps: 32 small lamps above the track grid, one per step column, of which the one of
// the playing step is lit. Painted from a black-and-white image built once, at the resolution of
// the screen (thin lines on a high-resolution one, as the grid); a step change repaints only the
// lamp area. Takes no input and never the focus.
//
// Window thread only.
#pragma once

#include "widgets/BitImage.h"

#include <QImage>
#include <QRect>
#include <QWidget>

namespace kw {

class CStepIndicator final : public QWidget {
    Q_OBJECT
public:
    // Where the panel places the lamps: 470 x 17 pixels at its layout line, so that lamp i stands
    // above step column i of the grid.
    static QRect creationRect(int stripTop) { return QRect(144, stripTop, 470, 17); }

    explicit CStepIndicator(const QRect& geometry, QWidget* parent = nullptr);

    // Lights the lamp of `step` (0..31), or none for -1, and repaints the lamp area at once.
    void ShowStep(int step);

    int litStep() const { return m_litStep; }
    int lampCount() const { return m_lampCount; }
    QRect lampArea() const { return m_lampArea; }
    // In device pixels.
    const QImage& image() const { return m_image.image(); }
    // The lamps as painting shows them, in device pixels with the scale as device pixel ratio.
    QImage composeScreen() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void drawLamps(qreal scale);

    int m_litStep = -1;
    int m_lampCount;
    QRect m_lampArea;
    BitImage m_image;
};

} // namespace kw
