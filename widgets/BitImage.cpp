#include "widgets/BitImage.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kw {

BitImage::BitImage(int width, int height, qreal scale)
    : m_width(std::max(width, 1)), m_height(std::max(height, 1)), m_scale(scale > 0 ? scale : 1.0),
      m_image(edge(m_width), edge(m_height), QImage::Format_Grayscale8) {
    m_image.fill(static_cast<int>(Ink::White));
}

int BitImage::edge(int v) const {
    return m_scale == 1.0 ? v : static_cast<int>(std::lround(v * m_scale));
}

int BitImage::middle(int v) const {
    return m_scale == 1.0 ? v : static_cast<int>(std::floor((v + 0.5) * m_scale));
}

QRect BitImage::toDevice(const QRect& rect) const {
    if (rect.width() <= 0 || rect.height() <= 0) {
        return {};
    }
    return QRect(
        QPoint(edge(rect.left()), edge(rect.top())),
        QPoint(edge(rect.left() + rect.width()) - 1, edge(rect.top() + rect.height()) - 1));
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
    fillDevice(toDevice(rect), ink);
}

void BitImage::fillDevice(const QRect& rect, Ink ink) {
    const QRect r = rect.intersected(m_image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        std::fill_n(m_image.scanLine(y) + r.left(), r.width(), static_cast<uchar>(ink));
    }
}

void BitImage::rectangle(const QRect& rect) {
    if (rect.width() <= 0 || rect.height() <= 0) {
        return;
    }
    // The outline is one device pixel thin at every scale.
    const QRect device = toDevice(rect);
    fillDevice(device, Ink::Black);
    fillDevice(device.adjusted(1, 1, -1, -1), Ink::White);
}

void BitImage::line(QPoint from, QPoint to, Ink ink) {
    if (m_scale == 1.0 || from == to) {
        deviceLine(from, to, ink, false);
        return;
    }
    // A line along an axis covers the whole run of the layout pixels it passes, one device pixel
    // thin through their middle; a slanted one runs from the middle of its first layout pixel to
    // the middle of its last.
    const auto run = [](int a, int b) { return b > a ? std::pair(a, b - 1) : std::pair(b + 1, a); };
    if (from.y() == to.y()) {
        const auto [first, last] = run(from.x(), to.x());
        const int y = middle(from.y());
        fillDevice(QRect(QPoint(edge(first), y), QPoint(edge(last + 1) - 1, y)), ink);
        return;
    }
    if (from.x() == to.x()) {
        const auto [first, last] = run(from.y(), to.y());
        const int x = middle(from.x());
        fillDevice(QRect(QPoint(x, edge(first)), QPoint(x, edge(last + 1) - 1)), ink);
        return;
    }
    // The last layout pixel the plain line would draw.
    QPoint last = from;
    {
        int x = from.x();
        int y = from.y();
        const int dx = std::abs(to.x() - x);
        const int dy = -std::abs(to.y() - y);
        const int sx = x < to.x() ? 1 : -1;
        const int sy = y < to.y() ? 1 : -1;
        int error = dx + dy;
        while (x != to.x() || y != to.y()) {
            last = QPoint(x, y);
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
    deviceLine(QPoint(middle(from.x()), middle(from.y())),
               QPoint(middle(last.x()), middle(last.y())), ink, true);
}

void BitImage::deviceLine(QPoint from, QPoint to, Ink ink, bool withEnd) {
    // Bresenham, leaving the end point out so that polylines meet without doubling a pixel.
    int x = from.x();
    int y = from.y();
    const int dx = std::abs(to.x() - x);
    const int dy = -std::abs(to.y() - y);
    const int sx = x < to.x() ? 1 : -1;
    const int sy = y < to.y() ? 1 : -1;
    int error = dx + dy;
    if (withEnd) {
        plot(to.x(), to.y(), ink);
    }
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

void BitImage::copyFrom(const BitImage& source, const QRect& layoutRect, QPoint layoutDestination) {
    assert(source.m_scale == m_scale);
    const QRect sourceRect = source.toDevice(layoutRect);
    const QPoint destination(edge(layoutDestination.x()), edge(layoutDestination.y()));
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

void BitImage::drawText(const QRect& layoutRect, const QString& text, const QFont& layoutFont,
                        TextAlign align) {
    if (text.isEmpty() || layoutRect.isEmpty()) {
        return;
    }
    // The glyphs are set at the device resolution, not enlarged.
    QFont font = layoutFont;
    if (m_scale != 1.0) {
        if (font.pixelSize() > 0) {
            font.setPixelSize(
                std::max(1, static_cast<int>(std::lround(font.pixelSize() * m_scale))));
        } else {
            font.setPointSizeF(font.pointSizeF() * m_scale);
        }
    }
    const QRect rect = toDevice(layoutRect);
    const QFontMetrics metrics(font, &m_image);
    const int textWidth = metrics.horizontalAdvance(text);
    const int left =
        align == TextAlign::Centre ? rect.left() + (rect.width() - textWidth) / 2 : rect.left();
    // The band behind the text is cleared, as text drawn on an opaque background does; then the
    // glyphs go on in black, unsmoothed, clipped to the rectangle.
    const QRect band = QRect(left, rect.top(), textWidth, metrics.height()).intersected(rect);
    fillDevice(band, Ink::White);
    QPainter painter(&m_image);
    painter.setClipRect(rect);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.drawText(QPoint(left, rect.top() + metrics.ascent()), text);
}

} // namespace kw
