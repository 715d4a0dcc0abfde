/*
 * Runs the value dialog through its real modal loop, in number mode and in text mode. Because
 * runModal blocks, each test first queues its steps with whenShown; they type and click inside the
 * loop, and the results are checked once runModal returns. Steps that leave the dialog open end in
 * a cancel by the driver, so a Cancel result can also mean that OK was refused. The number parser
 * is tested directly as well, without a dialog.
 */
#include "dialogs/EditValueDlg.h"

#include "DialogDriver.h"
#include "resources/ResourceIds.h"
#include "resources/Templates.h"
#include "widgets/DialogBuilder.h"

#include <QLineEdit>
#include <QPushButton>

namespace kw {
namespace {

QLineEdit* editOf(QWidget* dialog) {
    return findControlAs<QLineEdit>(dialog, ctl::ValueEdit);
}

TEST(EditValueDlg, IsBuiltFromItsTemplateWithOkAsTheDefault) {
    CEditValueDlg dialog;
    const DialogTemplate& t = editValueTemplate();
    EXPECT_EQ(dialog.windowTitle(), "Edit Value");
    EXPECT_EQ(dialog.size(), dialogUnitsToPixels(0, 0, t.cx, t.cy).size());
    ASSERT_NE(editOf(&dialog), nullptr);
    // Controls 1 and 2 are the OK and Cancel buttons, as their texts confirm below.
    auto* ok = findControlAs<QPushButton>(&dialog, 1);
    auto* cancel = findControlAs<QPushButton>(&dialog, 2);
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(cancel->text(), "Cancel");
}

// OK stores the parsed number, held to the 16-bit range, even when it then refuses to close. With
// bounds 1 to 999, "70000" leaves 32767 in the value and the dialog open.
TEST(EditValueDlg, NumberModeAcceptsOnlyNumbersWithinTheBounds) {
    struct Case {
        const char* typed;
        bool closes;
        int value; // `value` after OK, also when refused
    } cases[] = {
        {"999", true, 999},
        {"1", true, 1},
        {" 12 ", true, 12}, // blanks around the number
        {"+7", true, 7},    // one plus sign
        {"abc", false, 0},  // not a number reads as 0, below the bounds
        {"-5", false, -5},
        {"0", false, 0},
        {"1000", false, 1000},
        {"", false, 0},
        {"12abc", false, 0},     // trailing letters make it no number
        {"70000", false, 32767}, // would wrap round to 4464 in 16 bits
        {"99999999999999", false, 32767},
        {"-99999999999999", false, -32768},
    };
    for (const Case& c : cases) {
        CEditValueDlg dialog;
        dialog.numberMode = 1;
        // No row expects 5, so a value that OK failed to write cannot pass.
        dialog.value = 5;
        dialog.minValue = 1;
        dialog.maxValue = 999;
        bool stayedOpen = false;
        QString selected;
        whenShown([&](QDialog* d) {
            typeInto(editOf(d), QString::fromLatin1(c.typed));
            buttonNamed(d, "OK")->click();
            // Visibility and selection are read inside the steps, because the driver cancels a
            // dialog still open as soon as they return.
            stayedOpen = d->isVisible();
            selected = editOf(d)->selectedText();
        });
        const int result = dialog.runModal();
        EXPECT_EQ(result, c.closes ? kIdOk : kIdCancel) << c.typed;
        EXPECT_EQ(stayedOpen, !c.closes) << c.typed;
        EXPECT_EQ(dialog.value, c.value) << c.typed;
        if (!c.closes) {
            // A refused entry is selected, so typing replaces it; no message.
            EXPECT_EQ(selected, QString::fromLatin1(c.typed)) << c.typed;
        }
    }
}

// 500 is above the maximum, so the first OK leaves the dialog open and the same steps can go on.
// The second entry is the lower bound itself, which is accepted.
TEST(EditValueDlg, NumberModeShowsTheValueAndAcceptsAfterACorrection) {
    CEditValueDlg dialog;
    dialog.numberMode = 1;
    dialog.value = -42;
    dialog.minValue = -100;
    dialog.maxValue = 100;
    QString shown;
    whenShown([&](QDialog* d) {
        shown = editOf(d)->text();
        typeInto(editOf(d), "500");
        buttonNamed(d, "OK")->click();
        typeInto(editOf(d), "-100");
        buttonNamed(d, "OK")->click();
    });
    EXPECT_EQ(dialog.runModal(), kIdOk);
    EXPECT_EQ(shown, "-42");
    EXPECT_EQ(dialog.value, -100);
}

TEST(EditValueDlg, EnterPressesOk) {
    CEditValueDlg dialog;
    dialog.numberMode = 1;
    dialog.value = 120;
    dialog.minValue = 1;
    dialog.maxValue = 250;
    // Nothing is typed, so 120 must make the trip from value to edit field and back. If Enter did
    // nothing, the driver's cancel would turn the result into kIdCancel.
    whenShown([](QDialog* d) { QTest::keyClick(editOf(d), Qt::Key_Return); });
    EXPECT_EQ(dialog.runModal(), kIdOk);
    EXPECT_EQ(dialog.value, 120);
}

TEST(EditValueDlg, TextModeLimitsTypingAndReturnsTheText) {
    CEditValueDlg dialog;
    dialog.numberMode = 0;
    dialog.textLimit = 25;
    dialog.text = "Kick";
    QString shown;
    whenShown([&](QDialog* d) {
        shown = editOf(d)->text();
        // All 26 letters are typed against a limit of 25, so the z is dropped and the text is
        // still accepted.
        typeInto(editOf(d), "abcdefghijklmnopqrstuvwxyz");
        buttonNamed(d, "OK")->click();
    });
    EXPECT_EQ(dialog.runModal(), kIdOk);
    EXPECT_EQ(shown, "Kick");
    EXPECT_EQ(dialog.text, "abcdefghijklmnopqrstuvwxy");
}

TEST(EditValueDlg, TextModeCancelKeepsTheText) {
    CEditValueDlg dialog;
    dialog.numberMode = 0;
    dialog.textLimit = 25;
    dialog.text = "Kick";
    whenShown([&](QDialog* d) {
        typeInto(editOf(d), "Snare");
        buttonNamed(d, "Cancel")->click();
    });
    EXPECT_EQ(dialog.runModal(), kIdCancel);
    // The edit field held "Snare" when Cancel was pressed; the member changes only through OK.
    EXPECT_EQ(dialog.text, "Kick");
}

TEST(EditValueDlg, TextModeKeepsAtMost79Characters) {
    CEditValueDlg dialog;
    dialog.numberMode = 0;
    dialog.textLimit = 0; // no limit of the caller's
    whenShown([&](QDialog* d) {
        // Set in one call instead of typed, so the cap of 79 has to hold for text that does not
        // come from the keyboard too.
        editOf(d)->setText(QString(100, u'x'));
        buttonNamed(d, "OK")->click();
    });
    EXPECT_EQ(dialog.runModal(), kIdOk);
    EXPECT_EQ(dialog.text, QString(79, u'x'));
}

TEST(EditValueDlg, ModesSwitchBetweenUses) {
    // One dialog object serves both modes; a text limit of one use must not cut the next number.
    CEditValueDlg dialog;
    dialog.numberMode = 0;
    dialog.textLimit = 2;
    // This first use only puts the limit of 2 in force, so its result is not looked at.
    whenShown([](QDialog* d) { buttonNamed(d, "OK")->click(); });
    dialog.runModal();
    dialog.numberMode = 1;
    dialog.value = 1;
    dialog.minValue = 1;
    dialog.maxValue = 999;
    whenShown([](QDialog* d) {
        typeInto(editOf(d), "999");
        buttonNamed(d, "OK")->click();
    });
    EXPECT_EQ(dialog.runModal(), kIdOk);
    // This is the check that catches a leftover limit: "999" cut to "99" would still lie within
    // the bounds and close with OK.
    EXPECT_EQ(dialog.value, 999);
}

// Blanks at the ends and a single sign are allowed; anything else that is not a digit makes the
// whole text 0, with no partial number kept. Overflow stops at the same magnitude on both sides,
// so "-2147483648" gives -2147483647, one short of the type's minimum.
TEST(EditValueDlg, ParseNumber) {
    struct Case {
        const char* text;
        std::int32_t value;
    } cases[] = {{"0", 0},
                 {"-0", 0},
                 {"123", 123},
                 {"  -45", -45},
                 {"+8 ", 8},
                 {"", 0},
                 {"-", 0},
                 {"+-1", 0},
                 {"1 2", 0},
                 {"0x10", 0},
                 {"1.5", 0},
                 {"2147483647", 2147483647},
                 {"2147483648", 2147483647},
                 {"-2147483648", -2147483647}};
    for (const Case& c : cases) {
        EXPECT_EQ(CEditValueDlg::parseNumber(QString::fromLatin1(c.text)), c.value) << c.text;
    }
}

} // namespace
} // namespace kw
