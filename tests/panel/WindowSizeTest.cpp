// The main panel in a main window, as the program shows it, made taller and lower: the grid shows
// more or fewer of the 48 tracks, is never cut off, and the start-up size shows eight rows as it
// always did. Each size leaves a picture of the window in the build folder.
#include "grid/StepIndicator.h"
#include "grid/TrackGrid.h"
#include "resources/ResourceIds.h"
#include "sequencer/SequencerState.h"
#include "tests/panel/PanelFixture.h"
#include "widgets/DialogBuilder.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMainWindow>
#include <QMenuBar>
#include <QScrollBar>
#include <gtest/gtest.h>

namespace kw {
namespace {

using namespace kw::testing;

struct WindowSize : ::testing::Test {
    PanelWorld world;
    std::unique_ptr<QMainWindow> frame = std::make_unique<QMainWindow>();
    CZelbView* view = nullptr;

    void SetUp() override {
        // A menu bar as the program's, so that the panel is as high as there.
        frame->menuBar()->addMenu(QStringLiteral("&File"));
        view = new CZelbView(world.services(), frame.get());
        frame->setCentralWidget(view);
        ASSERT_TRUE(view->Create());
        view->OnInitialUpdate();
        frame->show();
        QApplication::processEvents();
    }
    void TearDown() override { frame.reset(); }

