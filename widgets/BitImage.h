// A black-and-white off-screen image with the few drawing operations the grid and the lamps need,
// in the conventions they are laid out in: rectangles exclude their right and bottom edges, lines
// exclude their end point, and a rectangle is a one-pixel black outline around a white inside.
// Every pixel is exactly black or white, whatever is drawn (text is drawn without smoothing).
//
// Drawing is given in layout pixels. On a screen of higher resolution the image has `scale`
// device pixels to each layout pixel and draws at that resolution: areas and edges land on the
// nearest device pixel, lines and outlines stay one device pixel thin, and text is set in a font
// `scale` times the size, so that nothing is a blown-up copy of the small picture. At scale 1
// layout and device pixels are the same and the drawing is exactly the plain one.
#pragma once

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <cstdint>

namespace kw {

enum class Ink : std::uint8_t { Black = 0, White = 255 };

// How a text is placed in its rectangle: centred horizontally or from the left edge; always at
// the top. The rectangle clips.
enum class TextAlign { Left, Centre };

class BitImage {
public:
    BitImage(int width, int height, qreal scale = 1.0);

    // The size in layout pixels.
    int width() const { return m_width; }
    int height() const { return m_height; }
    qreal scale() const { return m_scale; }
    // The device pixels.
    const QImage& image() const { return m_image; }
    // A device pixel.
    Ink pixel(int x, int y) const;
    // The device pixels that a rectangle of layout pixels covers.
    QRect toDevice(const QRect& rect) const;

    void fill(const QRect& rect, Ink ink);
    // Outline in black, inside white.
    void rectangle(const QRect& rect);
    // From (x0, y0) towards (x1, y1), the end point left out.
    void line(QPoint from, QPoint to, Ink ink = Ink::Black);
    void copyFrom(const BitImage& source, const QRect& sourceRect, QPoint destination);
    // Black text on an opaque white band as wide as the text and one line high.
    void drawText(const QRect& rect, const QString& text, const QFont& font, TextAlign align);

private:
    void plot(int x, int y, Ink ink);
    void fillDevice(const QRect& rect, Ink ink);
    void deviceLine(QPoint from, QPoint to, Ink ink, bool withEnd);
    // A layout coordinate as the device pixel edge nearest to it, and as the device pixel at the
    // middle of the layout pixel that starts there.
    int edge(int v) const;
    int middle(int v) const;

    int m_width;
    int m_height;
    qreal m_scale;
    QImage m_image;
};

} // namespace kw
