#include "widgets/BitImage.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kw {

BitImage::BitImage(int width, int height)
    : m_image(std::max(width, 1), std::max(height, 1), QImage::Format_Grayscale8) {
    m_image.fill(static_cast<int>(Ink::White));
}

Ink BitImage::pixel(int x, int y) const {
    if (!m_image.rect().contains(x, y)) {
        return Ink::White;
    }
    return m_image.constScanLine(y)[x] == 0 ? Ink::Black : Ink::White;
}

void BitImage::plot(int x, int y, Ink ink) {
    if (m_image.rect().contains(x, y)) {
        m_image.scanLine(y)[x] = static_cast<uchar>(ink);
    }
}

void BitImage::fill(const QRect& rect, Ink ink) {
    const QRect r = rect.intersected(m_image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        std::fill_n(m_image.scanLine(y) + r.left(), r.width(), static_cast<uchar>(ink));
    }
}

void BitImage::rectangle(const QRect& rect) {
    if (rect.width() <= 0 || rect.height() <= 0) {
        return;
    }
    fill(rect, Ink::Black);
    fill(rect.adjusted(1, 1, -1, -1), Ink::White);
}

void BitImage::line(QPoint from, QPoint to, Ink ink) {
    // Bresenham, leaving the end point out so that polylines meet without doubling a pixel.
    int x = from.x();
    int y = from.y();
    const int dx = std::abs(to.x() - x);
    const int dy = -std::abs(to.y() - y);
    const int sx = x < to.x() ? 1 : -1;
    const int sy = y < to.y() ? 1 : -1;
    int error = dx + dy;
    while (x != to.x() || y != to.y()) {
        plot(x, y, ink);
        const int e2 = 2 * error;
        if (e2 >= dy) {
            error += dy;
            x += sx;
        }
        if (e2 <= dx) {
            error += dx;
            y += sy;
        }
    }
}

void BitImage::copyFrom(const BitImage& source, const QRect& sourceRect, QPoint destination) {
    // Clip the source to both images, then copy whole lines.
    QRect from = sourceRect.intersected(source.m_image.rect());
    QPoint to = destination + (from.topLeft() - sourceRect.topLeft());
    const QRect target = QRect(to, from.size()).intersected(m_image.rect());
    from = QRect(from.topLeft() + (target.topLeft() - to), target.size());
    to = target.topLeft();
    for (int row = 0; row < target.height(); ++row) {
        std::memmove(m_image.scanLine(to.y() + row) + to.x(),
                     source.m_image.constScanLine(from.y() + row) + from.x(),
                     std::size_t(target.width()));
    }
}

void BitImage::drawText(const QRect& rect, const QString& text, const QFont& font,
                        TextAlign align) {
    if (text.isEmpty() || rect.isEmpty()) {
        return;
    }
    const QFontMetrics metrics(font, &m_image);
    const int textWidth = metrics.horizontalAdvance(text);
    const int left =
        align == TextAlign::Centre ? rect.left() + (rect.width() - textWidth) / 2 : rect.left();
    // The band behind the text is cleared, as text drawn on an opaque background does; then the
    // glyphs go on in black, unsmoothed, clipped to the rectangle.
    const QRect band = QRect(left, rect.top(), textWidth, metrics.height()).intersected(rect);
    fill(band, Ink::White);
    QPainter painter(&m_image);
    painter.setClipRect(rect);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.drawText(QPoint(left, rect.top() + metrics.ascent()), text);
}

} // namespace kw
