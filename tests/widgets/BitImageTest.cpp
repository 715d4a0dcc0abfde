/*
 * Checks BitImage on pictures small enough to write out. The line, rectangle and copy tests turn
 * the result into rows of characters with rowsOf and compare them with the expected rows, so a
 * failure shows the picture. The text test cannot do that, since glyph shapes depend on the font
 * found; it checks the pixels outside the box, the amount of ink and the white band instead.
 */
#include "widgets/BitImage.h"

#include <QFont>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kw {
namespace {

// An unsmoothed face, as the track grid draws with, so that every pixel is black or white.
QFont plainFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(9);
    font.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::NoFontMerging));
    return font;
}

// The image as rows of '#' (black) and '.' (white).
std::vector<std::string> rowsOf(const BitImage& image) {
    std::vector<std::string> rows;
    for (int y = 0; y < image.height(); ++y) {
        std::string row;
        for (int x = 0; x < image.width(); ++x) {
            row += image.pixel(x, y) == Ink::Black ? '#' : '.';
        }
        rows.push_back(row);
    }
    return rows;
}

// The first point is drawn and the last is not, in either direction: (0,0) to (4,0) blackens x 0
// to 3, while (4,1) to (0,1) blackens 4 down to 1. Equal end points draw nothing.
TEST(BitImage, LinesLeaveTheirEndPointOut) {
    struct Case {
        QPoint from, to;
        std::vector<std::string> rows;
    } cases[] = {
        {{0, 0}, {4, 0}, {"####.", ".....", ".....", ".....", "....."}},
        {{4, 1}, {0, 1}, {".....", ".####", ".....", ".....", "....."}},
        {{2, 0}, {2, 3}, {"..#..", "..#..", "..#..", ".....", "....."}},
        {{0, 0}, {4, 4}, {"#....", ".#...", "..#..", "...#.", "....."}},
        {{0, 4}, {4, 0}, {".....", "...#.", "..#..", ".#...", "#...."}},
        {{1, 1}, {1, 1}, {".....", ".....", ".....", ".....", "....."}},
    };
    for (const Case& c : cases) {
        BitImage image(5, 5);
        image.line(c.from, c.to);
        EXPECT_EQ(rowsOf(image), c.rows);
    }
}

TEST(BitImage, RectangleIsABlackOutlineAroundWhite) {
    BitImage image(5, 4);
    // Blackened first, because a new image is white and an inside left untouched would go
    // unnoticed. Column 4 lies outside the rectangle and has to stay black.
    image.fill(QRect(0, 0, 5, 4), Ink::Black);
    image.rectangle(QRect(0, 0, 4, 4));
    EXPECT_EQ(rowsOf(image), (std::vector<std::string>{"#####", "#..##", "#..##", "#####"}));
}

TEST(BitImage, CopyClipsAtBothImages) {
    BitImage source(3, 3);
    source.fill(QRect(0, 0, 3, 3), Ink::Black);
    // The white centre makes a shifted copy show. With the target (-1,-1) the centre, source pixel
    // (1,1), lands on (0,0).
    source.fill(QRect(1, 1, 1, 1), Ink::White);
    struct Case {
        QRect from;
        QPoint to;
        std::vector<std::string> rows;
    } cases[] = {
        {{0, 0, 3, 3}, {1, 1}, {"....", ".###", ".#.#", ".###"}},
        {{0, 0, 3, 3}, {-1, -1}, {".#..", "##..", "....", "...."}}, // off the top left
        {{0, 0, 3, 3}, {3, 2}, {"....", "....", "...#", "...#"}},   // off the bottom right
        {{-1, -1, 3, 3},
         {0, 0},
         {"....", ".##.", ".#..", "...."}}, // source rectangle partly outside
        {{0, 0, 0, 0}, {0, 0}, {"....", "....", "....", "...."}},
    };
    for (const Case& c : cases) {
        BitImage image(4, 4);
        image.copyFrom(source, c.from, c.to);
        EXPECT_EQ(rowsOf(image), c.rows);
    }
}

TEST(BitImage, TextIsBlackOnWhiteAndClipped) {
    BitImage image(40, 14);
    image.fill(QRect(0, 0, 40, 14), Ink::Black);
    const QRect box(5, 2, 20, 11);
    image.drawText(box, "48:", plainFont(), TextAlign::Centre);
    int ink = 0;
    for (int y = 0; y < 14; ++y) {
        for (int x = 0; x < 40; ++x) {
            // Read from the raw image, because pixel() reports every non-zero byte as white and
            // would hide a smoothed edge.
            const int g = qGray(image.image().pixel(x, y));
            ASSERT_TRUE(g == 0 || g == 255);
            if (!box.contains(x, y)) {
                EXPECT_EQ(image.pixel(x, y), Ink::Black) << x << "," << y; // nothing outside
            } else if (g == 0) {
                ++ink;
            }
        }
    }
    EXPECT_GT(ink, 10);
    // Centred: the white band behind the text has as much room on either side, give or take one.
    int first = -1;
    int last = -1;
    for (int x = box.left(); x <= box.right(); ++x) {
        if (image.pixel(x, box.top()) == Ink::White) {
            first = first < 0 ? x : first;
            last = x;
        }
    }
    ASSERT_GE(first, 0);
    // Halving drops the odd pixel: a text 15 wide in this box of 20 leaves 2 on the left and 3 on
    // the right.
    EXPECT_LE(std::abs((first - box.left()) - (box.right() - last)), 1);
}

} // namespace
} // namespace kw
