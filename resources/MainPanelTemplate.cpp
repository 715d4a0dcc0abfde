/*
 * Describes the main panel as one constant table of controls, which the accessor hands out by
 * reference. Positions count from the panel's own corner, not from the surrounding frame: the
 * "Pattern " option at 8, 15 lies inside the frame that starts at 4, 5. Moving a frame therefore
 * means moving each control in it as well.
 */
#include "resources/ResourceIds.h"
#include "resources/Templates.h"

namespace kw {

namespace {

// Template order is the tab order. The "Pattern" frame's bottom edge is the reference line for
// the step lamps and the track grid below the controls, which the panel places in pixels.
constexpr ControlTemplate kControls[] = {
    {ctl::PlayingName, ControlKind::Static, "", 12, 55, 80, 8},
    {ctl::AlwaysDisplay, ControlKind::Check3D, "Always Display Current", 12, 65, 88, 10},
    {ctl::PatternList, ControlKind::DropDownList, "", 12, 80, 96, 55},
    {-1, ControlKind::Static, "Chain-to: ", 116, 55, 36, 8},
    {ctl::ChainList, ControlKind::DropDownList, "", 116, 65, 96, 50},
    {-1, ControlKind::Static, "Loop:", 120, 84, 23, 8},
    {ctl::LoopNumber, ControlKind::Panel3D, "", 144, 80, 12, 14},
    {ctl::LoopField, ControlKind::Edit, "", 156, 80, 12, 14},
    {-1, ControlKind::Static, "Timing:", 220, 55, 56, 8},
    {ctl::TimingList, ControlKind::DropDownList, "", 220, 65, 84, 90},
    {ctl::SendMidiStart, ControlKind::Check3D, "Send Midi Start", 220, 80, 72, 10},
    {ctl::VelocityField, ControlKind::Edit, "", 316, 80, 20, 12},
    {ctl::PatternOption, ControlKind::Option3D, "Pattern ", 8, 15, 40, 10},
    {ctl::SongOption, ControlKind::Option3D, "Song", 8, 25, 40, 10},
    {ctl::PlayModeFrame, ControlKind::Frame3D, "Play Mode", 4, 5, 56, 35},
    {ctl::Start, ControlKind::PushButton, "Start", 68, 10, 30, 30},
    {ctl::Stop, ControlKind::PushButton, "Stop", 104, 10, 30, 30},
    {-1, ControlKind::Static, "BPM:", 140, 15, 17, 8},
    {ctl::BpmField, ControlKind::Edit, "", 140, 25, 20, 12},
    {ctl::BpmSpin, ControlKind::Spin, "", 160, 25, 8, 12},
    {ctl::Panic, ControlKind::PushButton, "PANIC", 268, 10, 36, 25},
    {-1, ControlKind::Static, "Default Velocity:", 316, 55, 36, 20},
    {ctl::RecordNotes, ControlKind::Check3D, "Record Notes (F9)", 176, 25, 80, 10},
    {ctl::PatternFrame, ControlKind::Frame3D, "Pattern", 4, 45, 108, 55},
    {ctl::ParametersFrame, ControlKind::Frame3D, "Pattern Parameters", 112, 45, 200, 55},
};

// The caption is empty because this is a child form. The lower frames end at 45 + 55 = 100 units,
// or 162.5 pixels; the remaining 131 of the 231 units have no entries in the table and leave room
// for the lamps and the grid.
constexpr DialogTemplate kTemplate{102, "", 373, 231, kControls};

} // namespace

const DialogTemplate& mainPanelTemplate() {
    return kTemplate;
}

} // namespace kw
