/*
 * Draws the grid into an off-screen image and composes the picture that goes to the screen. resize
 * only replaces the images. drawEverything then builds a strip of ready-made cells, from which
 * drawLabels and drawSteps copy their outlines and velocity pictures, and draws frame, header and
 * rows. The cursor, pattern end and step-entry marks never enter the stored image: composeScreen
 * lays them on a copy, so moving them needs no redrawing. The header and row drawing methods
 * expect the sequencer lock to be held, while composeScreen takes it itself for a short snapshot.
 */
#include "grid/TrackGridImage.h"

#include "grid/GridLock.h"
#include "grid/TrackGridLayout.h"
#include "sequencer/Records.h"
#include "sequencer/SequencerLock.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

namespace kw {

using namespace gridlayout;

namespace {

// Indexed by label column, so the order must follow col::Column. The first entry is empty because
// drawHeader starts at col::Port.
constexpr const char* kColumnHead[col::kCount] = {"", "Port", "Ch", "Note", "Ty", "G", "M", "S"};

// The font's pixel size: the largest at which "Note", "Port", "Ty", the beat number "32" and
// the note names fit their cells with DejaVu Sans.
constexpr int kFontPixelSize = 9;

// The brushes are exclusive-or masks for invert, not the colours that appear: blue laid on white
// gives yellow, on black it gives blue. Only kStepEntryFrame is written as it stands.
const QRgb kFocusBrush = qRgb(0, 0, 255);
const QRgb kLightGreyBrush = qRgb(192, 192, 192);
const QRgb kDarkGreyBrush = qRgb(128, 128, 128);
const QRgb kWhiteBrush = qRgb(255, 255, 255);
const QRgb kStepEntryFrame = qRgb(255, 0, 0);

// Splits the number into pitch and octave, with octave -1 at the bottom: 60 gives 60 % 12 = 0 and
// 60 / 12 - 1 = 4, so "C4", and 0 gives "C-1". A negative note would index in front of the table.
QString noteName(int note) {
    static constexpr const char* kPitch[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                               "F#", "G",  "G#", "A",  "A#", "B"};
    return (QString::fromLatin1(kPitch[note % 12]) + QString::number(note / 12 - 1))
        .leftJustified(4, u' ');
}

// The pattern copy that exclusive-ors a brush onto the screen.
void invert(QImage& screen, const QRect& rect, QRgb brush) {
    // Clipping keeps scanLine inside the image. A rectangle wholly outside becomes empty and
    // neither loop runs.
    const QRect r = rect.intersected(screen.rect());
    const QRgb mask = brush & 0x00FFFFFF;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(screen.scanLine(y));
        for (int x = r.left(); x <= r.right(); ++x) {
            // Alpha stays opaque and only the colour bits flip, so laying the same brush on twice
            // restores the pixel and overlapping brushes give the same result in either order.
            line[x] = 0xFF000000 | ((line[x] ^ mask) & 0x00FFFFFF);
        }
    }
}

// Clips pixel by pixel instead of cutting the rectangle down first: a frame that lies partly
// outside the composed area then loses those edges, where a cut rectangle would show a false edge
// along the border.
void frame(QImage& screen, const QRect& rect, QRgb colour) {
    const auto put = [&](int x, int y) {
        if (screen.rect().contains(x, y)) {
            reinterpret_cast<QRgb*>(screen.scanLine(y))[x] = colour;
        }
    };
    for (int x = rect.left(); x <= rect.right(); ++x) {
        put(x, rect.top());
        put(x, rect.bottom());
    }
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        put(rect.left(), y);
        put(rect.right(), y);
    }
}

} // namespace

QFont TrackGridImage::cellFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(kFontPixelSize);
    font.setWeight(QFont::Normal);
    // Unsmoothed glyphs keep the image black and white; no fallback face may change the look.
    font.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::NoFontMerging));
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

