/*
 * Lays out a small box as constant data: an icon, two lines of text and an OK button as the
 * default.
 */
#include "resources/ResourceIds.h"
#include "resources/Strings.h"
#include "resources/Templates.h"

namespace kw {

namespace {

constexpr ControlTemplate kControls[] = {
    {-1, ControlKind::Icon, "", 10, 10, 20, 20},
    {-1, ControlKind::Static, text::kAboutVersion, 40, 10, 120, 8},
    {-1, ControlKind::Static, text::kAboutYear, 40, 22, 120, 8},
    {ctl::Ok, ControlKind::DefaultButton, "OK", 130, 40, 40, 14},
};

// 180 by 62 units come to 270 by 100.75 pixels.
constexpr DialogTemplate kTemplate{100, text::kAboutCaption, 180, 62, kControls};

} // namespace

const DialogTemplate& aboutTemplate() {
    return kTemplate;
}

} // namespace kw