    CTrackGrid* grid() const { return view->trackGrid(); }
    QScrollBar* scrollBar() const { return grid()->findChild<QScrollBar*>(); }
    void resizeFrame(QSize size) {
        frame->resize(size);
        QApplication::processEvents();
    }
    void savePicture(const QString& name) {
        const QString folder = QStringLiteral(KW_PICTURE_DIR);
        ASSERT_TRUE(QDir().mkpath(folder));
        EXPECT_TRUE(frame->grab().save(folder + "/" + name + ".png"));
    }
};

TEST_F(WindowSize, TheGridGrowsAndShrinksWithTheWindow) {
    ASSERT_EQ(frame->size(), QSize(637, 440));
    struct Case {
        QSize frame;
        int rows;
        const char* picture;
    } cases[] = {
        {{637, 440}, 8, "window-637x440"},  // the start-up size, as it always was
        {{800, 600}, 18, "window-800x600"}, // ten rows more for 160 pixels more
        {{637, 360}, 3, "window-637x360"},  // 80 pixels less: five rows fewer
        {{637, 455}, 8, "window-637x455"},  // a row needs 16 pixels
        {{637, 456}, 9, "window-637x456"},  // ... and gets them
        {{1000, 1400}, 48, "window-tall"},  // every track, and not one more
        {{637, 440}, 8, "window-637x440-again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        resizeFrame(c.frame);
        ASSERT_EQ(frame->size(), c.frame);
        EXPECT_EQ(grid()->rowCount(), c.rows);
        EXPECT_EQ(grid()->height(), 22 + 16 * c.rows);
        EXPECT_EQ(grid()->image().height(), grid()->height());
        EXPECT_EQ(grid()->stepCount(), 32);
        // Nothing of the grid is cut off by the panel's edge.
        EXPECT_TRUE(view->rect().contains(grid()->geometry())) << c.picture;
        // The scroll bar reaches over all 48 tracks in steps of the rows shown.
        EXPECT_EQ(scrollBar()->maximum(), kTracksPerPattern - c.rows);
        EXPECT_EQ(scrollBar()->pageStep(), c.rows);
        EXPECT_EQ(scrollBar()->geometry().bottom(), grid()->height() - 1);
        // The frame's shadow lies along the bottom of the image, below the last row.
        const QImage& image = grid()->image();
        EXPECT_EQ(qGray(image.pixel(5, image.height() - 2)), 0);
        EXPECT_EQ(qGray(image.pixel(5, image.height() - 4)), 255);
        savePicture(QString::fromLatin1(c.picture));
    }
}

TEST_F(WindowSize, TheGridSitsWhereItAlwaysDidAtStartUp) {
    EXPECT_EQ(grid()->geometry(), CTrackGrid::creationRect(view->stripTop()));
    EXPECT_EQ(grid()->geometry(), QRect(5, view->stripTop() + 30, 623, 150));
    EXPECT_EQ(view->stepIndicator()->geometry(), CStepIndicator::creationRect(view->stripTop()));
}

TEST_F(WindowSize, ASmallWindowIsNeverCutOff) {
    resizeFrame(QSize(200, 100));
    // The window stops where the steps and one row of the grid still show whole.
    EXPECT_GE(frame->width(), 637);
    EXPECT_EQ(grid()->rowCount(), 1);
    EXPECT_TRUE(view->rect().contains(grid()->geometry()));
    EXPECT_GE(view->height(), grid()->geometry().bottom() + 1);
    savePicture(QStringLiteral("window-smallest"));
}

// Shrinking the window keeps the current track in view; growing it does not move the cursor
// off its track either.
TEST_F(WindowSize, TheCurrentTrackStaysInView) {
    resizeFrame(QSize(637, 600)); // 18 rows
    grid()->MoveCursor(15, 2);
    ASSERT_EQ(grid()->GetCurrentTrack(), 15);
    ASSERT_EQ(grid()->scrollPosition(), 0);
    ASSERT_EQ(grid()->cursorRow(), 15);

    resizeFrame(QSize(637, 440)); // 8 rows: the view scrolls as little as shows track 15
    EXPECT_EQ(grid()->GetCurrentTrack(), 15);
    EXPECT_EQ(grid()->scrollPosition(), 8);
    EXPECT_EQ(grid()->cursorRow(), 7);
    EXPECT_EQ(grid()->cursorColumn(), 2);

    grid()->MoveCursor(46, 2); // the cursor keeps its row 7: the view shows 39 .. 46
    ASSERT_EQ(grid()->scrollPosition(), 39);
    resizeFrame(QSize(637, 600)); // 18 rows: the view can only start at 30
    EXPECT_EQ(grid()->scrollPosition(), 30);
    EXPECT_EQ(grid()->GetCurrentTrack(), 46);
    EXPECT_EQ(grid()->cursorRow(), 16);
}

// Step entry goes on through a change of size; the rows shown are drawn for the new rows.
TEST_F(WindowSize, AResizeRedrawsEveryRowAndKeepsStepEntry) {
    Pattern* pattern = view->shownPattern();
    {
        SequencerGuard guard(world.lock);
        for (int t = 0; t < kTracksPerPattern; ++t) {
            pattern->tracks[t].steps[0] = 0x7F; // a full box in every track's first step
        }
        view->seqState()->stepCursor = 4;
    }
    resizeFrame(QSize(637, 600));
    EXPECT_EQ(view->seqState()->stepCursor, 4);
    const QImage& image = grid()->image();
    for (int row = 0; row < grid()->rowCount(); ++row) {
        // The middle of step 0's cell in every row, the new ones included.
        EXPECT_EQ(qGray(image.pixel(150 + 6, 18 + 16 * row + 6)), 0) << row;
    }
}

// The timing list's box is narrower than its longest names; the list opens wide enough to show
// each of them whole, and the box names the chosen one whole in its tool tip.
TEST_F(WindowSize, TheTimingListShowsWholeNames) {
    QComboBox* list = view->timingList();
    ASSERT_GE(list->count(), 10);
    const QFontMetrics metrics(list->view()->font());
    int widest = 0;
    for (int i = 0; i < list->count(); ++i) {
        widest = std::max(widest, metrics.horizontalAdvance(list->itemText(i)));
        EXPECT_EQ(list->itemData(i, Qt::ToolTipRole).toString(), list->itemText(i));
    }
    ASSERT_GT(widest, list->width()) << "no name is too long for the box";
    list->showPopup();
    QApplication::processEvents();
    const QRect shown = list->view()->viewport()->rect();
    EXPECT_GE(shown.width(), widest);
    for (int i = 0; i < list->count(); ++i) {
        const QRect item = list->view()->visualRect(list->model()->index(i, 0));
        EXPECT_TRUE(shown.contains(item.adjusted(0, 0, -1, 0).topLeft())) << i;
    }
    if (const QWidget* popup = list->view()->window(); popup != frame.get()) {
        EXPECT_GE(popup->width(), widest);
    }
    list->hidePopup();

    const int longest = list->findText(QStringLiteral("8/4 - 1/8th Note Triggers"));
    ASSERT_GE(longest, 0);
    list->setCurrentIndex(longest);
    EXPECT_EQ(list->toolTip(), QStringLiteral("8/4 - 1/8th Note Triggers"));
    // A bank opened or refreshed keeps the names whole too.
    view->RefreshAll();
    EXPECT_GE(list->view()->minimumWidth(), widest);
    EXPECT_EQ(list->toolTip(), list->currentText());
}

} // namespace
} // namespace kw
