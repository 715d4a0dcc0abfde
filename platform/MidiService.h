// MIDI devices in the terms the sequencer uses: device ids (positions in the system's list),
// 16-bit handles for open devices (0 = none), 32-bit short messages (status in bits 0-7, data 1 in
// bits 8-15, data 2 in bits 16-23), input delivered to a function with user data.
//
// Any thread may call any member; a short internal lock keeps the handle table consistent, so the
// timer thread can send while the window thread opens and closes devices. A send on handle 0 or on
// a closed handle does nothing and reports BadHandle: a track whose port has no open device is
// simply silent.
#pragma once

#include "platform/Clock.h"
#include "platform/MidiBackend.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace kw {

enum class MidiResult { Ok = 0, BadDevice, BadHandle, SendFailed, NoHandles };

// Input thread: one short message with its arrival time on the service's clock.
using MidiInputCallback = void (*)(std::uint16_t handle, std::uint32_t message,
                                   std::uint64_t timestampMicros, void* userData);

// Sees every message that is sent successfully, with its time and handle; the --log option uses it.
using MidiSendObserver =
    std::function<void(std::uint64_t micros, std::uint16_t handle, std::span<const std::uint8_t>)>;

// An open device that the MIDI system took away (its JACK server stopped, or the program whose
// port it was connected to quit): the service has closed its port, and tells its owner once, with
// the device's name, so that the owner can show it. The handle stays the device's: it is silent
// until the device is back, when the service opens it again by its name under the same handle, so
// that whatever holds the handle (a bank's ports, its tracks) plays on it again unchanged.
struct MidiDeviceLoss {
    enum class Direction { Output, Input };
    Direction direction;
    std::uint16_t handle;
    std::string name;
};
// Called on the back end's thread, never under the service's locks, once for each batch: every
// device one event took away (a JACK server that stopped takes all of them at once).
using MidiDevicesLostObserver = std::function<void(const std::vector<MidiDeviceLoss>&)>;
// Told, once for each batch, which lost devices were opened again (same handles as before).
using MidiDevicesBackObserver = std::function<void(const std::vector<MidiDeviceLoss>&)>;

class MidiService {
public:
    MidiService(MidiBackend& backend, const Clock& clock);
    ~MidiService();
    MidiService(const MidiService&) = delete;
    MidiService& operator=(const MidiService&) = delete;

    std::string apiName() const { return m_backend.apiName(); }
    const Clock& clock() const { return m_clock; }

    int outDeviceCount();
    // The output device ids in list order: 0..outDeviceCount()-1 and any device a back end keeps
    // at an id of its own (the built-in synth).
    std::vector<int> outDeviceIds();
    std::string outDeviceName(int deviceId);
    int inDeviceCount();
    // The input device ids in list order.
    std::vector<int> inDeviceIds();
    std::string inDeviceName(int deviceId);
    // Takes a device that is not present off the lists (the back end keeps absent ports by
    // name); false when it is present or the back end keeps no absent ports.
    bool forgetOutDevice(int deviceId);
    bool forgetInDevice(int deviceId);

    // On failure `*error`, when given, is the back end's reason in words for the user, or "".
    MidiResult openOutput(int deviceId, std::uint16_t* handle, std::string* error = nullptr);
    void closeOutput(std::uint16_t handle);
    MidiResult sendShort(std::uint16_t handle, std::uint32_t message);
    // The same with the time the message is meant to sound, in nanoseconds on the service's clock
    // (the engine passes the ideal time of the tick). Back ends that can place messages in time
    // play it exactly then, after their fixed latency; the others send it now.
    MidiResult sendShortAt(std::uint16_t handle, std::uint32_t message,
                           std::uint64_t intendedNanos);
    // Silences everything the handle may have left sounding: a note-off for every note it saw
    // switched on, then All Notes Off on all sixteen channels.
    MidiResult resetOutput(std::uint16_t handle);

    MidiResult openInput(int deviceId, MidiInputCallback callback, void* userData,
                         std::uint16_t* handle);
    MidiResult startInput(std::uint16_t handle);
    MidiResult stopInput(std::uint16_t handle);
    void closeInput(std::uint16_t handle);

    void setSendObserver(MidiSendObserver observer);
    // Told once for each batch of open devices the back end lost, each device in one batch only.
    // Set it before devices can be lost.
    void setDevicesLostObserver(MidiDevicesLostObserver observer);
    // Closes every open device whose back end lost it and reports them to the observer in one
    // batch; returns how many were closed. The back end calls it when its system goes away.
    int closeLostDevices();
    // Told once for each batch of lost devices that were opened again.
    void setDevicesBackObserver(MidiDevicesBackObserver observer);
    // Opens every lost device again whose name the back end lists now, under its old handle (an
    // input that was started is started again), and tells the observer about them in one report;
    // returns how many were opened. The back end calls it when ports may have come back.
    int reopenLostDevices();
    // Devices lost and not opened again yet.
    int lostDeviceCount() const;
    // Sends that failed on an open handle since the service was made.
    std::uint64_t failedSends() const { return m_failedSends.load(std::memory_order_relaxed); }
    int openOutputCount() const;
    int openInputCount() const;

    // Number of bytes a short message occupies on the wire, from its status byte (0 for a
    // status that is not one, or for SysEx, which short messages never carry).
    static int shortMessageLength(std::uint8_t status);

private:
    // A slot is free when it has no port and is not lost; a lost slot keeps its handle, name and
    // (input) callback for the device's return.
    struct OutSlot {
        std::unique_ptr<MidiOutPort> port;
        std::bitset<16 * 128> soundingNotes;
        std::string name;
        bool lost = false;
    };
    struct InSlot {
        std::unique_ptr<MidiInPort> port;
        MidiInputCallback callback = nullptr;
        void* userData = nullptr;
        bool started = false;
        std::string name;
        bool lost = false;
        bool startedWhenLost = false;
    };
    static constexpr int kSlots = 64;

    MidiResult sendLocked(std::uint16_t handle, std::span<const std::uint8_t> bytes,
                          const std::uint64_t* intendedNanos = nullptr);
    MidiResult sendMessage(std::uint16_t handle, std::uint32_t message,
                           const std::uint64_t* intendedNanos);
    void deliver(std::uint16_t handle, std::span<const std::uint8_t> bytes, std::uint64_t micros);
    // With m_inMutex and m_mutex held: open the lost devices the MIDI system lists again by name,
    // adding each to `back` (and each input that was running to `restart`).
    void reopenLostOutputs(std::vector<MidiDeviceLoss>& back);
    void reopenLostInputs(std::vector<MidiDeviceLoss>& back, std::vector<std::uint16_t>& restart);

    MidiBackend& m_backend;
    const Clock& m_clock;
    mutable std::mutex m_mutex;
    // Input is delivered under its own lock so that a stop can wait for a running callback while
    // the output side stays free for the callback's own sends.
    mutable std::mutex m_inMutex;
    // Output handles are 1..kSlots, input handles kSlots+1..2*kSlots, so the two never collide.
    std::array<OutSlot, kSlots> m_out;
    std::array<InSlot, kSlots> m_in;
    MidiSendObserver m_observer;
    std::mutex m_lostMutex; // guards the two observers; never held with the other two
    MidiDevicesLostObserver m_lostObserver;
    MidiDevicesBackObserver m_backObserver;
    // One reopening at a time: the back end may call from two threads (its watcher, a listing).
    std::mutex m_reopenMutex;
    std::atomic<std::uint64_t> m_failedSends{0};
};

} // namespace kw
