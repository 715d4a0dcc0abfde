/*
 * Checks the path from a posted message or a Qt key event to the state the program reads. Messages
 * go through a WindowRegistry handle into Qt's event queue and come out at the receiver when that
 * queue is processed. Keys go through virtualKeyFromQt, which maps a key with its modifiers to a
 * virtual key code, and through KeyStateTracker, an application-wide event filter that keeps a
 * KeyState up to date. The tracker tests send synthetic events to a widget that is not shown, so
 * they need a QApplication but no real keyboard input.
 */
#include "platform/qt/KeyMapping.h"
#include "platform/qt/WindowRegistry.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace kw {
namespace {

// Stands in for a window: it keeps the message number and first parameter of each posted message,
// in order of arrival.
class Receiver final : public QObject {
public:
    std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
    bool event(QEvent* e) override {
        // The cast below is valid only for this event type, so the type is checked first; other
        // events take QObject's normal route.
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
    // Joining first means that all 100 messages are queued and the other thread has ended before
    // the list is read, so the emptiness check cannot race with the posting.
    poster.join();
    EXPECT_TRUE(receiver.got.empty()) << "posting never delivers at once";
    // Delivers what is queued for this receiver on the calling thread, without running an event
    // loop.
    QCoreApplication::sendPostedEvents(&receiver);
    ASSERT_EQ(receiver.got.size(), 100u);
    for (std::uint32_t i = 0; i < 100; ++i) {
        EXPECT_EQ(receiver.got[i], std::make_pair(wm::Timer, i));
    }
    registry.remove(h);
    // A removed handle and the handle 0 both make post return false, so the caller learns that the
    // message went nowhere.
    EXPECT_FALSE(registry.post(h, wm::Timer, 0, 0));
    EXPECT_FALSE(registry.post(0, wm::Timer, 0, 0));
}

// The modifiers decide between keys that share a Qt code: Key_5 gives '5' alone but Numpad0 + 5
// with KeypadModifier. A key without a virtual code, such as Key_Eacute, gives 0.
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
        // The main keyboard's plus and minus key, with Shift or without, are not the keypad's.
        {Qt::Key_Equal, Qt::NoModifier, vk::OemPlus},
        {Qt::Key_Plus, Qt::ShiftModifier, vk::OemPlus},
        {Qt::Key_Minus, Qt::NoModifier, vk::OemMinus},
        {Qt::Key_Underscore, Qt::ShiftModifier, vk::OemMinus},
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

// The filter sits on the application, so it sees events sent to any object on this thread, here
// the widget and then the application itself.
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
    // The tracker has to go by the key released: the modifiers of this event still name Ctrl, and
    // trusting them would leave it held.
    QKeyEvent releaseCtrl(QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier);
    QApplication::sendEvent(&w, &releaseCtrl);
    EXPECT_FALSE(keys.isDown(vk::Control)) << "the release of Ctrl itself still carries Ctrl";
    // Keypad 3 is still down and gets no release event here, so only the deactivation can clear
    // it.
    QEvent deactivate(QEvent::ApplicationDeactivate);
    QApplication::sendEvent(qApp, &deactivate);
    EXPECT_FALSE(keys.isDown(vk::Numpad0 + 3));
    qApp->removeEventFilter(&tracker);
}

// Num Lock changes what a keypad key means between its press and its release: keypad 7 goes down
// as a digit and comes up as Home, or the other way round. The release still ends the key that went
// down, found by its physical key, so no digit stays "held" to set the velocity of every later
// click.
TEST(KeyMapping, KeyReleasedAfterNumLockChangedEndsTheKeyThatWentDown) {
    constexpr quint32 kKeypad7 = 79; // the X11 key code of keypad 7 / Home
    struct Case {
        const char* what;
        int pressKey;
        int releaseKey;
        int heldCode;
    };
    const Case cases[] = {
        {"pressed as keypad 7, released as Home", Qt::Key_7, Qt::Key_Home, vk::Numpad0 + 7},
        {"pressed as Home, released as keypad 7", Qt::Key_Home, Qt::Key_7, vk::Home},
    };
    for (const Case& c : cases) {
        KeyState keys;
        KeyStateTracker tracker(keys);
        QWidget w;
        qApp->installEventFilter(&tracker);
        // The first number after the modifiers is the native scan code. It is the same in press
        // and release while the Qt key differs, which is what lets the tracker pair them.
        QKeyEvent press(QEvent::KeyPress, c.pressKey, Qt::KeypadModifier, kKeypad7, 0, 0);
        QApplication::sendEvent(&w, &press);
        EXPECT_TRUE(keys.isDown(c.heldCode)) << c.what;
        QKeyEvent release(QEvent::KeyRelease, c.releaseKey, Qt::KeypadModifier, kKeypad7, 0, 0);
        QApplication::sendEvent(&w, &release);
        // Both meanings are checked in both cases: one is the key that went down, the other the
        // key the release names, and neither may be left held.
        EXPECT_FALSE(keys.isDown(vk::Numpad0 + 7)) << c.what;
        EXPECT_FALSE(keys.isDown(vk::Home)) << c.what;
        qApp->removeEventFilter(&tracker);
    }
    // Held through the change, the key repeats under its new meaning: only that one is held.
    KeyState keys;
    KeyStateTracker tracker(keys);
    QWidget w;
    qApp->installEventFilter(&tracker);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_7, Qt::KeypadModifier, kKeypad7, 0, 0);
    QApplication::sendEvent(&w, &press);
    // The last argument marks an auto-repeat. With the same scan code but a new Qt key, it must
    // replace Numpad0 + 7 with Home, not add Home beside it.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Home, Qt::KeypadModifier, kKeypad7, 0, 0, "", true);
    QApplication::sendEvent(&w, &repeat);
    EXPECT_FALSE(keys.isDown(vk::Numpad0 + 7));
    EXPECT_TRUE(keys.isDown(vk::Home));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Home, Qt::KeypadModifier, kKeypad7, 0, 0);
    QApplication::sendEvent(&w, &release);
    EXPECT_FALSE(keys.isDown(vk::Home));
    qApp->removeEventFilter(&tracker);
}

} // namespace
} // namespace kw