TrackGridImage::TrackGridImage(QSize size, qreal scale, const GridView& view, SequencerLock& lock,
                               std::function<void(const QRect&)> invalidate)
    : m_view(view), m_lock(lock), m_invalidate(std::move(invalidate)), m_width(size.width()),
      m_height(size.height()), m_stepCount(stepsFitting(size.width())),
      m_rowCount(rowsFitting(size.height())), m_image(m_width, m_height, scale),
      m_strip(m_width, m_height, scale), m_font(cellFont()) {}

// The data always has 32 steps and 48 tracks; a smaller image shows fewer, never more.
int TrackGridImage::stepsFitting(int width) {
    const int steps = static_cast<int>(static_cast<unsigned>(width - 155) / kStepPitch);
    return std::clamp(steps, 0, kStepsPerTrack);
}

// At the start-up height of 150 the 132 pixels left hold eight rows. A height of 18 leaves room
// for none, and the clamp still gives one.
int TrackGridImage::rowsFitting(int height) {
    const int rows = static_cast<int>(static_cast<unsigned>(height - 18) / kRowPitch);
    return std::clamp(rows, 1, kTracksPerPattern);
}

// Both images are new and blank afterwards. drawEverything has to run before single rows are drawn
// again, because they copy from the strip that only it rebuilds.
void TrackGridImage::resize(QSize size, qreal scale) {
    m_width = size.width();
    m_height = size.height();
    m_stepCount = stepsFitting(m_width);
    m_rowCount = rowsFitting(m_height);
    m_image = BitImage(m_width, m_height, scale);
    m_strip = BitImage(m_width, m_height, scale);
    m_stripPending = true;
}

void TrackGridImage::drawEverything() {
    // The strip must exist before the rows copy from it. drawFrame clears the whole image, so it
    // runs only after a resize and ahead of everything else.
    if (m_stripPending) {
        buildCellStrip();
        drawFrame();
        m_stripPending = false;
    }
    // The header goes before the rows: its beat separators run down through the whole grid, and
    // drawSteps then clears the band of cells in each row.
    drawHeader();
    drawAllRows();
}

// The strip is one row high and uses the image's own column positions, so a label row can be
// copied to the same x. Step column 0 stays an empty cell, and columns 1 to 10 receive the
// velocity pictures that drawSteps selects by number.
void TrackGridImage::buildCellStrip() {
    m_strip.fill(QRect(0, 0, m_width - 6, 16), Ink::White);
    for (int j = 0; j < col::kCount; ++j) {
        m_strip.rectangle(ltrb(kColumnLeft[j], 0, kColumnRight[j], 15));
    }
    for (int i = 0; i < m_stepCount; ++i) {
        const int x = stepX(i);
        m_strip.rectangle(ltrb(x, 1, x + kCellSize, 14));
    }
    // Pictures 1 to 5 are diagonal crosses growing from the middle; 6 to 10 a cross from corner
    // to corner with a black square growing in the middle.
    for (int k = 1; k <= 5 && k + 5 < m_stepCount; ++k) {
        const int x0 = stepX(k);
        // The inset shrinks as k grows: picture 1 has a = 4 and a tiny cross from x0 + 5 to x0 +
        // 8, picture 5 has a = 0 and reaches from x0 + 1 to x0 + 12.
        const int a = 5 - k;
        m_strip.line({x0 + 1 + a, a + 2}, {x0 + 12 - a, 13 - a});
        m_strip.line({x0 + 1 + a, 12 - a}, {x0 + 12 - a, a + 1});

        const int x1 = stepX(k + 5);
        const int b = 10 - (k + 5);
        m_strip.line({x1, 1}, {x1 + 12, 13});
        m_strip.line({x1, 13}, {x1 + 12, 1});
        // The square's side is 11 - 2 * b: 3 pixels in picture 6, where b = 4, and 11 in picture
        // 10, where b = 0.
        m_strip.fill(QRect(x1 + 1 + b, b + 2, 11 - 2 * b, 11 - 2 * b), Ink::Black);
    }
}

