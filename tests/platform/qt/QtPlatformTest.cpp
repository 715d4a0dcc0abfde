#include "platform/qt/DialogTemplate.h"
#include "platform/qt/KeyMapping.h"
#include "platform/qt/ThreeDControls.h"
#include "platform/qt/WindowRegistry.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QWidget>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace kw {
namespace {

class Receiver final : public QObject {
public:
    std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
    bool event(QEvent* e) override {
        if (e->type() == PostedMessageEvent::eventType()) {
            auto* m = static_cast<PostedMessageEvent*>(e);
            got.emplace_back(m->message(), m->wParam());
            return true;
        }
        return QObject::event(e);
    }
};

TEST(WindowRegistry, MessagesPostedFromAnyThreadArriveInOrderOnTheGuiThread) {
    WindowRegistry registry;
    Receiver receiver;
    const WindowHandle h = registry.add(&receiver);
    ASSERT_NE(h, 0);
    EXPECT_EQ(registry.handleOf(&receiver), h);
    std::thread poster([&] {
        for (std::uint32_t i = 0; i < 100; ++i) {
            registry.post(h, wm::Timer, i, 0);
        }
    });
    poster.join();
    EXPECT_TRUE(receiver.got.empty()) << "posting never delivers at once";
    QCoreApplication::sendPostedEvents(&receiver);
    ASSERT_EQ(receiver.got.size(), 100u);
    for (std::uint32_t i = 0; i < 100; ++i) {
        EXPECT_EQ(receiver.got[i], std::make_pair(wm::Timer, i));
    }
    registry.remove(h);
    EXPECT_FALSE(registry.post(h, wm::Timer, 0, 0));
    EXPECT_FALSE(registry.post(0, wm::Timer, 0, 0));
}

TEST(KeyMapping, ToolkitKeysBecomeVirtualKeyCodes) {
    struct Case {
        int qtKey;
        Qt::KeyboardModifiers modifiers;
        int expected;
    };
    const Case cases[] = {
        {Qt::Key_5, Qt::NoModifier, '5'},
        {Qt::Key_5, Qt::KeypadModifier, vk::Numpad0 + 5}, // keypad digits are their own keys
        {Qt::Key_Plus, Qt::KeypadModifier, vk::Add},
        {Qt::Key_Minus, Qt::KeypadModifier, vk::Subtract},
        {Qt::Key_Q, Qt::ShiftModifier, 'Q'},
        {Qt::Key_F12, Qt::NoModifier, vk::F12},
        {Qt::Key_Pause, Qt::NoModifier, vk::Pause},
        {Qt::Key_Comma, Qt::NoModifier, vk::Comma},
        {Qt::Key_Slash, Qt::NoModifier, vk::Slash},
        {Qt::Key_Backslash, Qt::NoModifier, vk::Backslash},
        {Qt::Key_Left, Qt::NoModifier, vk::Left},
        {Qt::Key_Enter, Qt::KeypadModifier, vk::Return},
        {Qt::Key_Eacute, Qt::NoModifier, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(virtualKeyFromQt(c.qtKey, c.modifiers), c.expected) << std::hex << c.qtKey;
    }
}

TEST(KeyMapping, TrackerFollowsHeldKeysAndForgetsThemOnDeactivation) {
    KeyState keys;
    KeyStateTracker tracker(keys);
    QWidget w;
    qApp->installEventFilter(&tracker);
    QKeyEvent press3(QEvent::KeyPress, Qt::Key_3, Qt::KeypadModifier);
    QApplication::sendEvent(&w, &press3);
    EXPECT_TRUE(keys.isDown(vk::Numpad0 + 3));
    QKeyEvent pressCtrl(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
    QApplication::sendEvent(&w, &pressCtrl);
    EXPECT_TRUE(keys.isDown(vk::Control));
    QKeyEvent releaseCtrl(QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier);
    QApplication::sendEvent(&w, &releaseCtrl);
    EXPECT_FALSE(keys.isDown(vk::Control)) << "the release of Ctrl itself still carries Ctrl";
    QEvent deactivate(QEvent::ApplicationDeactivate);
    QApplication::sendEvent(qApp, &deactivate);
    EXPECT_FALSE(keys.isDown(vk::Numpad0 + 3));
    qApp->removeEventFilter(&tracker);
}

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
    EXPECT_EQ(bpm->geometry(), QRect(210, 41, 30, 19));
    EXPECT_EQ(controlIdOf(bpm), 150);
    EXPECT_EQ(findControl(&form, 144)->height(), 20) << "a closed drop-down list is one line tall";
    EXPECT_EQ(findControl(&form, 999), nullptr);
}

} // namespace
} // namespace kw
