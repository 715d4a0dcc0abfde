// Dialog templates as data: the program's forms and dialogs are laid out in dialog units, and
// one builder (widgets/DialogBuilder.h) turns them into widgets.
//
// A dialog unit is 1.5 pixels wide and 1.625 pixels high: the base units of the 8-point face at
// 96 dpi that the layouts were drawn in. Keeping them fixed makes controls placed in dialog units
// line up with the parts of the main panel that are placed in pixels (the step lamps and the track
// grid); the toolkit's high-DPI scaling then scales the whole window alike.
#pragma once

#include <span>

namespace kw {

enum class ControlKind {
    Static, // a label
    Edit,   // a one-line edit field
    PushButton,
    DefaultButton,
    DropDownList, // a combo box that only lists
    ListBox,
    MultiListBox, // a list with multiple selection
    Check3D,      // 3-D check box ("Value", "Enabled", clicked)
    Option3D,     // 3-D option button
    Panel3D,      // 3-D text panel
    Frame3D,      // 3-D frame with a caption
    GroupBox,
    Spin, // the up/down spin button
    Icon,
};

struct ControlTemplate {
    int id; // -1 for labels nobody refers to
    ControlKind kind;
    const char* text;
    int x, y, cx, cy; // dialog units
};

struct DialogTemplate {
    int id;
    const char* caption; // empty for child forms
    int cx, cy;          // dialog units
    std::span<const ControlTemplate> controls;
};

constexpr double kDialogUnitX = 1.5;
constexpr double kDialogUnitY = 1.625;

} // namespace kw
