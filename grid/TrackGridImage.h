// The track grid's picture: an off-screen black-and-white image of the labels and steps of the
// rows in view, under a header that numbers the beats of the pattern's timing preset, and the
// overlays painting lays over it (cursor, focus, last step, step-entry position) by exclusive-or,
// so that moving them never redraws the image.
//
// The image is laid out in the pixels of the grid's geometry and drawn at the resolution of the
// screen it shows on (`scale` device pixels to a layout pixel), so that on a high-resolution screen
// its lines stay thin and its text sharp; at scale 1 the two kinds of pixel are the same.
//
// Drawing reads the records and the grid's view; it never changes either. Window thread only.
// The draw functions expect the sequencer lock to be held; composing the screen takes it itself
// unless the calling thread holds it already.
#pragma once

#include "widgets/BitImage.h"

#include <QFont>
#include <QImage>
#include <QRect>
#include <QSize>
#include <functional>

namespace kw {

class SequencerLock;
struct Pattern;
struct SequencerState;

// What the grid shows: the records and where the view and the cursor stand. The grid's input keeps
// it; the picture reads it.
struct GridView {
    SequencerState* state = nullptr;
    Pattern* pattern = nullptr;
    int scrollPosition = 0;
    int cursorRow = 0;
    int cursorColumn = 1;
    bool focus = false;
    bool nameMode = false;
};

class TrackGridImage {
public:
    // `invalidate` is told of every area of the image a drawing changes, in layout pixels.
    TrackGridImage(QSize size, qreal scale, const GridView& view, SequencerLock& lock,
                   std::function<void(const QRect&)> invalidate);

    // A new size or screen resolution: the image starts blank, and the next drawEverything
    // draws it whole, cell strip and frame included.
    void resize(QSize size, qreal scale);

    // The size in layout pixels.
    int width() const { return m_width; }
    int height() const { return m_height; }
    qreal scale() const { return m_image.scale(); }
    // The steps and rows that fit the image, never more than the data has.
    int stepCount() const { return m_stepCount; }
    int rowCount() const { return m_rowCount; }
    const QImage& image() const { return m_image.image(); }
    const QImage& cellStrip() const { return m_strip.image(); }

    // Lock held for all of these. The first call of drawEverything also builds the cell strip
    // and the frame.
    void drawEverything();
    void drawHeader();
    void drawLabels(int track, int row);
    void drawSteps(int track, int row);
    void drawAllRows();

    // The screen as painting shows it, for one area of the image (in layout pixels): the image
    // with every overlay, at the device resolution, with the scale as its device pixel ratio.
    QImage composeScreen(const QRect& area) const;
    // A row of the view, as far as the cursor overlay reaches.
    QRect rowRect(int row) const;

    // The font the cells are drawn in (a fixed face and pixel size, so that drawing is the same
    // on every machine).
    static QFont cellFont();

private:
    struct Overlay {
        int lastStep = -1;
        int stepCursor = -1;
        bool hasPattern = false;
    };
    Overlay overlaySnapshot() const;
    static int stepsFitting(int width);
    static int rowsFitting(int height);
    void buildCellStrip();
    void drawFrame();
    QString labelText(int column, int track) const;

    const GridView& m_view;
    SequencerLock& m_lock;
    std::function<void(const QRect&)> m_invalidate;
    int m_width;
    int m_height;
    int m_stepCount;
    int m_rowCount;
    bool m_stripPending = true;
    BitImage m_image;
    BitImage m_strip;
    QFont m_font;
};

} // namespace kw