void TrackGridImage::drawFrame() {
    const int w = m_width;
    const int h = m_height;
    m_image.fill(QRect(0, 0, w, h), Ink::White);
    // A one-pixel outline with cut corners and a two-pixel shadow along the bottom and right.
    m_image.line({1, h - 2}, {w - 2, h - 2});
    m_image.line({w - 2, h - 2}, {w - 2, 0});
    m_image.line({2, h - 3}, {w - 3, h - 3});
    m_image.line({w - 3, h - 3}, {w - 3, 1});
    m_image.line({1, 0}, {w - 1, 0});
    m_image.line({w - 1, 1}, {w - 1, h - 1});
    m_image.line({w - 2, h - 1}, {1, h - 1});
    m_image.line({0, h - 2}, {0, 1});
}

// Unlike drawLabels and drawSteps, this reports no rectangle through m_invalidate, so the caller
// must see to the repainting of the header and of the separators.
void TrackGridImage::drawHeader() {
    assert(m_lock.heldByThisThread());
    // The band is cleared from y = 2, where the texts begin: glyphs of this face reach the top
    // of their line, so a narrower new head must not leave the top of a wider old one behind.
    m_image.fill(QRect(4, 2, m_width - 8, 15), Ink::White);
    const TimingPreset* preset = nullptr;
    if (m_view.state && m_view.pattern) {
        const int index = m_view.pattern->timingPreset;
        // A preset number out of range counts as no preset: every step then shows a dash and every
        // separator is cleared.
        if (index >= 0 && index < kPresetCount) {
            preset = &m_view.state->presets[index];
        }
    }
    int beat = 0;
    for (int i = 0; i < m_stepCount; ++i) {
        const int x = stepX(i);
        const QRect cell = ltrb(x, 2, x + 12, 23);
        Ink pen = Ink::White;
        if (preset && preset->onBeat[i] != 0) {
            // Beats are counted, not steps: with onBeat set at steps 0, 4 and 8 the heads there
            // read 1, 2 and 3.
            ++beat;
            m_image.drawText(cell, QString::number(beat), m_font, TextAlign::Centre);
            pen = Ink::Black;
        } else {
            m_image.drawText(cell, QStringLiteral("-"), m_font, TextAlign::Centre);
        }
        // A separator in the gap before every beat; the other gaps are cleared, which erases
        // the separators of an earlier preset.
        if (i > 0) {
            m_image.line({x - 1, 5}, {x - 1, m_height - 5}, pen);
        }
    }
    const auto head = [&](int first, int last, const char* text) {
        m_image.drawText(ltrb(kColumnLeft[first], 2, kColumnRight[last], 17),
                         QString::fromLatin1(text), m_font, TextAlign::Centre);
    };
    if (m_view.nameMode) {
        head(col::Port, col::kLastName, "Track Name");
    } else {
        for (int j = col::Port; j <= col::kLastName; ++j) {
            head(j, j, kColumnHead[j]);
        }
    }
    for (int j = col::kLastName + 1; j < col::kCount; ++j) {
        head(j, j, kColumnHead[j]);
    }
}

// Reads the pattern and the track without checking them; drawLabels has done so before it calls.
QString TrackGridImage::labelText(int column, int track) const {
    const Track* t = &m_view.pattern->tracks[track];
    const std::uint32_t message = t->message;
    const bool controller = isControllerTrack(message);
    const int mute = m_view.state ? m_view.state->trackMute[track] : 0;
    switch (column) {
    case col::Track:
        return QStringLiteral("%1:").arg(track + 1);
    case col::Port:
        return QString::number(t->port);
    case col::Channel:
        // The low four bits of the status byte hold the channel from 0, shown from 1: status 0x93
        // gives 4.
        return QString::number((messageStatus(message) & 0x0F) + 1);
    case col::Note:
        return controller ? QString::number(messageData1(message))
                          : noteName(messageData1(message));
    case col::Kind:
        return controller ? QStringLiteral("C") : QStringLiteral("N");
    case col::Group:
        return t->group == 0 ? QStringLiteral("-") : QString::number(t->group);
    case col::Mute:
        return mute == 1   ? QStringLiteral("X")
               : mute == 2 ? QStringLiteral("s")
               : mute == 3 ? QStringLiteral("S")
                           : QStringLiteral(" ");
    // The solo column. While a solo is active, the tracks whose mute value is 0 carry the mark.
    default: {
        const bool soloActive = m_view.state && m_view.state->soloActive != 0;
        return soloActive && mute == 0 ? QStringLiteral("X") : QStringLiteral(" ");
    }
    }
}

