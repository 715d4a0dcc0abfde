/*
 * Checks the track grid's picture pixel by pixel, at one device pixel per layout pixel. Tests
 * write straight into the fixture's pattern and state, have the grid redraw through SetPattern,
 * RedrawTrack or a key, and then read the black and white image. Colours are read from
 * composeScreen, which lays the cursor row, last step and step entry marks over that image and
 * takes their settings at the moment of the call. Expected texts are drawn into a separate
 * BitImage with the grid's own font and cell rectangles, so no glyph shapes are written down here.
 * Order matters where step entry is wanted: SetPattern ends it, so the step cursor has to be set
 * afterwards.
 */
#include "GridFixture.h"

#include <QApplication>
#include <QDir>
#include <QFocusEvent>
#include <set>

namespace kw {
namespace {

using TrackGridDrawing = GridFixture;

// ---- The image ------------------------------------------------------------------------------

TEST_F(TrackGridDrawing, GeometryAtTheCreationSize) {
    EXPECT_EQ(grid->size(), QSize(623, 150));
    // The image is 17 pixels narrower than the widget; that strip at the right belongs to the
    // scroll bar.
    EXPECT_EQ(grid->image().size(), QSize(606, 150));
    EXPECT_EQ(grid->stepCount(), 32);
    EXPECT_EQ(grid->rowCount(), 8);
    // A QRect made from two points includes both corners, so this is 627 - 5 + 1 = 623 wide and
    // 279 - 130 + 1 = 150 high, the size checked above.
    EXPECT_EQ(CTrackGrid::creationRect(100), QRect(QPoint(5, 130), QPoint(627, 279)));
}

TEST_F(TrackGridDrawing, ImageHoldsOnlyBlackAndWhite) {
    for (int t = 0; t < 8; ++t) {
        for (int i = 0; i < 32; ++i) {
            // Spreads the bytes over short and held steps: t = 1, i = 0 gives 37, without the end
            // bit, while t = 3, i = 3 gives 144 = 0x90, with it.
            track(t).steps[i] = static_cast<std::uint8_t>((t * 37 + i * 11) & 0xFF);
        }
        std::snprintf(track(t).name, kTrackNameSize, "Track %d with a name", t);
    }
    // The low byte 0xB3 makes this a controller track, so value bars are in the picture as well as
    // velocity crosses.
    track(2).message = 0x07B3;
    grid->SetPattern(pattern);
    // F2 switches to name mode and redraws, which brings the names written above into the image.
    grid->handleKey(vk::F2);
    std::set<int> values;
    for (const QImage* img : {&grid->image(), &grid->cellStrip()}) {
        for (int y = 0; y < img->height(); ++y) {
            for (int x = 0; x < img->width(); ++x) {
                values.insert(qGray(img->pixel(x, y)));
            }
        }
    }
    // Comparing the whole set demands both values, so a blank image fails just as a grey, smoothed
    // pixel does.
    EXPECT_EQ(values, (std::set<int>{0, 255}));
}

TEST_F(TrackGridDrawing, FrameHasCutCornersAndAShadow) {
    const QImage& img = image();
    // The picture's size at creation; the cases count back from it, so w - 1 and h - 1 are the
    // last column and row.
    const int w = 606;
    const int h = 150;
    struct Case {
        int x, y;
        bool black;
    } cases[] = {
        {0, 0, false},                        // cut corner
        {1, 0, true},                         // top edge
        {w - 1, 0, false},                    // top edge ends before the corner
        {w - 1, 1, true},                     // right edge
        {w - 2, 5, true},                     // right shadow
        {w - 3, 5, true},                     // second right shadow line
        {w - 4, 5, false}, {0, h - 1, false}, // cut corner
        {1, h - 1, false},                    // the bottom edge ends before the corner
        {2, h - 1, true},                     // bottom edge
        {5, h - 2, true},                     // bottom shadow
        {5, h - 3, true},                     // second bottom shadow line
        {5, h - 4, false}, {0, 1, false},     // the left edge ends before the corner
        {0, 2, true},                         // left edge
        {0, h - 2, true},  {1, 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isBlack(img, c.x, c.y), c.black) << c.x << "," << c.y;
    }
}

// ---- Cell pictures --------------------------------------------------------------------------

TEST_F(TrackGridDrawing, CellStripPicturesGrowWithTheLevel) {
    const QImage& strip = grid->cellStrip();
    for (int k = 0; k <= 10; ++k) {
        // The counted area is the 11 x 11 inside of the box, 121 pixels. The outline lies just
        // outside it and is checked separately.
        const int x0 = stepX(k);
        int inside = 0;
        for (int y = 2; y <= 12; ++y) {
            for (int x = x0 + 1; x <= x0 + 11; ++x) {
                inside += isBlack(strip, x, y) ? 1 : 0;
            }
        }
        // The box outline is there for every picture.
        EXPECT_TRUE(isBlack(strip, x0, 1) && isBlack(strip, x0 + 12, 13)) << k;
        if (k == 0) {
            EXPECT_EQ(inside, 0);
        } else if (k <= 5) {
            const int span = 2 * k + 1; // arms of 3, 5, 7, 9, 11 pixels
            // Two crossing arms share their middle pixel, hence the minus one: picture 2 has arms
            // of 5 pixels and 5 + 5 - 1 = 9 black ones.
            EXPECT_EQ(inside, 2 * span - 1) << k;
            EXPECT_TRUE(isBlack(strip, x0 + 6, 7)) << k; // the middle
        } else {
            const int side = 2 * (k - 5) + 1; // squares of 3 .. 11 pixels
            // The inset that centres the square. Picture 6 has side 3 and inset 4, so it covers x0
            // + 5 to x0 + 7 and rows 6 to 8, around the middle at x0 + 6, 7; picture 10 has inset
            // 0 and fills the inside.
            const int a = 10 - k;
            for (int y = a + 2; y < a + 2 + side; ++y) {
                for (int x = x0 + 1 + a; x < x0 + 1 + a + side; ++x) {
                    EXPECT_TRUE(isBlack(strip, x, y)) << k << " " << x << "," << y;
                }
            }
            // The corner-to-corner cross reaches the inside corner pixels.
            EXPECT_TRUE(isBlack(strip, x0 + 1, 2)) << k;
            EXPECT_TRUE(isBlack(strip, x0 + 1, 12)) << k;
            if (k < 10) {
                EXPECT_GT(inside, side * side) << k; // the cross shows around the square
            } else {
                EXPECT_EQ(inside, 121); // the whole inside is black
            }
        }
    }
}

// The bounds fit velocity * 10 / 128 + 1 in whole numbers: 12 gives 0 + 1 = 1, 13 gives 1 + 1 = 2,
// and 127 gives 9 + 1 = 10. Both sides of each step up are listed, so a shift by one velocity
// shows.
TEST_F(TrackGridDrawing, VelocityLevelsAtTheirBounds) {
    struct Case {
        std::uint8_t velocity;
        int level;
    } cases[] = {{1, 1},  {12, 1},  {13, 2},  {25, 2},  {26, 3},   {38, 3},  {39, 4},
                 {51, 4}, {52, 5},  {63, 5},  {64, 6},  {76, 6},   {77, 7},  {89, 7},
                 {90, 8}, {102, 8}, {103, 9}, {115, 9}, {116, 10}, {127, 10}};
    for (const Case& c : cases) {
        // Both the short form (end bit) and the held form show the same level.
        setSteps(0, {{0, static_cast<std::uint8_t>(c.velocity | 0x80)}, {2, c.velocity}});
        // Writing the bytes leaves the image as it was; the row has to be redrawn before its
        // pictures can be read.
        grid->RedrawTrack(0);
        EXPECT_EQ(pictureShown(0, 0), c.level) << int(c.velocity);
        EXPECT_EQ(pictureShown(0, 2), c.level) << int(c.velocity);
    }
}

// True when the 9 x 3 block of the hold bar is black throughout. The squares of pictures 9 and 10
// cover that block too, so a test that tells bars from notes must use lower velocities.
bool holdBarAt(const QImage& img, int row, int stepIndex) {
    const int x = stepX(stepIndex);
    const int y = cellY(row);
    for (int dy = 5; dy < 8; ++dy) {
        for (int dx = 2; dx < 11; ++dx) {
            if (!isBlack(img, x + dx, y + dy)) {
                return false;
            }
        }
    }
    return true;
}

// The top bit of a step marks the end and the low seven bits are the velocity. A velocity without
// the end bit is held over the following steps up to and including the one with a bare 0x80, or to
// the end of the row.
TEST_F(TrackGridDrawing, HoldBarsRunUpToTheEndMark) {
    struct Case {
        const char* what;
        // The lists point to arrays that live as long as `cases`, because they are written in its
        // own initialiser. A Case copied out of this scope would be left pointing at dead arrays.
        std::initializer_list<std::pair<int, std::uint8_t>> steps;
        std::vector<int> bars; // steps 0..7 that show the hold bar
    } cases[] = {
        {"held to an end mark", {{0, 0x40}, {3, 0x80}}, {1, 2, 3}},
        {"a short note holds nothing", {{0, 0xC0}}, {}},
        {"a lone end mark at the row start is an empty box", {{0, 0x80}}, {}},
        {"held to the end of the row", {{5, 0x20}}, {6, 7}},
        {"a new trigger ends the bar", {{0, 0x40}, {2, 0x40}, {3, 0x80}}, {1, 3}},
    };
    for (const Case& c : cases) {
        setSteps(1, c.steps);
        grid->RedrawTrack(1);
        // Bars are looked for in the first eight steps; the case held to the end of the row thus
        // expects 6 and 7 and says nothing of the later ones.
        for (int i = 0; i < 8; ++i) {
            const bool expected = std::find(c.bars.begin(), c.bars.end(), i) != c.bars.end();
            EXPECT_EQ(holdBarAt(image(), 1, i), expected) << c.what << ", step " << i;
        }
    }
    // The bar lies over an empty box; after the end mark the box is empty again.
    setSteps(1, {{0, 0x40}, {3, 0x80}});
    grid->RedrawTrack(1);
    // Velocity 0x40 is 64, and 64 * 10 / 128 + 1 = 6, so the triggering step keeps its own picture
    // and has no bar over it.
    EXPECT_EQ(pictureShown(1, 0), 6);
    EXPECT_EQ(pictureShown(1, 4), 0);
    EXPECT_TRUE(isBlack(image(), stepX(2), cellY(1)));          // box outline under the bar
    EXPECT_FALSE(isBlack(image(), stepX(2) + 1, cellY(1) + 5)); // bar starts 2 pixels in
}

// The heights fit value * 12 / 127 rounded to the nearest pixel: 15 gives 1.42 and so 1, 16 gives
// 1.51 and so 2. Full height is reached from 122 on.
TEST_F(TrackGridDrawing, ControllerBarHeights) {
    track(0).message = 0x07B0; // controller 7, channel 1
    struct Case {
        std::uint8_t value;
        int height;
    } cases[] = {{5, 0},  {6, 1},  {15, 1},   {16, 2},   {26, 2},
                 {27, 3}, {64, 6}, {121, 11}, {122, 12}, {127, 12}};
    for (const Case& c : cases) {
        setSteps(0, {{4, c.value}});
        grid->RedrawTrack(0);
        const int x = stepX(4);
        const int y = cellY(0);
        int black = 0;
        for (int dy = 0; dy < 13; ++dy) {
            for (int dx = 0; dx < 13; ++dx) {
                black += isBlack(image(), x + dx, y + dy) ? 1 : 0;
            }
        }
        // A 12-pixel bar from the bottom, and no box around a cell that holds a value.
        EXPECT_EQ(black, 12 * c.height) << int(c.value);
        if (c.height > 0) {
            EXPECT_TRUE(isBlack(image(), x + 1, y + 12)) << int(c.value);
            // The bar grows upwards, so its top row is y + 13 - height: y + 12 for height 1 and y
            // + 1 for height 12.
            EXPECT_TRUE(isBlack(image(), x + 12, y + 13 - c.height)) << int(c.value);
            EXPECT_FALSE(isBlack(image(), x, y + 12)) << int(c.value);
        }
        // A controller cell without a value is an empty box.
        EXPECT_EQ(pictureShown(0, 5), 0);
    }
}

// ---- Texts ----------------------------------------------------------------------------------

// The pixels of a label cell's inside as the grid must show `text`: a box with the text drawn
// centred in the cell's text rectangle.
QImage expectedCell(int left, int right, int row, const QString& text, TextAlign align) {
    // Drawing at the cell's real place in a picture of the grid's size makes the centring and
    // rounding come out as in the grid, so the two can be compared pixel for pixel.
    BitImage reference(606, 150);
    reference.rectangle(QRect(left, rowTop(row), right - left, 15));
    reference.drawText(QRect(left, cellY(row), right - left, 13), text, CTrackGrid::cellFont(),
                       align);
    // The crop leaves out the outline on all sides: a cell from 25 to 50 gives the 23 columns 26
    // to 48.
    return reference.image().copy(left + 1, cellY(row), right - left - 2, 13);
}

QImage shownCell(const QImage& img, int left, int right, int row) {
    return img.copy(left + 1, cellY(row), right - left - 2, 13);
}

// The left edge belongs to the column and the right edge does not: {25, 50} covers pixels 25 to
// 49.
struct Column {
    int left, right;
};
// The last two ranges overlap by one: pixel 136 is both the right outline of column 6 and the left
// outline of column 7.
constexpr Column kColumns[8] = {{5, 25},    {25, 50},   {50, 70},   {70, 100},
                                {100, 112}, {112, 127}, {126, 137}, {136, 147}};

TEST_F(TrackGridDrawing, LabelColumnTexts) {
    // A message holds the note or controller number in its high byte and the MIDI status in its
    // low byte, whose last digit is the channel less one: 0x0BBF is controller 11 on channel 16.
    track(1).port = 16;
    track(1).message = 0x3C90; // note 60, channel 1
    track(2).message = 0x0BBF; // controller 11, channel 16
    track(2).group = 3;
    track(3).message = 0x0091; // note 0, channel 2
    track(4).message = 0x7F90; // note 127
    track(5).message = 0x0190; // note 1
    // The three mute values have different letters in column 6: 1 shows X, 2 shows s and 3 shows
    // S, while 0 leaves the cell blank.
    state->trackMute[1] = 1;
    state->trackMute[2] = 2;
    state->trackMute[3] = 3;
    grid->SetPattern(pattern);
    struct Case {
        int row, column;
        const char* text;
    } cases[] = {
        {0, 0, "1:"},   {7, 0, "8:"},   {1, 1, "16"},   {0, 1, "1"},    {0, 2, "1"},
        {2, 2, "16"},   {0, 3, "C2  "}, {1, 3, "C4  "}, {3, 3, "C-1 "}, {4, 3, "G9  "},
        {5, 3, "C#-1"}, {2, 3, "11"},   {0, 4, "N"},    {2, 4, "C"},    {0, 5, "-"},
        {2, 5, "3"},    {0, 6, " "},    {1, 6, "X"},    {2, 6, "s"},    {3, 6, "S"},
        {0, 7, " "},
    };
    // The trailing blanks of the note names count. Texts are centred with them, so "C4" without
    // its two blanks would land further right and fail. The octave is note / 12 - 1, so 60 is C4,
    // 0 is C-1 and 127 is G9.
    for (const Case& c : cases) {
        const Column col = kColumns[c.column];
        EXPECT_EQ(shownCell(image(), col.left, col.right, c.row),
                  expectedCell(col.left, col.right, c.row, QString::fromLatin1(c.text),
                               TextAlign::Centre))
            << "row " << c.row << " column " << c.column << " '" << c.text << "'";
    }
}

// While solo is active the mark goes to a track whose mute value is 0; track 1, muted with 2,
// stays unmarked.
TEST_F(TrackGridDrawing, SoloColumnMarksTheSoloedTracksOnly) {
    state->soloActive = 1;
    state->trackMute[1] = 2;
    grid->SetPattern(pattern);
    const Column col = kColumns[7];
    EXPECT_EQ(shownCell(image(), col.left, col.right, 0),
              expectedCell(col.left, col.right, 0, "X", TextAlign::Centre));
    EXPECT_EQ(shownCell(image(), col.left, col.right, 1),
              expectedCell(col.left, col.right, 1, " ", TextAlign::Centre));
    state->soloActive = 0;
    // Clearing the flag needs a redraw of the row before the mark disappears from the image.
    grid->RedrawTrack(0);
    EXPECT_EQ(shownCell(image(), col.left, col.right, 0),
              expectedCell(col.left, col.right, 0, " ", TextAlign::Centre));
}

TEST_F(TrackGridDrawing, TextsFitTheirCells) {
    // Every text the grid can show stays inside its cell at the chosen font.
    const QFontMetrics metrics(CTrackGrid::cellFont());
    // Label cells have a box, whose two outline pixels the text must leave free; header texts
    // stand free.
    struct Case {
        const char* text;
        int width, height;
        bool boxed;
    } cases[] = {
        {"48:", 20, 13, true},   {"16", 25, 13, true},          {"16", 20, 13, true},
        {"C#-1", 30, 13, true},  {"A#-1", 30, 13, true},        {"127", 30, 13, true},
        {"N", 12, 13, true},     {"C", 12, 13, true},           {"8", 15, 13, true},
        {"X", 11, 13, true},     {"S", 11, 13, true},           {"s", 11, 13, true},
        {"Port", 25, 15, false}, {"Note", 30, 15, false},       {"Ch", 20, 15, false},
        {"Ty", 12, 15, false},   {"G", 15, 15, false},          {"M", 11, 15, false},
        {"32", 12, 15, false},   {"Track Name", 75, 15, false},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        const int room = c.boxed ? c.width - 2 : c.width;
        EXPECT_LE(metrics.horizontalAdvance(text), room) << c.text;
        // The bounding box is measured from the baseline, so adding the ascent gives the text's
        // lowest row counted from the top of its line. Two rows of the cell must remain below that
        // limit.
        EXPECT_LE(metrics.boundingRect(text).bottom() + metrics.ascent(), c.height - 2) << c.text;
    }
}

// ---- Header ---------------------------------------------------------------------------------

QImage headerCell(const QImage& img, int stepIndex) {
    // The crop starts at the step's own column, which keeps out the separator one pixel to its
    // left, and at row 4, clear of the frame's top edge.
    return img.copy(stepX(stepIndex), 4, 12, 12);
}
QImage expectedHeaderCell(const QString& text) {
    BitImage reference(606, 150);
    // Drawn at step 0 whatever step is being checked; the crop is relative to the step, so one
    // reference serves all 32 positions.
    reference.drawText(QRect(stepX(0), 2, 12, 21), text, CTrackGrid::cellFont(), TextAlign::Centre);
    return reference.image().copy(stepX(0), 4, 12, 12);
}

TEST_F(TrackGridDrawing, BeatNumbersAndSeparatorsFollowThePreset) {
    // Preset 0 marks every fourth step; preset 8 every step.
    for (int preset : {0, 8, 0}) {
        // Going back to preset 0 after 8 shows that the numbers and separators of the denser
        // preset are wiped and not just drawn over.
        pattern->timingPreset = static_cast<std::int16_t>(preset);
        grid->SetPattern(pattern);
        int beat = 0;
        for (int i = 0; i < 32; ++i) {
            const bool onBeat = state->presets[preset].onBeat[i] != 0;
            // The counter moves on at marked steps alone, so the heads number the beats and not
            // the steps: in preset 0, step 4 reads 2.
            const QString text = onBeat ? QString::number(++beat) : QStringLiteral("-");
            EXPECT_EQ(headerCell(image(), i), expectedHeaderCell(text))
                << "preset " << preset << " step " << i;
            if (i > 0) {
                // The separator runs through the header and the gaps between rows; the rows'
                // cell bands cover it.
                const int x = stepX(i) - 1;
                EXPECT_EQ(isBlack(image(), x, 8), onBeat) << preset << " " << i;
                EXPECT_EQ(isBlack(image(), x, 32), onBeat) << preset << " " << i;
                EXPECT_FALSE(isBlack(image(), x, cellY(1) + 3)) << preset << " " << i;
            }
        }
        // Guards the loop itself: 32 steps with every fourth marked give 8 beats, and with all
        // marked 32. A preset table without marks would otherwise agree with a header full of
        // dashes.
        EXPECT_EQ(beat, preset == 0 ? 8 : 32);
    }
}

TEST_F(TrackGridDrawing, ColumnHeadsInBothModes) {
    // Takes the strip from the left of the first column to the right of the last, so that a head
    // running over several columns can be compared as one piece.
    const auto head = [&](int first, int last) {
        return image().copy(kColumns[first].left, 2, kColumns[last].right - kColumns[first].left,
                            15);
    };
    const auto expected = [&](int first, int last, const char* text) {
        BitImage reference(606, 150);
        const QRect r(kColumns[first].left, 2, kColumns[last].right - kColumns[first].left, 15);
        reference.drawText(r, QString::fromLatin1(text), CTrackGrid::cellFont(), TextAlign::Centre);
        return reference.image().copy(r);
    };
    EXPECT_EQ(head(1, 1), expected(1, 1, "Port"));
    EXPECT_EQ(head(2, 2), expected(2, 2, "Ch"));
    EXPECT_EQ(head(3, 3), expected(3, 3, "Note"));
    EXPECT_EQ(head(4, 4), expected(4, 4, "Ty"));
    EXPECT_EQ(head(7, 7), expected(7, 7, "S"));
    grid->handleKey(vk::F2);
    // In name mode the heads of columns 1 to 3 give way to a single one centred over 25 to 100,
    // and the heads further right stay where they are.
    EXPECT_EQ(head(1, 3), expected(1, 3, "Track Name"));
    EXPECT_EQ(head(4, 4), expected(4, 4, "Ty"));
    grid->handleKey(vk::F2);
    EXPECT_EQ(head(1, 1), expected(1, 1, "Port"));
    EXPECT_EQ(head(3, 3), expected(3, 3, "Note"));
}

TEST_F(TrackGridDrawing, NameModeShowsNamesAcrossThreeColumns) {
    std::strcpy(track(2).name, "Snare");
    grid->handleKey(vk::F2);
    BitImage reference(606, 150);
    reference.rectangle(QRect(25, rowTop(2), 25, 15));
    // The white fill wipes the sides of the box just drawn, at x = 25 and 49. The crop compared
    // below starts at 25 itself, so an outline at the left of the name would fail too.
    reference.fill(QRect(25, cellY(2), 75, 13), Ink::White);
    reference.drawText(QRect(25, cellY(2), 75, 13), "Snare", CTrackGrid::cellFont(),
                       TextAlign::Left);
    // The name cell has no box lines between columns 1, 2 and 3.
    EXPECT_EQ(image().copy(25, cellY(2), 75, 13), reference.image().copy(25, cellY(2), 75, 13));
}

// ---- Overlays -------------------------------------------------------------------------------

QRgb rgbOf(const QImage& screen, int x, int y) {
    // Masks off the alpha byte, so colours can be compared with plain 0xRRGGBB values.
    return screen.pixel(x, y) & 0xFFFFFF;
}

void giveFocus(QWidget* w) {
    // Sending the event directly works without an active window and has taken effect when the call
    // returns. sendEvent does not take ownership, so the event can live on the stack.
    QFocusEvent in(QEvent::FocusIn, Qt::OtherFocusReason);
    QApplication::sendEvent(w, &in);
}
void takeFocus(QWidget* w) {
    QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
    QApplication::sendEvent(w, &out);
}

// Both colour pairs are what an exclusive-or with one colour gives: with 0x0000FF white turns to
// 0xFFFF00 and black to 0x0000FF, with 0xC0C0C0 they turn to 0x3F3F3F and 0xC0C0C0. Without focus
// the label cell under the cursor keeps its white.
TEST_F(TrackGridDrawing, CursorRowColoursWithAndWithoutFocus) {
    setSteps(0, {{0, 0xFF}});
    grid->RedrawTrack(0);
    const int y = rowTop(0);
    const int white = stepX(3) + 6; // inside an empty box
    const int black = stepX(0) + 6; // inside a level-10 box
    struct Case {
        bool focus;
        QRgb ground, marks, cellGround;
    } cases[] = {
        {true, 0xFFFF00, 0x0000FF, 0xFFFF00},
        {false, 0x3F3F3F, 0xC0C0C0, 0xFFFFFF},
    };
    for (const Case& c : cases) {
        c.focus ? giveFocus(grid) : takeFocus(grid);
        // Stops here if the event did not reach the grid, since the colours below would then be
        // judged against the wrong case.
        ASSERT_EQ(grid->focusFlag(), c.focus);
        const QImage screen = grid->composeScreen();
        EXPECT_EQ(rgbOf(screen, white, y + 6), c.ground);
        EXPECT_EQ(rgbOf(screen, black, y + 6), c.marks);
        EXPECT_EQ(rgbOf(screen, 149, y + 7), c.ground);     // the overlay starts in the gap
        EXPECT_EQ(rgbOf(screen, 28, y + 12), c.cellGround); // column 1 cell, blank part
        // Other rows are untouched.
        EXPECT_EQ(rgbOf(screen, white, rowTop(1) + 6), 0xFFFFFFu);
        EXPECT_EQ(rgbOf(screen, 28, rowTop(1) + 12), 0xFFFFFFu);
    }
}

TEST_F(TrackGridDrawing, FocusedCursorCellFollowsColumnAndNameMode) {
    giveFocus(grid);
    const int y = rowTop(0) + 12;
    struct Case {
        int column;
        bool nameMode;
        // The last tinted pixel, or one within the tint, and a neighbour that must be free of it.
        // The tint covers the inside of the box and spares the outline: column 6 spans 126 to 136,
        // so 127 is tinted and 136 is not.
        int insideX, outsideX;
    } cases[] = {
        {1, false, 26, 49},   // 26..48
        {3, false, 71, 99},   // 71..98
        {6, false, 127, 136}, // 127..135
        {2, true, 98, 99},    // the name cell 26..98
        {5, true, 125, 126},  // 113..125
    };
    for (const Case& c : cases) {
        // F2 toggles, so it is pressed when the mode differs from the one wanted; pressing it for
        // each case would flip the mode back.
        if (grid->nameMode() != c.nameMode) {
            grid->handleKey(vk::F2);
        }
        grid->MoveCursor(0, c.column);
        const QImage screen = grid->composeScreen();
        EXPECT_EQ(rgbOf(screen, c.insideX, y), 0xFFFF00u) << c.column << c.nameMode;
        EXPECT_NE(rgbOf(screen, c.outsideX, y), 0xFFFF00u) << c.column << c.nameMode;
    }
}

TEST_F(TrackGridDrawing, LastStepHeaderCellAndShading) {
    for (int last : {31, 15, 0}) {
        // No redraw follows: composeScreen reads the last step when it is called, and the image
        // beneath does not depend on it.
        pattern->lastStep = static_cast<std::int16_t>(last);
        const QImage screen = grid->composeScreen();
        for (int i = 0; i < 32; ++i) {
            // The header cell's blank corner, and an empty box's inside in row 3.
            const QRgb header = rgbOf(screen, stepX(i) + 11, 3);
            // Row 3 lies away from the cursor row, whose own colours would otherwise mix with the
            // shading.
            const QRgb cell = rgbOf(screen, stepX(i) + 6, cellY(3) + 6);
            const QRgb outline = rgbOf(screen, stepX(i), cellY(3) + 6);
            if (i == last) {
                EXPECT_EQ(header, 0x000000u) << last << " " << i;
            } else if (i > last) {
                // Beyond the last step the picture is combined with 0x808080 by exclusive-or:
                // white becomes 0x7F7F7F and black 0x808080, so outlines and ground end up almost
                // the same grey.
                EXPECT_EQ(header, 0x7F7F7Fu) << last << " " << i;
                EXPECT_EQ(cell, 0x7F7F7Fu) << last << " " << i;
                EXPECT_EQ(outline, 0x808080u) << last << " " << i;
            } else {
                EXPECT_EQ(header, 0xFFFFFFu) << last << " " << i;
                EXPECT_EQ(cell, 0xFFFFFFu) << last << " " << i;
            }
        }
    }
}

TEST_F(TrackGridDrawing, LastStepHeaderShowsWhiteDigitsOnBlack) {
    pattern->lastStep = 4; // step 4 is beat 2 in preset 0
    const QImage screen = grid->composeScreen();
    int whiteInk = 0;
    for (int y = 3; y < 16; ++y) {
        for (int x = stepX(4); x < stepX(4) + 13; ++x) {
            const QRgb p = rgbOf(screen, x, y);
            EXPECT_TRUE(p == 0 || p == 0xFFFFFF);
            whiteInk += p == 0xFFFFFF ? 1 : 0;
            // The cell is an exact inverse: a pixel is white on the screen where the image has
            // ink, and black elsewhere.
            EXPECT_EQ(p == 0xFFFFFF, isBlack(image(), x, y));
        }
    }
    // An all-black cell over an image without ink would pass the comparison above, so some digit
    // pixels must have been found.
    EXPECT_GT(whiteInk, 0);
}

// The frame shows when the step cursor is from 0 up to and including the last step. At 31 with
// last step 31 it must also stay red on top of the inverted header cell.
TEST_F(TrackGridDrawing, StepEntryFrameUpToTheLastStep) {
    struct Case {
        int cursor, last;
        bool framed;
    } cases[] = {{0, 31, true}, {3, 31, true}, {31, 31, true}, {10, 9, false}, {-1, 31, false}};
    for (const Case& c : cases) {
        state->stepCursor = static_cast<std::int16_t>(c.cursor);
        pattern->lastStep = static_cast<std::int16_t>(c.last);
        const QImage screen = grid->composeScreen();
        // With no step entry the cursor is -1, which has no column; step 0 is looked at instead
        // and must show no red.
        const int x = stepX(std::max(c.cursor, 0));
        EXPECT_EQ(rgbOf(screen, x, 3) == 0xFF0000, c.framed) << c.cursor;
        EXPECT_EQ(rgbOf(screen, x + 11, 15) == 0xFF0000, c.framed) << c.cursor;
        EXPECT_NE(rgbOf(screen, x + 12, 3), 0xFF0000u) << c.cursor; // right edge excluded
        EXPECT_NE(rgbOf(screen, x + 5, 8), 0xFF0000u) << c.cursor;  // only a frame
    }
}

// Sets hold bars, shading, step entry frame and focus colours together, so that painting is
// compared with all the overlays present.
TEST_F(TrackGridDrawing, PaintedWidgetShowsTheComposedScreen) {
    setSteps(0, {{0, 0xC0}, {1, 0x40}, {4, 0x80}});
    pattern->lastStep = 20;
    state->stepCursor = 5;
    grid->RedrawTrack(0);
    panel->show();
    giveFocus(grid);
    // Comparing QImages also compares their formats, so the grabbed picture is brought to RGB32
    // first. The crop to 606 pixels leaves out the scroll bar.
    const QImage painted = grid->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage composed = grid->composeScreen();
    EXPECT_EQ(painted.copy(0, 0, 606, 150), composed);
}

// ---- Entry points ---------------------------------------------------------------------------

TEST_F(TrackGridDrawing, RedrawTrackOnlyForVisibleTracks) {
    setSteps(3, {{0, 0xFF}});
    setSteps(20, {{0, 0xFF}});
    // This must be a copy. A reference to the grid's image would change along with it, and the
    // comparisons below would always hold.
    const QImage before = image();
    grid->RedrawTrack(20); // not visible
    EXPECT_EQ(image(), before);
    grid->RedrawTrack(-1);
    EXPECT_EQ(image(), before);
    grid->RedrawTrack(3);
    EXPECT_EQ(pictureShown(3, 0), 10);
}

TEST_F(TrackGridDrawing, RedrawTrackTouchesOnlyItsRow) {
    setSteps(3, {{0, 0xFF}});
    setSteps(4, {{0, 0xFF}}); // changed behind the grid's back, not redrawn
    // Empties what earlier calls have gathered, so that the region read below comes from the one
    // RedrawTrack.
    grid->takeInvalidated();
    grid->RedrawTrack(3);
    EXPECT_EQ(pictureShown(3, 0), 10);
    EXPECT_EQ(pictureShown(4, 0), 0);
    const QRegion touched = grid->takeInvalidated();
    // Both corners count, so the area is 598 x 17 pixels: the whole row with its labels, not just
    // the steps.
    EXPECT_EQ(touched.boundingRect(), QRect(QPoint(3, rowTop(3)), QPoint(600, rowTop(3) + 16)));
}

TEST_F(TrackGridDrawing, SetPatternEndsStepEntry) {
    state->stepCursor = 7;
    grid->SetPattern(pattern);
    // A step cursor of -1 means that no step entry is going on.
    EXPECT_EQ(state->stepCursor, -1);
}

TEST_F(TrackGridDrawing, AdvanceStepCursorStartsMovesAndEnds) {
    pattern->lastStep = 2;
    struct Case {
        // From -1 the cursor starts at 0; at the last step, here 2, or anywhere beyond it, as with
        // 32, it returns to -1 and does not wrap round to 0.
        int from, to;
    } cases[] = {{-1, 0}, {0, 1}, {1, 2}, {2, -1}, {32, -1}};
    for (const Case& c : cases) {
        state->stepCursor = static_cast<std::int16_t>(c.from);
        grid->takeInvalidated();
        grid->AdvanceStepCursor();
        EXPECT_EQ(state->stepCursor, c.to) << c.from;
        // The step header is repainted in all five cases, also when entry ends, because the old
        // frame has to disappear.
        EXPECT_EQ(grid->takeInvalidated(), QRegion(QRect(QPoint(150, 2), QPoint(609, 17))));
    }
}

TEST_F(TrackGridDrawing, WithoutAPatternRowsAreBlank) {
    grid->SetPattern(nullptr);
    for (int row = 0; row < 8; ++row) {
        for (int x = 150; x < 600; ++x) {
            // The samples run through the middle of the rows, where box sides would show, so not
            // even empty boxes may be drawn.
            EXPECT_FALSE(isBlack(image(), x, cellY(row) + 6));
        }
    }
    // Painting without a pattern shows no last-step marks.
    const QImage screen = grid->composeScreen();
    // With a last step of 31 this corner would be black, and with an earlier one grey; white shows
    // that neither mark is applied.
    EXPECT_EQ(rgbOf(screen, stepX(31) + 11, 3), 0xFFFFFFu);
}

// ---- Picture --------------------------------------------------------------------------------

TEST_F(TrackGridDrawing, WritesAPictureOfAVariedPattern) {
    const char* names[] = {"Kick", "Snare", "Closed Hat", "Open Hat",
                           "Clap", "Tom",   "Cutoff",     "Rim"};
    for (int t = 0; t < 8; ++t) {
        std::strcpy(track(t).name, names[t]);
        track(t).port = static_cast<std::int16_t>(1 + t % 2);
    }
    track(0).message = 0x2499;
    // All short notes at falling and rising velocities: 127, 100, 48 and 16 show pictures 10, 8, 4
    // and 2.
    setSteps(0, {{0, 0xFF},
                 {4, 0xE4},
                 {8, 0xB0},
                 {12, 0x90},
                 {16, 0xFF},
                 {20, 0xCC},
                 {24, 0x80 | 50},
                 {28, 0x80 | 30}});
    track(1).message = 0x2699;
    setSteps(1, {{4, 0x70}, {7, 0x80}, {12, 0xF0}, {20, 0x40}, {22, 0x80}, {28, 0x8C}});
    track(2).message = 0x2A99;
    for (int i = 0; i < 32; i += 2) {
        track(2).steps[i] = static_cast<std::uint8_t>(0x80 | (8 + i * 4));
    }
    track(3).message = 0x2E99;
    // Two notes are held to end marks, from 2 to 5 and from 10 to 14; the one at 26 has none and
    // runs to the end of the row.
    setSteps(3, {{2, 0x50}, {5, 0x80}, {10, 0x7F}, {14, 0x80}, {26, 0x20}});
    track(4).message = 0x2799;
    track(4).group = 1;
    track(5).group = 1;
    setSteps(4, {{4, 0xD0}, {12, 0xD0}, {20, 0xD0}, {28, 0xD0}});
    std::memcpy(track(5).steps, track(4).steps, kStepsPerTrack);
    track(6).message = 0x4AB0;
    for (int i = 0; i < 32; ++i) {
        // A ramp from 0 to 124 on a controller track. Step 0 holds no value and shows an empty
        // box, step 1 holds 4, which rounds to no bar at all, and the bars rise from there.
        track(6).steps[i] = static_cast<std::uint8_t>(i * 4);
    }
    track(7).message = 0x2599;
    state->trackMute[7] = 1;
    pattern->lastStep = 27;
    grid->SetPattern(pattern);
    // Has to come after SetPattern, which would set it back to -1 and leave the frame out of the
    // picture.
    state->stepCursor = 9;
    grid->MoveCursor(2, 3);
    panel->show();
    giveFocus(grid);

    const QString folder = QStringLiteral(KW_PICTURE_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QImage screen = grid->grab().toImage();
    EXPECT_TRUE(screen.save(folder + "/track-grid.png"));
    EXPECT_TRUE(grid->image().save(folder + "/track-grid-image.png"));
    grid->handleKey(vk::F2);
    EXPECT_TRUE(grid->grab().toImage().save(folder + "/track-grid-names.png"));
    // PNG keeps pixels exactly, so reading the file back proves that it was written whole and
    // holds what was grabbed.
    const QImage back = QImage(folder + "/track-grid.png").convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(back.copy(0, 0, 606, 150),
              screen.convertToFormat(QImage::Format_RGB32).copy(0, 0, 606, 150));
}

} // namespace
} // namespace kw
