/*
 * Describes the track copy dialog as constant data, a table of controls wrapped in a template that
 * one accessor hands out; labels and group boxes carry -1 for an id, while the fields, choices and
 * buttons carry their own from ctl.
 */
#include "resources/ResourceIds.h"
#include "resources/Templates.h"

namespace kw {

namespace {

// The source on the left, the destination on the right, each in its group; the buttons below.
constexpr ControlTemplate kControls[] = {
    {-1, ControlKind::GroupBox, "From Track", 8, 5, 116, 90},
    {-1, ControlKind::Static, "Pattern:", 12, 25, 28, 8},
    {ctl::CopySourcePattern, ControlKind::DropDownList, "", 40, 20, 76, 65},
    {-1, ControlKind::Static, "Track:", 12, 45, 24, 8},
    {ctl::CopySourceTrack, ControlKind::DropDownList, "", 40, 40, 68, 85},
    {-1, ControlKind::Static, "Triggers:", 12, 65, 30, 8},
    {ctl::CopyFirstStep, ControlKind::Edit, "", 44, 60, 16, 12},
    {-1, ControlKind::Static, "to", 64, 65, 8, 8},
    {ctl::CopyLastStep, ControlKind::Edit, "", 76, 60, 16, 12},
    {ctl::CopyNoteData, ControlKind::Check3D, "Copy Note Data", 44, 80, 68, 10},
    {-1, ControlKind::GroupBox, "To Track", 132, 5, 116, 90},
    {-1, ControlKind::Static, "Pattern:", 136, 25, 28, 8},
    {ctl::CopyDestPattern, ControlKind::DropDownList, "", 164, 20, 76, 80},
    {-1, ControlKind::Static, "Track:", 136, 45, 28, 8},
    {ctl::CopyDestTrack, ControlKind::DropDownList, "", 164, 40, 68, 85},
    {-1, ControlKind::Static, "To Trigger:", 136, 65, 40, 8},
    {ctl::CopyToStep, ControlKind::Edit, "", 176, 65, 16, 12},
    {ctl::CopyWrap, ControlKind::Option3D, "Wrap", 200, 60, 44, 10},
    {ctl::CopyTruncate, ControlKind::Option3D, "Truncate", 200, 70, 44, 10},
    {ctl::Ok, ControlKind::DefaultButton, "COPY", 16, 105, 50, 14},
    {ctl::Cancel, ControlKind::PushButton, "Cancel", 76, 105, 50, 14},
    {ctl::CopyHelp, ControlKind::PushButton, "&Help", 196, 105, 50, 14},
};

// The size has to enclose every row of kControls: the right-hand group ends at 132 + 116 = 248 of
// 255 across, and the buttons at 105 + 14 = 119 of 128 down, so moving or widening a control
// beyond that means enlarging these too.
constexpr DialogTemplate kTemplate{116, "Track Copy", 255, 128, kControls};

} // namespace

// Callers get a reference to a compile-time constant with static storage, so it stays valid for
// the whole run, can be used even while other files' globals are being initialised, and is never
// theirs to free.
const DialogTemplate& trackCopyTemplate() {
    return kTemplate;
}

} // namespace kw
