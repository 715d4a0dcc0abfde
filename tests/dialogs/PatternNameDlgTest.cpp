/*
 * Drives the pattern name dialog through its modal run and checks patternName, the field that
 * carries the text in both directions. The tests that run it put a preset in the field, register a
 * handler with whenShown and then call runModal; the handler types and presses buttons while the
 * dialog is up, and the results are checked once runModal returns. Messages go to a recorder, so a
 * refusal can be compared as text. The limit under test is 39 characters, judged when OK is
 * pressed and not while typing.
 */
#include "dialogs/PatternNameDlg.h"

#include "DialogDriver.h"
#include "dialogs/EditValueDlg.h"
#include "platform/qt/MessageBox.h"
#include "resources/ResourceIds.h"
#include "resources/Templates.h"
#include "support/RecordingMessageBoxService.h"
#include "widgets/DialogBuilder.h"

#include <QLabel>
#include <QLineEdit>

namespace kw {
namespace {

QLineEdit* editOf(QWidget* dialog) {
    return findControlAs<QLineEdit>(dialog, ctl::PatternNameEdit);
}

struct PatternNameDlgTest : ::testing::Test {
    // The dialog is given this recorder, so it is declared first: members are built in this order
    // and destroyed in reverse.
    RecordingMessageBoxService messages;
    CPatternNameDlg dialog{messages};
};

TEST_F(PatternNameDlgTest, IsBuiltFromItsTemplateWithOkAsTheDefault) {
    const DialogTemplate& t = patternNameTemplate();
    EXPECT_EQ(dialog.windowTitle(), "Edit Pattern");
    EXPECT_EQ(dialog.size(), dialogUnitsToPixels(0, 0, t.cx, t.cy).size());
    ASSERT_NE(editOf(&dialog), nullptr);
    EXPECT_EQ(findControlAs<QPushButton>(&dialog, 1)->text(), "OK");
    EXPECT_TRUE(findControlAs<QPushButton>(&dialog, 1)->isDefault());
    EXPECT_EQ(findControlAs<QPushButton>(&dialog, 2)->text(), "Cancel");
    bool label = false;
    for (auto* l : dialog.findChildren<QLabel*>()) {
        label = label || l->text() == "Pattern Name";
    }
    EXPECT_TRUE(label);
    EXPECT_TRUE(dialog.patternName.isEmpty());
}

TEST_F(PatternNameDlgTest, PresetIsSelectedAndOkReturnsIt) {
    dialog.patternName = "New Pattern";
    QString selected;
    bool focused = false;
    whenShown([&](QDialog* d) {
        // Selection and focus are read before OK is pressed, because they describe the dialog
        // while it is open.
        selected = editOf(d)->selectedText();
        focused = d->focusWidget() == editOf(d);
        buttonNamed(d, "OK")->click();
    });
    EXPECT_EQ(dialog.runModal(), kIdOk);
    EXPECT_EQ(selected, "New Pattern");
    EXPECT_TRUE(focused);
    EXPECT_EQ(dialog.patternName, "New Pattern");
    EXPECT_TRUE(messages.texts().isEmpty());
}

TEST_F(PatternNameDlgTest, NameLengths) {
    struct Case {
        int length;
        bool accepted;
    } cases[] = {{0, true}, {1, true}, {39, true}, {40, false}, {60, false}};
    for (const Case& c : cases) {
        messages.clear();
        dialog.patternName = "Preset";
        const QString name(c.length, u'n');
        bool stayedOpen = false;
        QString selected;
        int typedLength = 0;
        whenShown([&](QDialog* d) {
            // The preset has to go first, or the typed text would be added to it. With length 0 no
            // key is sent, so OK is pressed on an empty field and accepts it.
            editOf(d)->selectAll();
            editOf(d)->del();
            QTest::keyClicks(editOf(d), name);
            typedLength = int(editOf(d)->text().size());
            buttonNamed(d, "OK")->click();
            stayedOpen = d->isVisible();
            selected = editOf(d)->selectedText();
        });
        const int result = dialog.runModal();
        // The edit itself never stops the typing.
        EXPECT_EQ(typedLength, c.length);
        // 39 characters end in kIdOk. 40 are refused, and as the handler presses nothing more,
        // that run is expected to end as a cancel.
        EXPECT_EQ(result, c.accepted ? kIdOk : kIdCancel) << c.length;
        EXPECT_EQ(stayedOpen, !c.accepted) << c.length;
        if (c.accepted) {
            EXPECT_EQ(dialog.patternName, name) << c.length;
            EXPECT_TRUE(messages.texts().isEmpty()) << c.length;
        } else {
            EXPECT_EQ(messages.texts(), QStringList{"Please enter no more than 39 characters."})
                << c.length;
            EXPECT_EQ(selected, name) << c.length;
            EXPECT_EQ(dialog.patternName, "Preset") << c.length; // cancelled afterwards
        }
    }
}

TEST_F(PatternNameDlgTest, CancelKeepsThePreset) {
    dialog.patternName = "Groove A";
    whenShown([](QDialog* d) {
        typeInto(editOf(d), "Groove B");
        buttonNamed(d, "Cancel")->click();
    });
    EXPECT_EQ(dialog.runModal(), kIdCancel);
    EXPECT_EQ(dialog.patternName, "Groove A");
}

// 45 characters are refused with one message and the dialog stays up; the five of "Verse" then
// pass in the same run. A second message would mean the shorter text was refused as well.
TEST_F(PatternNameDlgTest, ShortenedAfterTheMessageIsAccepted) {
    dialog.patternName = "x";
    whenShown([](QDialog* d) {
        typeInto(editOf(d), QString(45, u'a'));
        buttonNamed(d, "OK")->click();
        typeInto(editOf(d), "Verse");
        buttonNamed(d, "OK")->click();
    });
    EXPECT_EQ(dialog.runModal(), kIdOk);
    EXPECT_EQ(dialog.patternName, "Verse");
    EXPECT_EQ(messages.texts().size(), 1);
}

} // namespace
} // namespace kw