// A row out of view, a missing pattern or a track out of range leaves the image as it was and
// invalidates nothing.
void TrackGridImage::drawLabels(int track, int row) {
    assert(m_lock.heldByThisThread());
    if (row < 0 || row >= m_rowCount || !m_view.pattern || track < 0 ||
        track >= kTracksPerPattern) {
        return;
    }
    const int top = rowTop(row);
    // Copying the blank label cells restores the outlines and wipes the old text in one go,
    // including a track name drawn across several columns.
    m_image.copyFrom(m_strip, QRect(3, 0, 147, 16), {3, top});
    const int textTop = cellTop(row);
    for (int j = 0; j < col::kCount; ++j) {
        if (m_view.nameMode && j == col::Port) {
            const Track* t = &m_view.pattern->tracks[track];
            m_image.fill(QRect(kColumnLeft[col::Port], textTop, 75, 13), Ink::White);
            // strnlen stops at the size of the field, so a name that fills it without a
            // terminating zero is not read past its end.
            const QString name =
                QString::fromLatin1(t->name, qsizetype(strnlen(t->name, kTrackNameSize)));
            m_image.drawText(
                ltrb(kColumnLeft[col::Port], textTop, kColumnRight[col::kLastName], textTop + 13),
                name, m_font, TextAlign::Left);
            // The name has used up these columns; the loop's own increment then goes on to the
            // first column after them.
            j = col::kLastName;
            continue;
        }
        m_image.drawText(ltrb(kColumnLeft[j], textTop, kColumnRight[j], textTop + 13),
                         labelText(j, track), m_font, TextAlign::Centre);
    }
    m_invalidate(ltrb(3, top, 148, top + 14));
}

// The band is cleared and invalidated before the pattern and track are checked, so a visible row
// without a track becomes blank instead of keeping old steps.
void TrackGridImage::drawSteps(int track, int row) {
    assert(m_lock.heldByThisThread());
    if (row < 0 || row >= m_rowCount) {
        return;
    }
    const int y = cellTop(row);
    m_image.fill(QRect(kStepLeft, y, m_width - 155, kCellSize), Ink::White);
    m_invalidate(ltrb(kLabelRight, rowTop(row), m_width - 5, rowTop(row) + 17));
    if (!m_view.pattern || track < 0 || track >= kTracksPerPattern) {
        return;
    }
    const Track* t = &m_view.pattern->tracks[track];
    const bool note = isNoteTrack(t->message);
    const auto picture = [](int k) { return QRect(stepX(k), 1, 13, 13); };
    // A row starts with no note held.
    bool ended = true;
    for (int i = 0; i < m_stepCount; ++i) {
        const int x = stepX(i);
        const std::uint8_t s = t->steps[i];
        const int v = s & kStepVelocityMask;
        if (v == 0) {
            m_image.copyFrom(m_strip, picture(0), {x, y});
        }
        if (note) {
            if (v != 0) {
                // Scales velocities 1 to 127 to pictures 1 to 10: 1 gives 0 + 1, 64 gives 5 + 1 =
                // 6, and 127 gives 9.92, cut to 9, + 1 = 10.
                const int level = static_cast<int>(v * 0.0078125 * 10.0) + 1;
                m_image.copyFrom(m_strip, picture(level), {x, y});
                // A trigger that carries the end bit itself lasts one step and gets no bars after
                // it.
                ended = (s & kStepEndBit) != 0;
            } else if (!ended) {
                // The hold bar of a note that sounds on from an earlier trigger.
                ended = (s & kStepEndBit) != 0;
                // The step with the end bit still gets its bar: a trigger at step 0 and an end bit
                // at step 3 give bars at 1, 2 and 3. Without an end bit they run on to the next
                // trigger or the last column shown.
                m_image.fill(QRect(x + 2, y + 5, 9, 3), Ink::Black);
            }
        } else if (v != 0) {
            // For tracks that hold no notes the value is a column rising from the cell's bottom,
            // rounded to whole pixels: 127 gives 12 and 64 gives 6.
            const int h = static_cast<int>(v * (1.0 / 127.0) * 12.0 + 0.5);
            m_image.fill(QRect(x + 1, y + 13 - h, 12, h), Ink::Black);
        }
    }
}

