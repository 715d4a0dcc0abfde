// Where the track grid's cells lie in its image, and the names of its label columns. Drawing and
// the mouse read the same numbers, so that a click always lands in the cell it was drawn in.
#pragma once

#include <QRect>

namespace kw {

// The label columns, numbered as the cursor and the keys count them. The cursor moves over Port
// to Solo; the track number is never edited.
namespace col {
enum Column : int {
    Track = 0,
    Port = 1,
    Channel = 2,
    Note = 3,
    Kind = 4, // note or controller ("N", "C")
    Group = 5,
    Mute = 6,
    Solo = 7,
};
constexpr int kCount = 8;
constexpr Column kFirstEdit = Port;
constexpr Column kLastEdit = Solo;
// In name mode the track's name covers Port to Note.
constexpr Column kLastName = Note;
} // namespace col

namespace gridlayout {

// Label columns: left edges and right edges, by column. Kind, Group and Mute overlap their right
// neighbours by one pixel, so a click on pixel 127 or 137 belongs to two columns.
constexpr int kColumnLeft[col::kCount] = {5, 25, 50, 70, 100, 112, 126, 136};
constexpr int kColumnRight[col::kCount] = {25, 50, 70, 100, 112, 127, 137, 147};

constexpr int kStepLeft = 150; // x of step 0's cell
constexpr int kStepPitch = 14; // a 13-pixel cell and a one-pixel gap
constexpr int kCellSize = 13;
constexpr int kRowPitch = 16;
constexpr int kRowTop = 17;      // the label template of row 0
constexpr int kCellTop = 18;     // the step cells and label texts of row 0
constexpr int kLabelRight = 149; // the label area spans x 3 to 149

// Rectangles are given as left, top, right, bottom with right and bottom excluded.
constexpr QRect ltrb(int left, int top, int right, int bottom) {
    return QRect(left, top, right - left, bottom - top);
}

// The header band over the step cells, where the step-entry frame is drawn.
constexpr QRect kStepHeader = ltrb(kStepLeft, 2, 610, 18);

constexpr int stepX(int step) {
    return kStepLeft + kStepPitch * step;
}
constexpr int rowTop(int row) {
    return kRowTop + kRowPitch * row;
}
constexpr int cellTop(int row) {
    return kCellTop + kRowPitch * row;
}

} // namespace gridlayout
} // namespace kw
