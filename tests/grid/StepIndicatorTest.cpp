/*
 * Checks a strip of 32 step lamps by reading pixels back from its composed picture. A fixture
 * gives each test a fresh panel and strip, ShowStep changes the lit lamp, and at() and litLamps()
 * turn the picture into colours or lamp numbers. The last test ties that picture to what Qt
 * paints.
 */
#include "grid/StepIndicator.h"

#include <QImage>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace kw {
namespace {

constexpr QRgb kRed = 0xFF0000;
constexpr QRgb kWhite = 0xFFFFFF;
constexpr QRgb kBlack = 0x000000;

struct StepIndicatorTest : ::testing::Test {
    std::unique_ptr<QWidget> panel = std::make_unique<QWidget>();
    // The panel is the Qt parent and deletes the lamps, so this raw pointer is not freed here. It
    // must stay declared after the panel, which its initialiser reads.
    CStepIndicator* lamps = new CStepIndicator(CStepIndicator::creationRect(20), panel.get());

    // pixel() also returns the alpha byte; masking it off lets the result compare with the plain
    // RGB constants.
    QRgb at(int x, int y) const { return lamps->composeScreen().pixel(x, y) & 0xFFFFFF; }
    // Which lamps show red inside.
    std::vector<int> litLamps() const {
        const QImage screen = lamps->composeScreen();
        std::vector<int> lit;
        for (int i = 0; i < lamps->lampCount(); ++i) {
            // Samples one pixel well inside the lamp: for lamp 5, x = 11 + 70 + 4 = 85, in the
            // middle of the inner rows 6 to 10.
            if ((screen.pixel(11 + 14 * i + 4, 8) & 0xFFFFFF) == kRed) {
                lit.push_back(i);
            }
        }
        return lit;
    }
};

TEST_F(StepIndicatorTest, GeometryAtTheCreationSize) {
    EXPECT_EQ(lamps->geometry(), QRect(144, 20, 470, 17));
    EXPECT_EQ(lamps->lampCount(), 32);
    EXPECT_EQ(lamps->lampArea(), QRect(QPoint(11, 6), QPoint(455, 10)));
    EXPECT_FALSE(lamps->isEnabled());
    EXPECT_EQ(lamps->focusPolicy(), Qt::NoFocus);
}

TEST_F(StepIndicatorTest, AllLampsOutAfterCreationAndAfterMinusOne) {
    EXPECT_EQ(lamps->litStep(), -1);
    EXPECT_TRUE(litLamps().empty());
    for (int i = 0; i < 32; ++i) {
        const int x = 10 + 14 * i;
        // A white box with a black outline, 12 x 7.
        EXPECT_EQ(at(x, 5), kBlack) << i;
        EXPECT_EQ(at(x + 11, 11), kBlack) << i;
        EXPECT_EQ(at(x + 12, 8), kWhite) << i;
        EXPECT_EQ(at(x + 5, 8), kWhite) << i;
    }
    lamps->ShowStep(7);
    lamps->ShowStep(-1);
    EXPECT_TRUE(litLamps().empty());
}

TEST_F(StepIndicatorTest, FrameHasCutCorners) {
    struct Case {
        int x, y;
        QRgb colour;
    } cases[] = {{0, 0, kWhite},   {1, 0, kBlack},    {469, 0, kWhite},
                 {469, 1, kBlack}, {469, 16, kWhite}, {468, 16, kBlack},
                 {0, 16, kWhite},  {0, 15, kBlack},   {1, 1, kWhite}};
    for (const Case& c : cases) {
        EXPECT_EQ(at(c.x, c.y), c.colour) << c.x << "," << c.y;
    }
}

TEST_F(StepIndicatorTest, ShowStepFillsTheLampInsideRed) {
    struct Case {
        int step, left;
    } cases[] = {{0, 11}, {5, 81}, {31, 445}};
    // The insides start 14 pixels apart from x = 11, so step 5 gives 81 and step 31 gives 445. The
    // loops take in the outline too, which must not turn red.
    for (const Case& c : cases) {
        lamps->ShowStep(c.step);
        const QImage screen = lamps->composeScreen();
        for (int y = 5; y <= 11; ++y) {
            for (int x = c.left - 1; x <= c.left + 10; ++x) {
                const bool inside = x >= c.left && x < c.left + 10 && y >= 6 && y < 11;
                EXPECT_EQ((screen.pixel(x, y) & 0xFFFFFF) == kRed, inside)
                    << c.step << " " << x << "," << y;
            }
        }
    }
}

TEST_F(StepIndicatorTest, OnlyTheLatestStepIsLit) {
    lamps->ShowStep(4);
    lamps->ShowStep(5);
    EXPECT_EQ(litLamps(), std::vector<int>{5});
}

TEST_F(StepIndicatorTest, ImageIsBlackAndWhiteAndPaintingMatches) {
    for (int y = 0; y < 17; ++y) {
        for (int x = 0; x < 470; ++x) {
            const int g = qGray(lamps->image().pixel(x, y));
            EXPECT_TRUE(g == 0 || g == 255);
        }
    }
    panel->show();
    lamps->ShowStep(12);
    // QImages of different formats never compare equal, hence the conversion.
    const QImage painted = lamps->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(painted, lamps->composeScreen());
}

} // namespace
} // namespace kw
