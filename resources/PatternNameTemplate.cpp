/*
 * Lays out a dialog for one name as constant data, with the labelled field on the left and the
 * buttons stacked on the right.
 */
#include "resources/ResourceIds.h"
#include "resources/Templates.h"

namespace kw {

namespace {

constexpr ControlTemplate kControls[] = {
    {ctl::Ok, ControlKind::DefaultButton, "OK", 129, 6, 50, 14},
    {ctl::Cancel, ControlKind::PushButton, "Cancel", 129, 23, 50, 14},
    {ctl::PatternNameEdit, ControlKind::Edit, "", 5, 20, 115, 13},
    {-1, ControlKind::Static, "Pattern Name", 5, 10, 70, 7},
};

// The buttons end at 129 + 50 = 179, six units short of the width.
constexpr DialogTemplate kTemplate{151, "Edit Pattern", 185, 58, kControls};

} // namespace

const DialogTemplate& patternNameTemplate() {
    return kTemplate;
}

} // namespace kw
