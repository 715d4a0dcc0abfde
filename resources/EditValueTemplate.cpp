/*
 * Lays out a dialog with a single edit field as constant data, OK and Cancel side by side below
 * it.
 */
#include "resources/ResourceIds.h"
#include "resources/Templates.h"

namespace kw {

namespace {

constexpr ControlTemplate kControls[] = {
    {ctl::ValueEdit, ControlKind::Edit, "", 12, 10, 68, 12},
    {ctl::Ok, ControlKind::DefaultButton, "OK", 8, 30, 32, 14},
    {ctl::Cancel, ControlKind::PushButton, "Cancel", 48, 30, 32, 14},
};

// 92 by 53 units come to 138 by 86.125 pixels.
constexpr DialogTemplate kTemplate{114, "Edit Value", 92, 53, kControls};

} // namespace

const DialogTemplate& editValueTemplate() {
    return kTemplate;
}

} // namespace kw
