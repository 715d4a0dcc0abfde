// Window handles and posted messages: how the engine and the key routing talk to the main panel.
// A window has a 16-bit handle (the `notifyWindow` kept in the sequencer state); posting from any
// thread delivers the message later, in order, on the window thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace kw {

using WindowHandle = std::uint16_t;

namespace wm {
constexpr std::uint32_t Char = 0x0102;
constexpr std::uint32_t KeyDown = 0x0100;
constexpr std::uint32_t Timer = 0x0113;
constexpr std::uint32_t VScroll = 0x0115;
constexpr std::uint32_t User = 0x0400;
constexpr std::uint32_t ForwardedKey = User + 50;      // 0x0432: virtual-key code in wParam
constexpr std::uint32_t ValueEntry = User + 51;        // 0x0433: control id in wParam
constexpr std::uint32_t MidiEvents = User + 100;       // 0x0464: entries wait in the event ring
constexpr std::uint32_t ControllerChange = User + 101; // 0x0465: data bytes in wParam
constexpr std::uint32_t ControllerNote = User + 102;   // 0x0466: data bytes in wParam
constexpr std::uint32_t TransportSync = User + 103;    // 0x0467: what changed in wParam
constexpr std::uint32_t LinkTempo = User + 110;        // 0x046E: the session's BPM x 1000
constexpr std::uint32_t LinkPlaying = User + 111;      // 0x046F: 1 the session plays, 0 stopped
} // namespace wm

struct PostedMessage {
    WindowHandle window;
    std::uint32_t message;
    std::uint32_t wParam;
    std::int32_t lParam;
    bool operator==(const PostedMessage&) const = default;
};

// Any thread: queues the message and returns at once. Returns false for an unknown window.
class MessagePoster {
public:
    virtual ~MessagePoster() = default;
    virtual bool post(WindowHandle window, std::uint32_t message, std::uint32_t wParam,
                      std::int32_t lParam) = 0;
};

// Keeps what is posted, for tests and for the headless player, which has no windows.
class RecordingPoster final : public MessagePoster {
public:
    bool post(WindowHandle window, std::uint32_t message, std::uint32_t wParam,
              std::int32_t lParam) override {
        std::lock_guard lock(m_mutex);
        m_posted.push_back({window, message, wParam, lParam});
        return true;
    }
    std::vector<PostedMessage> take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_posted, {});
    }
    std::size_t count() const {
        std::lock_guard lock(m_mutex);
        return m_posted.size();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<PostedMessage> m_posted;
};

} // namespace kw
