/*
 * Checks when setting a value from the program counts as a click, and how buildDialog turns a
 * template into placed child widgets that can be found again by id.
 */
#include "widgets/DialogBuilder.h"
#include "widgets/ThreeDControls.h"

#include <QSignalSpy>
#include <QWidget>
#include <gtest/gtest.h>

namespace kw {
namespace {

TEST(ThreeDControls, SettingANewNonZeroValueClicksAndZeroDoesNot) {
    QWidget parent;
    Check3D check("Record", &parent);
    QSignalSpy checkClicks(&check, &Check3D::clicked3D);
    check.setValue(1);
    check.setValue(1); // not a new value
    check.setValue(0);
    EXPECT_EQ(checkClicks.count(), 1);
    EXPECT_EQ(check.value(), 0);

    Option3D pattern("Pattern ", &parent);
    Option3D song("Song", &parent);
    QSignalSpy patternClicks(&pattern, &Option3D::clicked3D);
    QSignalSpy songClicks(&song, &Option3D::clicked3D);
    pattern.setValue(1);
    song.setValue(1);
    // Switching on the other option reset this one to 0 without a click, so its spy still counts
    // one at the end.
    EXPECT_EQ(pattern.value(), 0) << "options of one group exclude each other";
    song.setValue(0);
    EXPECT_EQ(song.value(), 0);
    EXPECT_EQ(patternClicks.count(), 1);
    EXPECT_EQ(songClicks.count(), 1);
}

TEST(DialogTemplate, ControlsArePlacedInDialogUnitsAndFoundById) {
    static constexpr ControlTemplate kControls[] = {
        {150, ControlKind::Edit, "", 140, 25, 20, 12},
        {104, ControlKind::PushButton, "Start", 68, 10, 30, 30},
        {144, ControlKind::DropDownList, "", 12, 80, 96, 55},
    };
    const DialogTemplate t{102, "", 373, 231, kControls};
    QWidget form;
    buildDialog(t, &form);
    EXPECT_EQ(form.size(), QSize(560, 375));
    QWidget* bpm = findControl(&form, 150);
    ASSERT_NE(bpm, nullptr);
    // These numbers follow 1.5 pixels across and 1.625 down per unit: x 140 gives 210, y 25 gives
    // 40.625 and so 41. The height is 19 because the lower edge, 37 units, falls at 60.
    EXPECT_EQ(bpm->geometry(), QRect(210, 41, 30, 19));
    EXPECT_EQ(controlIdOf(bpm), 150);
    EXPECT_EQ(findControl(&form, 144)->height(), 20) << "a closed drop-down list is one line tall";
    EXPECT_EQ(findControl(&form, 999), nullptr);
}

} // namespace
} // namespace kw
