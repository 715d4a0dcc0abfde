// A black-and-white off-screen image with the few drawing operations the grid and the lamps need,
// in the conventions they are laid out in: rectangles exclude their right and bottom edges, lines
// exclude their end point, and a rectangle is a one-pixel black outline around a white inside.
// Every pixel is exactly black or white, whatever is drawn (text is drawn without smoothing).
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
    BitImage(int width, int height);

    int width() const { return m_image.width(); }
    int height() const { return m_image.height(); }
    const QImage& image() const { return m_image; }
    Ink pixel(int x, int y) const;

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

    QImage m_image;
};

} // namespace kw
