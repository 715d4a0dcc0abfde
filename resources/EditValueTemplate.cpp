#include "resources/Templates.h"

namespace kw {

namespace {

constexpr ControlTemplate kControls[] = {
    {228, ControlKind::Edit, "", 12, 10, 68, 12},
    {1, ControlKind::DefaultButton, "OK", 8, 30, 32, 14},
    {2, ControlKind::PushButton, "Cancel", 48, 30, 32, 14},
};

constexpr DialogTemplate kTemplate{114, "Edit Value", 92, 53, kControls};

} // namespace

const DialogTemplate& editValueTemplate() {
    return kTemplate;
}

} // namespace kw
