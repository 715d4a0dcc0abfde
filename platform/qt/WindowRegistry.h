// Window handles and posted messages on the toolkit.
//
// A window that takes posted messages registers here and gets a 16-bit handle; post() may be
// called from any thread and delivers a PostedMessageEvent to the window, in order, on the GUI
// thread. A window that goes away simply stops receiving: messages still queued for it are dropped.
#pragma once

#include "platform/WindowMessages.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <array>
#include <mutex>

namespace kw {

class PostedMessageEvent final : public QEvent {
public:
    static QEvent::Type eventType();
    PostedMessageEvent(std::uint32_t message, std::uint32_t wParam, std::int32_t lParam);
    ~PostedMessageEvent() override;
    std::uint32_t message() const { return m_message; }
    std::uint32_t wParam() const { return m_wParam; }
    std::int32_t lParam() const { return m_lParam; }

private:
    std::uint32_t m_message;
    std::uint32_t m_wParam;
    std::int32_t m_lParam;
};

class WindowRegistry final : public MessagePoster {
public:
    WindowRegistry();
    ~WindowRegistry() override;
    // GUI thread. Returns 0 when every handle is taken.
    WindowHandle add(QObject* window);
    void remove(WindowHandle handle);
    QObject* window(WindowHandle handle) const;
    WindowHandle handleOf(const QObject* window) const;

    // Any thread.
    bool post(WindowHandle window, std::uint32_t message, std::uint32_t wParam,
              std::int32_t lParam) override;

private:
    static constexpr int kMaxWindows = 256;
    mutable std::mutex m_mutex;
    std::array<QPointer<QObject>, kMaxWindows> m_windows;
};

} // namespace kw
