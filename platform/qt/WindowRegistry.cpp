#include "platform/qt/WindowRegistry.h"

#include <QCoreApplication>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define KW_TSAN_RELEASE(p) __tsan_release(p)
#define KW_TSAN_ACQUIRE(p) __tsan_acquire(p)
#else
#define KW_TSAN_RELEASE(p) ((void)(p))
#define KW_TSAN_ACQUIRE(p) ((void)(p))
#endif

namespace kw {

QEvent::Type PostedMessageEvent::eventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

PostedMessageEvent::PostedMessageEvent(std::uint32_t message, std::uint32_t wParam,
                                       std::int32_t lParam)
    : QEvent(eventType()), m_message(message), m_wParam(wParam), m_lParam(lParam) {
    // The toolkit's queue is not instrumented; mark the hand-over from the posting thread so
    // that the thread checker sees the event's fields as published.
    KW_TSAN_RELEASE(this);
}

PostedMessageEvent::~PostedMessageEvent() {
    KW_TSAN_ACQUIRE(this);
}

WindowRegistry::WindowRegistry() = default;
WindowRegistry::~WindowRegistry() = default;

WindowHandle WindowRegistry::add(QObject* window) {
    std::lock_guard lock(m_mutex);
    // Handle 0 means "no window"; handles start at 1.
    for (int i = 1; i < kMaxWindows; ++i) {
        if (m_windows[static_cast<std::size_t>(i)].isNull()) {
            m_windows[static_cast<std::size_t>(i)] = window;
            return static_cast<WindowHandle>(i);
        }
    }
    return 0;
}

void WindowRegistry::remove(WindowHandle handle) {
    std::lock_guard lock(m_mutex);
    if (handle > 0 && handle < kMaxWindows) {
        m_windows[handle].clear();
    }
}

QObject* WindowRegistry::window(WindowHandle handle) const {
    std::lock_guard lock(m_mutex);
    return handle > 0 && handle < kMaxWindows ? m_windows[handle].data() : nullptr;
}

WindowHandle WindowRegistry::handleOf(const QObject* window) const {
    std::lock_guard lock(m_mutex);
    for (int i = 1; i < kMaxWindows; ++i) {
        if (window && m_windows[static_cast<std::size_t>(i)].data() == window) {
            return static_cast<WindowHandle>(i);
        }
    }
    return 0;
}

bool WindowRegistry::post(WindowHandle handle, std::uint32_t message, std::uint32_t wParam,
                          std::int32_t lParam) {
    std::lock_guard lock(m_mutex);
    if (handle == 0 || handle >= kMaxWindows) {
        return false;
    }
    QObject* target = m_windows[handle].data();
    if (!target) {
        return false;
    }
    // postEvent is safe from any thread and keeps the order of events for one receiver; the
    // registry lock keeps the window from being removed while the event is queued.
    QCoreApplication::postEvent(target, new PostedMessageEvent(message, wParam, lParam));
    return true;
}

} // namespace kw
