#include "resources/ResourceIds.h"
#include "resources/Templates.h"

namespace kw {

namespace {

// All patterns on the left, the song being edited beside them, the buttons down the right edge.
constexpr ControlTemplate kControls[] = {
    {-1, ControlKind::Static, "Patterns:", 4, 5, 48, 8},
    {ctl::SongPatterns, ControlKind::ListBox, "", 4, 15, 80, 145},
    {-1, ControlKind::Static, "Current Song", 88, 5, 56, 8},
    {ctl::SongEntries, ControlKind::MultiListBox, "", 88, 15, 76, 145},
    {ctl::SongAdd, ControlKind::PushButton, "Add", 168, 15, 42, 14},
    {ctl::SongInsert, ControlKind::PushButton, "Insert", 168, 35, 42, 14},
    {ctl::SongRemove, ControlKind::PushButton, "Remove", 168, 55, 42, 14},
    {ctl::Ok, ControlKind::DefaultButton, "OK", 168, 95, 40, 20},
    {ctl::Cancel, ControlKind::PushButton, "Cancel", 168, 120, 40, 20},
};

constexpr DialogTemplate kTemplate{152, "Song Edit", 215, 168, kControls};

} // namespace

const DialogTemplate& songEditTemplate() {
    return kTemplate;
}

} // namespace kw
