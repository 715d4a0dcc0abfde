// At the creation size and on a screen of ordinary resolution the grid draws exactly what it drew
// before it learnt to grow and to draw at a screen's own resolution: the pictures in reference/
// were taken then, and every pixel must still agree.
#include "GridFixture.h"
#include "GridScenes.h"

#include <QDir>

namespace kw {
namespace {

using TrackGridReference = GridFixture;

QImage reference(const QString& name) {
    return QImage(QStringLiteral(KW_REFERENCE_DIR "/%1.png").arg(name));
}

// Where two pictures differ, for the failure message.
QString firstDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) {
        return QStringLiteral("sizes %1x%2 and %3x%4")
            .arg(a.width())
            .arg(a.height())
            .arg(b.width())
            .arg(b.height());
    }
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                return QStringLiteral("first at %1,%2").arg(x).arg(y);
            }
        }
    }
    return QStringLiteral("none");
}

void expectSame(const QImage& drawn, const QString& name, QImage::Format format) {
    const QImage expected = reference(name).convertToFormat(format);
    ASSERT_FALSE(expected.isNull()) << name.toStdString();
    const QImage actual = drawn.convertToFormat(format);
    if (actual != expected) {
        const QString folder = QStringLiteral(KW_PICTURE_DIR);
        QDir().mkpath(folder);
        actual.save(folder + "/reference-mismatch-" + name + ".png");
    }
    EXPECT_TRUE(actual == expected)
        << name.toStdString() << ": " << firstDifference(actual, expected).toStdString();
}

TEST_F(TrackGridReference, EveryPixelAsBeforeAtTheCreationSize) {
    fillVariedPattern(state, pattern);
    panel->show();
    ASSERT_EQ(grid->devicePixelRatioF(), 1.0);
    for (const GridScene& scene : kGridScenes) {
        showScene(grid, state, pattern, scene);
        const QString name = QString::fromLatin1(scene.name);
        expectSame(grid->image(), name + "-image", QImage::Format_Grayscale8);
        expectSame(grid->composeScreen(), name, QImage::Format_RGB32);
        // What the widget paints is the composed screen, beside the scroll bar.
        const QImage painted = grid->grab().toImage().copy(0, 0, 606, 150);
        expectSame(painted, name, QImage::Format_RGB32);
    }
    expectSame(grid->cellStrip().copy(0, 0, 606, 16), QStringLiteral("cell-strip"),
               QImage::Format_Grayscale8);
}

} // namespace
} // namespace kw
