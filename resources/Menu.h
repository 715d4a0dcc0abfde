// The main window's menu and accelerator table, as data. The frame builds its menu bar from
// these and translates key-downs through the accelerator table.
#pragma once

#include <span>

namespace kw {

struct MenuItemResource {
    int command; // 0 for a separator or a submenu
    const char* text;
    bool grayed = false; // as marked in the resource; a handler may enable it at run time
    std::span<const MenuItemResource> submenu = {}; // the entries of a submenu, else empty
};

struct MenuResource {
    const char* title;
    std::span<const MenuItemResource> items;
};

// Modifier keys an accelerator needs, all of them and no other.
enum AcceleratorModifier : int {
    kAccelNone = 0,
    kAccelShift = 1,
    kAccelCtrl = 2,
    kAccelAlt = 4,
};

struct AcceleratorResource {
    int virtualKey;
    int command;
    int modifiers = kAccelNone;
};

std::span<const MenuResource> mainMenu();
std::span<const AcceleratorResource> mainAccelerators();

// The document template's string: frame title, document name, document type name.
constexpr const char* kDocumentString = "KETTLEWERK\nZelb\nZelb Document";

} // namespace kw
