/*
 * Checks the dialog templates first as plain tables, for controls that stick out of their dialog
 * or share an id, and then as the widgets buildDialog makes of them. Both tests walk kTemplates,
 * so a template is covered once it has a row there.
 */
#include "resources/Templates.h"

#include "widgets/DialogBuilder.h"

#include <QWidget>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace kw {
namespace {

struct NamedTemplate {
    const char* name;
    // Holds a function, so the template is fetched when a test runs and not while this table is
    // initialised.
    const DialogTemplate& (*get)();
};
const NamedTemplate kTemplates[] = {
    {"main panel", mainPanelTemplate},  {"About", aboutTemplate},
    {"MIDI set-up", midiSetupTemplate}, {"song editor", songEditTemplate},
    {"track copy", trackCopyTemplate},  {"pattern name", patternNameTemplate},
    {"value entry", editValueTemplate},
};

bool isDropDown(const ControlTemplate& c) {
    return c.kind == ControlKind::DropDownList;
}

TEST(Templates, EveryControlLiesInsideItsDialogAndEveryIdIsUsedOnce) {
    for (const NamedTemplate& named : kTemplates) {
        const DialogTemplate& t = named.get();
        std::set<int> ids;
        int defaults = 0;
        for (const ControlTemplate& c : t.controls) {
            const std::string where =
                std::string(named.name) + ": " + c.text + " (" + std::to_string(c.id) + ")";
            EXPECT_GE(c.x, 0) << where;
            EXPECT_GE(c.y, 0) << where;
            EXPECT_GT(c.cx, 0) << where;
            EXPECT_GT(c.cy, 0) << where;
            EXPECT_LE(c.x + c.cx, t.cx) << where;
            // A drop-down list's height is that of its open list, which may hang below.
            if (!isDropDown(c)) {
                EXPECT_LE(c.y + c.cy, t.cy) << where;
            }
            // The id -1 may repeat and is not looked up. Any other id has to be unique, since
            // findControl is given nothing else to go by.
            if (c.id != -1) {
                EXPECT_TRUE(ids.insert(c.id).second) << where << " is not the only one";
            }
            defaults += c.kind == ControlKind::DefaultButton ? 1 : 0;
        }
        EXPECT_LE(defaults, 1) << named.name;
    }
}

TEST(Templates, ABuiltDialogHasEveryControlWhereItsTemplatePutsIt) {
    for (const NamedTemplate& named : kTemplates) {
        const DialogTemplate& t = named.get();
        QWidget dialog;
        buildDialog(t, &dialog);
        EXPECT_EQ(dialog.size(), dialogUnitsToPixels(0, 0, t.cx, t.cy).size()) << named.name;
        for (const ControlTemplate& c : t.controls) {
            if (c.id == -1) {
                continue;
            }
            const std::string where = std::string(named.name) + ": " + std::to_string(c.id);
            QWidget* control = findControl(&dialog, c.id);
            // Stops the test at a missing control, because the lines below use the pointer.
            ASSERT_NE(control, nullptr) << where;
            // The expected place comes from the conversion function itself, so this ties
            // buildDialog to that function and does not fix the scale. The height of a drop-down
            // list is left out, since the closed control is shorter than its template says.
            const QRect placed = dialogUnitsToPixels(c.x, c.y, c.cx, c.cy);
            EXPECT_EQ(control->pos(), placed.topLeft()) << where;
            EXPECT_EQ(control->width(), placed.width()) << where;
            if (!isDropDown(c)) {
                EXPECT_EQ(control->height(), placed.height()) << where;
            }
        }
    }
}

} // namespace
} // namespace kw
