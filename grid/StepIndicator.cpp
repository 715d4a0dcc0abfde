/*
 * Draws the frame and the unlit lamps into a two-colour image once per screen scale, and adds the
 * lit lamp's red only to a copy composed for each paint. ShowStep records the step and repaints at
 * once; paintEvent first renews the image if the scale has changed. The lit step is kept outside
 * the image, so a redraw does not lose it.
 */
#include "grid/StepIndicator.h"

#include <QPaintEvent>
#include <QPainter>
#include <QThread>
#include <cassert>

namespace kw {

namespace {

constexpr int kLampPitch = 14;
const QColor kLampColour(255, 0, 0);

QRect lampInside(int step) {
    return QRect(11 + kLampPitch * step, 6, 10, 5);
}

} // namespace

// A width of 470 gives (470 - 11) / 14 = 32 lamps; drawLamps needs this count and the geometry set
// beforehand.
CStepIndicator::CStepIndicator(const QRect& geometry, QWidget* parent)
    : QWidget(parent),
      m_lampCount(static_cast<int>(static_cast<unsigned>(geometry.width() - 11) / kLampPitch)),
      m_image(geometry.width(), geometry.height()) {
    setGeometry(geometry);
    setFixedSize(geometry.size());
    // The lamps only show; they never take a click or the focus.
    setEnabled(false);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    drawLamps(devicePixelRatioF());
    // Both corners are inclusive: 32 lamps span x 11 to 455 and y 6 to 10.
    m_lampArea = QRect(QPoint(11, 6), QPoint(kLampPitch * m_lampCount + 8 - 1, 11 - 1));
}

void CStepIndicator::drawLamps(qreal scale) {
    const int w = width();
    const int h = height();
    m_image = BitImage(w, h, scale);
    m_image.fill(QRect(0, 0, w, h), Ink::White);
    // A one-pixel frame with cut corners.
    m_image.line({1, 0}, {w - 1, 0});
    m_image.line({w - 1, 1}, {w - 1, h - 1});
    m_image.line({w - 2, h - 1}, {1, h - 1});
    m_image.line({0, h - 2}, {0, 1});
    for (int i = 0; i < m_lampCount; ++i) {
        m_image.rectangle(QRect(QPoint(10 + kLampPitch * i, 5), QPoint(21 + kLampPitch * i, 11)));
    }
}

void CStepIndicator::ShowStep(int step) {
    assert(QThread::currentThread() == thread());
    // Stored before the repaint, which reads it; the area spans every lamp, so the previous one
    // goes dark too.
    m_litStep = step;
    repaint(m_lampArea);
}

QImage CStepIndicator::composeScreen() const {
    QImage screen = m_image.image().convertToFormat(QImage::Format_RGB32);
    if (m_litStep >= 0) {
        QPainter painter(&screen);
        painter.fillRect(m_image.toDevice(lampInside(m_litStep)), kLampColour);
    }
    // Set only after painting, so that the painter above works in device pixels, as toDevice does.
    screen.setDevicePixelRatio(m_image.scale());
    return screen;
}

void CStepIndicator::paintEvent(QPaintEvent* event) {
    // Moved to a screen of another resolution: drawn anew at that one.
    if (devicePixelRatioF() != m_image.scale()) {
        drawLamps(devicePixelRatioF());
    }
    QPainter painter(this);
    const QRect r = event->rect();
    painter.drawImage(r.topLeft(), composeScreen(), m_image.toDevice(r));
}

} // namespace kw
