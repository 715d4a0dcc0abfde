// Which keys are held down, in the virtual-key codes the sequencer's editing rules use. The window
// side feeds it from the toolkit's key events; the editing operations read it (a click with a
// keypad digit held sets that velocity, Ctrl held extends a note).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace kw {

namespace vk {
constexpr int Back = 0x08;
constexpr int Tab = 0x09;
constexpr int Return = 0x0D;
constexpr int Shift = 0x10;
constexpr int Control = 0x11;
constexpr int Menu = 0x12;
constexpr int Pause = 0x13;
constexpr int Escape = 0x1B;
constexpr int Space = 0x20;
constexpr int Prior = 0x21;
constexpr int Next = 0x22;
constexpr int End = 0x23;
constexpr int Home = 0x24;
constexpr int Left = 0x25;
constexpr int Up = 0x26;
constexpr int Right = 0x27;
constexpr int Down = 0x28;
constexpr int Insert = 0x2D;
constexpr int Delete = 0x2E;
constexpr int Key0 = 0x30; // '0'..'9' are 0x30..0x39, 'A'..'Z' are 0x41..0x5A
constexpr int KeyA = 0x41;
constexpr int Numpad0 = 0x60; // keypad 0..9 are 0x60..0x69
constexpr int Multiply = 0x6A;
constexpr int Add = 0x6B;
constexpr int Subtract = 0x6D;
constexpr int Decimal = 0x6E;
constexpr int Divide = 0x6F;
constexpr int F1 = 0x70; // F1..F12 are 0x70..0x7B
constexpr int F2 = 0x71;
constexpr int F4 = 0x73;
constexpr int F9 = 0x78;
constexpr int F10 = 0x79;
constexpr int F12 = 0x7B;
constexpr int OemPlus = 0xBB;  // the main keyboard's '=' and '+' key
constexpr int Comma = 0xBC;    // ','
constexpr int OemMinus = 0xBD; // the main keyboard's '-' and '_' key
constexpr int Slash = 0xBF;    // '/'
constexpr int Backslash = 0xDC;
} // namespace vk

// Any thread may read; the window thread writes.
class KeyState {
public:
    bool isDown(int virtualKey) const {
        return virtualKey >= 0 && virtualKey < kKeys &&
               m_down[static_cast<std::size_t>(virtualKey)].load(std::memory_order_relaxed);
    }
    void setDown(int virtualKey, bool down) {
        if (virtualKey >= 0 && virtualKey < kKeys) {
            m_down[static_cast<std::size_t>(virtualKey)].store(down, std::memory_order_relaxed);
        }
    }
    void releaseAll() {
        for (auto& k : m_down) {
            k.store(false, std::memory_order_relaxed);
        }
    }

private:
    static constexpr int kKeys = 256;
    std::array<std::atomic<bool>, kKeys> m_down{};
};

} // namespace kw