void TrackGridImage::drawAllRows() {
    for (int row = 0; row < m_rowCount; ++row) {
        drawLabels(m_view.scrollPosition + row, row);
        drawSteps(m_view.scrollPosition + row, row);
    }
}

// Copies the few shared values the overlays need, so the lock is released before any overlay is
// laid on. Without a state or a pattern the defaults of Overlay stand.
TrackGridImage::Overlay TrackGridImage::overlaySnapshot() const {
    GridLock guard(m_lock);
    Overlay o;
    o.hasPattern = m_view.pattern != nullptr;
    if (m_view.pattern) {
        o.lastStep = m_view.pattern->lastStep;
    }
    if (m_view.state) {
        o.stepCursor = m_view.state->stepCursor;
    }
    return o;
}

QImage TrackGridImage::composeScreen(const QRect& requested) const {
    const QRect area = requested.intersected(QRect(0, 0, m_width, m_height));
    const QRect deviceArea = m_image.toDevice(area);
    // A separate copy in 32-bit pixels: invert and frame address whole QRgb values, and the stored
    // image must stay free of overlays.
    QImage screen = m_image.image().copy(deviceArea).convertToFormat(QImage::Format_RGB32);
    screen.setDevicePixelRatio(m_image.scale());
    const QPoint origin = deviceArea.topLeft();
    // Overlays are laid out in layout pixels and laid on in device pixels.
    const auto at = [&](const QRect& r) { return m_image.toDevice(r).translated(-origin); };
    const Overlay o = overlaySnapshot();

    const int y = rowTop(m_view.cursorRow);
    const QRect cursorRow(kLabelRight, y, kStepPitch * m_stepCount + 2, 15);
    if (m_view.focus) {
        invert(screen, at(cursorRow), kFocusBrush);
        int first = m_view.cursorColumn;
        int last = m_view.cursorColumn;
        // In name mode the name fills all these columns, so the cursor marks them as one cell,
        // whichever of them it stands on.
        if (m_view.nameMode && m_view.cursorColumn <= col::kLastName) {
            first = col::Port;
            last = col::kLastName;
        }
        const int left = kColumnLeft[first] + 1;
        const QRect cell(left, y, kColumnRight[last] - kColumnLeft[first] - 2, 15);
        invert(screen, at(cell), kFocusBrush);
    } else {
        // Without focus only the step part of the row is marked, in grey, and no label cell is.
        invert(screen, at(cursorRow), kLightGreyBrush);
    }

    if (o.hasPattern) {
        const int p = o.lastStep;
        if (p < m_stepCount) {
            // Marks the pattern's last step in the header band. With p = 15 and 32 columns, the
            // shade after it covers the remaining 16.
            invert(screen, at(QRect(stepX(p), 3, 13, 13)), kWhiteBrush);
            if (p < m_stepCount - 1) {
                // Every step after the last one is shaded, as high as the area painted.
                const QRect shade(164 + kStepPitch * p, area.top(),
                                  kStepPitch * (m_stepCount - 1 - p), area.height());
                invert(screen, at(shade), kDarkGreyBrush);
            }
        }
        const int s = o.stepCursor;
        // A negative position means step entry is off, and one past the pattern's last step is not
        // shown.
        if (s >= 0 && o.lastStep >= s) {
            const int x = stepX(s);
            // Comes last because it overwrites pixels: a brush laid on afterwards would change the
            // red.
            frame(screen, at(ltrb(x, 3, x + 12, 16)), kStepEntryFrame);
        }
    }
    return screen;
}

// Covers labels and steps down to the same bottom edge as the rectangle drawSteps reports. The row
// is not checked against m_rowCount.
QRect TrackGridImage::rowRect(int row) const {
    return ltrb(5, rowTop(row), m_width - 5, rowTop(row) + 17);
}

} // namespace kw
