// The track grid on a screen of twice the ordinary resolution (QT_SCALE_FACTOR=2, set by this
// program before the toolkit starts): drawn at the screen's own resolution, with lines one device
// pixel thin and text set at twice the size, not a blown-up copy of the small picture. Pictures
// of the grid and of the main window at three sizes are left in the build folder.
#include "GridFixture.h"
#include "GridScenes.h"
#include "grid/StepIndicator.h"
#include "tests/panel/PanelFixture.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QMenuBar>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace kw {
namespace {

using namespace kw::testing;

using TrackGridAtScale2 = GridFixture;

QString picturePath(const QString& name) {
    const QString folder = QStringLiteral(KW_PICTURE_DIR);
    QDir().mkpath(folder);
    return folder + "/" + name + ".png";
}

bool black(const QImage& image, int x, int y) {
    return qGray(image.pixel(x, y)) < 128;
}

// The black and white runs along a device row of `image` from x0 to x1 (excluded), as "#.."
// text, for comparing with what a row should look like.
std::string rowRuns(const QImage& image, int y, int x0, int x1) {
    std::string s;
    for (int x = x0; x < x1; ++x) {
        s += black(image, x, y) ? '#' : '.';
    }
    return s;
}

// How many aligned 2 x 2 blocks of an area are not all one colour: a picture that was drawn small
// and doubled has none.
int mixedBlocks(const QImage& image, const QRect& area) {
    int mixed = 0;
    for (int y = area.top() & ~1; y + 1 <= area.bottom(); y += 2) {
        for (int x = area.left() & ~1; x + 1 <= area.right(); x += 2) {
            const bool a = black(image, x, y);
            if (black(image, x + 1, y) != a || black(image, x, y + 1) != a ||
                black(image, x + 1, y + 1) != a) {
                ++mixed;
            }
        }
    }
    return mixed;
}

TEST_F(TrackGridAtScale2, TheImageHasTheScreensPixels) {
    ASSERT_EQ(grid->devicePixelRatioF(), 2.0);
    EXPECT_EQ(grid->size(), QSize(623, 150)); // laid out as on any screen
    EXPECT_EQ(grid->rowCount(), 8);
    EXPECT_EQ(grid->stepCount(), 32);
    EXPECT_EQ(image().size(), QSize(1212, 300));
    const QImage screen = grid->composeScreen();
    EXPECT_EQ(screen.size(), QSize(1212, 300));
    EXPECT_EQ(screen.devicePixelRatio(), 2.0);
}

TEST_F(TrackGridAtScale2, LinesAreOneDevicePixelThin) {
    grid->SetPattern(pattern);
    const QImage& img = image();
    // Across the empty boxes of steps 0 and 1 in row 0, through their middle: a one-pixel outline
    // on each side of a white inside 24 pixels wide, then the gap.
    const int y = 2 * (18 + 6);
    EXPECT_EQ(rowRuns(img, y, 2 * 150 - 1, 2 * 150 + 2 * 28),
              "." + std::string("#") + std::string(24, '.') + "#" + ".." + "#" +
                  std::string(24, '.') + "#" + "..");
    // Down through the frame's top edge and the header at x = 20: one black pixel.
    std::string column;
    for (int dy = 0; dy < 6; ++dy) {
        column += black(img, 40, dy) ? '#' : '.';
    }
    EXPECT_EQ(column, ".#....");
    // The label boxes' outlines, down through row 0 in the Port column, left of its text.
    std::string label;
    for (int dy = 2 * 17 - 1; dy < 2 * 17 + 2 * 16; ++dy) {
        label += black(img, 2 * 27, dy) ? '#' : '.';
    }
    EXPECT_EQ(label.substr(0, 3), ".#.") << label;              // the top of row 0's box
    EXPECT_EQ(label.substr(label.size() - 4), ".#..") << label; // its bottom, then the next row's
}

TEST_F(TrackGridAtScale2, TextAndCrossesAreDrawnAtTheScreensResolution) {
    fillVariedPattern(state, pattern);
    showScene(grid, state, pattern, kGridScenes[0]);
    const QImage& img = image();
    // The column heads, the label texts and the velocity crosses: none of it doubled.
    EXPECT_GT(mixedBlocks(img, QRect(2 * 25, 2 * 2, 2 * 125, 2 * 15)), 20) << "column heads";
    EXPECT_GT(mixedBlocks(img, QRect(2 * 5, 2 * 18, 2 * 145, 2 * 13)), 20) << "label texts";
    EXPECT_GT(mixedBlocks(img, QRect(2 * 150, 2 * 18, 2 * 13 * 14, 2 * 13)), 20) << "crosses";
    // The text is as big as the screen makes it: "Port" stands twice as high as on an ordinary
    // screen, where its glyphs cover 7 pixel rows.
    int top = -1;
    int bottom = -1;
    for (int dy = 0; dy < 2 * 17; ++dy) {
        for (int dx = 2 * 26; dx < 2 * 49; ++dx) {
            if (black(img, dx, dy) && dy > 2) { // below the frame's top line
                top = top < 0 ? dy : top;
                bottom = dy;
            }
        }
    }
    EXPECT_GE(bottom - top + 1, 12) << top << ".." << bottom;
    // Every pixel is still black or white.
    for (int yy = 0; yy < img.height(); ++yy) {
        for (int xx = 0; xx < img.width(); ++xx) {
            const int g = qGray(img.pixel(xx, yy));
            ASSERT_TRUE(g == 0 || g == 255) << xx << "," << yy;
        }
    }
    EXPECT_TRUE(grid->composeScreen().save(picturePath(QStringLiteral("track-grid-scale2"))));
}

TEST_F(TrackGridAtScale2, ThePaintedWidgetShowsTheSharpImage) {
    fillVariedPattern(state, pattern);
    panel->show();
    showScene(grid, state, pattern, kGridScenes[1]);
    const QImage painted = grid->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(painted.size(), QSize(1246, 300));
    QImage composed = grid->composeScreen().convertToFormat(QImage::Format_RGB32);
    composed.setDevicePixelRatio(painted.devicePixelRatio());
    EXPECT_TRUE(painted.copy(0, 0, 1212, 300) == composed.copy(0, 0, 1212, 300));
}

// The step lamps above the grid are drawn the same way.
TEST(StepLampsAtScale2, ThinOutlinesAndTheLitLampInside) {
    QWidget panel;
    panel.resize(640, 60);
    auto* lamps = new CStepIndicator(CStepIndicator::creationRect(10), &panel);
    ASSERT_EQ(lamps->image().size(), QSize(940, 34));
    lamps->ShowStep(3);
    const QImage screen = lamps->composeScreen();
    EXPECT_EQ(screen.devicePixelRatio(), 2.0);
    // Across lamp 3 through its middle: a one-pixel outline, then the lit inside, 20 pixels of
    // red, within the other half of the outline's layout pixel.
    std::string across;
    for (int x = 2 * (10 + 14 * 3) - 1; x <= 2 * (22 + 14 * 3); ++x) {
        const QRgb c = screen.pixel(x, 2 * 8) & 0xFFFFFF;
        across += c == 0xFF0000 ? 'r' : c == 0 ? '#' : '.';
    }
    EXPECT_EQ(across, ".#." + std::string(20, 'r') + ".#.");
    panel.show();
    const QImage painted = lamps->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(painted == screen.convertToFormat(QImage::Format_RGB32));
}

// The main window at three sizes on the double-resolution screen.
TEST(WindowAtScale2, TheGridGrowsAndStaysSharp) {
    PanelWorld world;
    auto frame = std::make_unique<QMainWindow>();
    frame->menuBar()->addMenu(QStringLiteral("&File"));
    auto* view = new CZelbView(world.services(), frame.get());
    frame->setCentralWidget(view);
    ASSERT_TRUE(view->Create());
    view->OnInitialUpdate();
    frame->show();
    QApplication::processEvents();
    struct Case {
        QSize frame;
        int rows;
        const char* picture;
    } cases[] = {
        {{637, 440}, 8, "window-scale2-637x440"},
        {{637, 600}, 18, "window-scale2-637x600"},
        {{637, 360}, 3, "window-scale2-637x360"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        frame->resize(c.frame);
        QApplication::processEvents();
        CTrackGrid* grid = view->trackGrid();
        EXPECT_EQ(grid->rowCount(), c.rows);
        EXPECT_TRUE(view->rect().contains(grid->geometry()));
        EXPECT_EQ(grid->image().size(), 2 * grid->size() - QSize(2 * 17, 0));
        // The bottom of the frame: the inner and outer shadow lines and the edge, one device
        // pixel each, below the last row.
        const QImage& img = grid->image();
        std::string foot;
        for (int dy = img.height() - 8; dy < img.height(); ++dy) {
            foot += black(img, 40, dy) ? '#' : '.';
        }
        EXPECT_EQ(foot, "...#.#.#") << foot;
        const QPixmap shot = frame->grab();
        EXPECT_EQ(shot.size(), 2 * c.frame);
        EXPECT_TRUE(shot.save(picturePath(QString::fromLatin1(c.picture))));
    }
}

} // namespace
} // namespace kw

int main(int argc, char** argv) {
    setenv("QT_SCALE_FACTOR", "2", 1);
    if (!std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
