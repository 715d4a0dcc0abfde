/*
 * Describes the device dialog as one constant table in three columns, which the accessor hands out
 * by reference. Control ids are unique within this table but not across templates: ClockOutList
 * and the main panel's LoopField are both 218, so a control has to be looked up within its own
 * dialog. Positions count from the dialog's corner, so a frame and the controls in it must be
 * moved together.
 */
#include "resources/ResourceIds.h"
#include "resources/Templates.h"

namespace kw {

namespace {

// The three lists side by side, each with its options group below it, the built-in synth's
// settings and the Link session's under them; the buttons along the foot, Forget Port first, for
// a line of a list that is not present.
constexpr ControlTemplate kControls[] = {
    {-1, ControlKind::Static, "Select midi devices for output:", 6, 6, 120, 8},
    {ctl::OutputList, ControlKind::MultiListBox, "", 6, 16, 120, 62},
    {-1, ControlKind::Static, "Select midi devices for input:", 134, 6, 120, 8},
    {ctl::InputList, ControlKind::MultiListBox, "", 134, 16, 120, 62},
    {ctl::FollowClock, ControlKind::Check3D, "Follow Ext. MIDI Clock", 12, 96, 108, 10},
    {ctl::ExtStartStop, ControlKind::Check3D, "Respond to Ext. Start / Stop", 12, 108, 108, 10},
    {ctl::ClockFrame, ControlKind::Frame3D, "Clock Options", 6, 84, 120, 40},
    {-1, ControlKind::Static, "Port:", 140, 97, 30, 8},
    {ctl::ControllerPort, ControlKind::Edit, "", 176, 95, 28, 12},
    {-1, ControlKind::Static, "Channel:", 140, 110, 30, 8},
    {ctl::ControllerChannel, ControlKind::Edit, "", 176, 108, 28, 12},
    {ctl::ControllerFrame, ControlKind::Frame3D, "MIDI Controller Setup", 134, 84, 120, 40},
    {-1, ControlKind::Static, "Send midi clock to:", 262, 6, 120, 8},
    {ctl::ClockOutList, ControlKind::MultiListBox, "", 262, 16, 120, 62},
    {ctl::ClockWhileStopped, ControlKind::Check3D, "Clock While Stopped", 268, 94, 108, 10},
    {-1, ControlKind::Static, "JACK transport:", 268, 108, 52, 8},
    {ctl::JackTransportList, ControlKind::DropDownList, "", 322, 106, 54, 40},
    {ctl::SyncFrame, ControlKind::Frame3D, "Sync Options", 262, 84, 120, 40},
    {ctl::SynthGeneralMidi, ControlKind::Check3D, "Plain General MIDI (drums on channel 10 only)",
     12, 142, 236, 10},
    {-1, ControlKind::Static, "Sound font:", 12, 157, 40, 8},
    {ctl::SynthSoundFont, ControlKind::Edit, "", 54, 155, 148, 12},
    {ctl::SynthBrowse, ControlKind::PushButton, "&Browse...", 206, 154, 42, 14},
    {ctl::SynthFrame, ControlKind::Frame3D, "Kettlewerk Synth", 6, 130, 248, 44},
    {ctl::ForgetPort, ControlKind::PushButton, "&Forget Port", 40, 180, 50, 14},
    {ctl::LinkJoin, ControlKind::Check3D, "Join Link Session", 268, 142, 108, 10},
    {ctl::LinkStartStop, ControlKind::Check3D, "Share Start / Stop", 268, 156, 108, 10},
    {ctl::LinkFrame, ControlKind::Frame3D, "Ableton Link", 262, 130, 120, 44},
    {ctl::Ok, ControlKind::DefaultButton, "OK", 104, 180, 50, 14},
    {ctl::Cancel, ControlKind::PushButton, "Cancel", 168, 180, 50, 14},
    {ctl::Help, ControlKind::PushButton, "&Help", 232, 180, 50, 14},
};

// Rows, columns and edges follow from the table: the lists end at 16 + 62 = 78 and the frames
// start at 84, the right column ends at 262 + 120 = 382 of 388, and the buttons end at 180 + 14 =
// 194 of 200. A taller row means shifting what lies below it and raising the height here.
constexpr DialogTemplate kTemplate{148, "Midi Device Selection", 388, 200, kControls};

} // namespace

// The reference stays valid for the whole run, since the template and the table its span points to
// are both static.
const DialogTemplate& midiSetupTemplate() {
    return kTemplate;
}

} // namespace kw
