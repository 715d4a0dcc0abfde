/*
 * Puts numbered handles over a back end's ports, one table of slots for outputs and one for
 * inputs. Sends pass through sendLocked under m_mutex, which also records the sounding notes that
 * resetOutput later ends; input arrives in deliver, which packs the bytes into a word and calls
 * the client's callback with no lock held. When ports are lost, closeLostDevices empties their
 * slots but keeps them reserved, and reopenLostDevices fills them again by device name, so
 * callers' handles stay valid. Where both locks are needed, m_inMutex is taken before m_mutex; the
 * reverse order could deadlock.
 */
#include "platform/MidiService.h"

#include "platform/MidiBytes.h"

#include <algorithm>
#include <vector>

namespace kw {
namespace {

// Outputs have handles from 1 and inputs from 65, so a handle of one kind fails the other's range
// check as long as kSlots is at most 64.
constexpr std::uint16_t kInBase = 64;

} // namespace

MidiService::MidiService(MidiBackend& backend, const Clock& clock)
    : m_backend(backend), m_clock(clock) {
    m_backend.setPortsLostHandler([this] { closeLostDevices(); });
    m_backend.setPortsAppearedHandler([this] { reopenLostDevices(); });
}

MidiService::~MidiService() {
    // Both handlers capture this and change the slots, so they are removed before the loop closes
    // the ports.
    m_backend.setPortsLostHandler(nullptr);
    m_backend.setPortsAppearedHandler(nullptr);
    // Closing a handle that is not open changes nothing, so the loop can walk all the slots
    // without asking which are in use.
    for (std::uint16_t h = 1; h <= kSlots; ++h) {
        closeInput(static_cast<std::uint16_t>(kInBase + h));
        closeOutput(h);
    }
}

// Gives the whole message's length from its status byte: 0x93 gives 3, 0xC5 gives 2, 0xF8 gives 1.
// A result of 0 means the byte cannot begin a short message, and both sendMessage and deliver turn
// such messages away.
int MidiService::shortMessageLength(std::uint8_t status) {
    if (status < 0x80) {
        return 0;
    }
    switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
        return 2;
    case 0xF0:
        break;
    default:
        return 3;
    }
    switch (status) {
    case 0xF1:
    case 0xF3:
        return 2;
    case 0xF2:
        return 3;
    case 0xF0: // SysEx is never a short message
    case 0xF7:
        return 0;
    default:
        return 1; // tune request and the real-time messages
    }
}

int MidiService::outDeviceCount() {
    std::lock_guard lock(m_mutex);
    return m_backend.outputCount();
}

std::vector<int> MidiService::outDeviceIds() {
    std::lock_guard lock(m_mutex);
    return m_backend.outputIds();
}

std::string MidiService::outDeviceName(int deviceId) {
    std::lock_guard lock(m_mutex);
    return m_backend.outputName(deviceId);
}

int MidiService::inDeviceCount() {
    std::lock_guard lock(m_mutex);
    return m_backend.inputCount();
}

std::vector<int> MidiService::inDeviceIds() {
    std::lock_guard lock(m_mutex);
    return m_backend.inputIds();
}

std::string MidiService::inDeviceName(int deviceId) {
    std::lock_guard lock(m_mutex);
    return m_backend.inputName(deviceId);
}

bool MidiService::forgetOutDevice(int deviceId) {
    std::lock_guard lock(m_mutex);
    return m_backend.forgetOutput(deviceId);
}

bool MidiService::forgetInDevice(int deviceId) {
    std::lock_guard lock(m_mutex);
    return m_backend.forgetInput(deviceId);
}

MidiResult MidiService::openOutput(int deviceId, std::uint16_t* handle, std::string* error) {
    if (handle) {
        *handle = 0;
    }
    if (error) {
        error->clear();
    }
    std::lock_guard lock(m_mutex);
    const std::vector<int> ids = m_backend.outputIds();
    // Looked up in the list rather than compared with outputCount(), because a back end may list a
    // device at an id of its own or leave out a forgotten one.
    if (deviceId < 0 || std::find(ids.begin(), ids.end(), deviceId) == ids.end()) {
        return MidiResult::BadDevice;
    }
    for (int i = 0; i < kSlots; ++i) {
        // A lost slot has no port but still belongs to the handle that waits for its device, so it
        // must not be given away.
        if (m_out[i].port || m_out[i].lost) {
            continue;
        }
        auto port = m_backend.openOutput(deviceId);
        if (!port) {
            if (error) {
                *error = m_backend.outputOpenError();
            }
            return MidiResult::BadDevice;
        }
        m_out[i].port = std::move(port);
        m_out[i].soundingNotes.reset();
        // Kept for the time after a loss: reopenLostOutputs finds the device by this name.
        m_out[i].name = m_backend.outputName(deviceId);
        if (handle) {
            *handle = static_cast<std::uint16_t>(i + 1);
        }
        return MidiResult::Ok;
    }
    return MidiResult::NoHandles;
}

// Clearing the lost flag also gives up a slot whose device is away; otherwise reopenLostDevices
// would open it again for a handle nobody holds. Handles out of range are ignored.
void MidiService::closeOutput(std::uint16_t handle) {
    std::unique_ptr<MidiOutPort> port;
    {
        std::lock_guard lock(m_mutex);
        if (handle >= 1 && handle <= kSlots) {
            port = std::move(m_out[handle - 1].port);
            m_out[handle - 1].lost = false;
        }
    }
    // Closed outside the lock: a port that lets its queued messages out first (JACK) takes up to
    // a period or two, and the timer thread's sends on the other handles must not wait for it.
    port.reset();
}

// The caller holds m_mutex. A null intendedNanos means send now. Only a message the port accepted
// changes the note record and reaches the observer; a refused one is just counted.
MidiResult MidiService::sendLocked(std::uint16_t handle, std::span<const std::uint8_t> bytes,
                                   const std::uint64_t* intendedNanos) {
    if (handle < 1 || handle > kSlots || !m_out[handle - 1].port) {
        return MidiResult::BadHandle;
    }
    OutSlot& slot = m_out[handle - 1];
    const bool sent =
        intendedNanos ? slot.port->sendAt(bytes, *intendedNanos) : slot.port->send(bytes);
    if (!sent) {
        m_failedSends.fetch_add(1, std::memory_order_relaxed);
        return MidiResult::SendFailed;
    }
    // The mask drops the channel and the bit that tells note-on from note-off, so 0x80 to 0x9F all
    // match.
    if (bytes.size() == 3 && (bytes[0] & 0xE0) == 0x80) {
        // 128 bits per channel: status 0x92 with note 60 is bit 2 * 128 + 60 = 316.
        const std::size_t bit = std::size_t{bytes[0] & 0x0Fu} * 128 + (bytes[1] & 0x7Fu);
        // In MIDI a note-on with velocity 0 is a note-off, so it clears the bit.
        const bool on = midi::kindOf(bytes[0]) == midi::kNoteOn && bytes[2] != 0;
        slot.soundingNotes.set(bit, on);
    }
    // Runs with m_mutex still held: the observer sees messages in the order they were sent, and
    // sends from other threads wait until it returns.
    if (m_observer) {
        m_observer(m_clock.nowMicros(), handle, bytes);
    }
    return MidiResult::Ok;
}

MidiResult MidiService::sendShort(std::uint16_t handle, std::uint32_t message) {
    return sendMessage(handle, message, nullptr);
}

MidiResult MidiService::sendShortAt(std::uint16_t handle, std::uint32_t message,
                                    std::uint64_t intendedNanos) {
    return sendMessage(handle, message, &intendedNanos);
}

// The status is in the lowest byte: 0x00643C90 becomes 90 3C 64, note 60 on the first channel with
// velocity 100. Bytes beyond the message's length are left out.
MidiResult MidiService::sendMessage(std::uint16_t handle, std::uint32_t message,
                                    const std::uint64_t* intendedNanos) {
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(message),
                                   static_cast<std::uint8_t>(message >> 8),
                                   static_cast<std::uint8_t>(message >> 16)};
    const int len = shortMessageLength(bytes[0]);
    std::lock_guard lock(m_mutex);
    if (len == 0) {
        // A closed handle is reported before an unusable message. This failure is not added to
        // m_failedSends, since the port was never asked.
        return handle >= 1 && handle <= kSlots && m_out[handle - 1].port ? MidiResult::SendFailed
                                                                         : MidiResult::BadHandle;
    }
    return sendLocked(handle, std::span(bytes, static_cast<std::size_t>(len)), intendedNanos);
}

// Ends the recorded notes one by one, then sends All Notes Off on all 16 channels. A failed send
// does not stop the rest; it only turns the result into SendFailed. The lock is held throughout,
// so no other thread's message gets in between.
MidiResult MidiService::resetOutput(std::uint16_t handle) {
    std::lock_guard lock(m_mutex);
    if (handle < 1 || handle > kSlots || !m_out[handle - 1].port) {
        return MidiResult::BadHandle;
    }
    MidiResult result = MidiResult::Ok;
    // A copy, because sendLocked clears bits in the slot's own record while the loop runs.
    const auto notes = m_out[handle - 1].soundingNotes;
    for (std::size_t bit = 0; bit < notes.size(); ++bit) {
        if (notes.test(bit)) {
            // The reverse of the sum in sendLocked: bit 316 gives status 0x82 and note 60.
            const std::uint8_t off[3] = {static_cast<std::uint8_t>(midi::kNoteOff | (bit / 128)),
                                         static_cast<std::uint8_t>(bit % 128), 0};
            if (sendLocked(handle, off) != MidiResult::Ok) {
                result = MidiResult::SendFailed;
            }
        }
    }
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        const std::uint8_t allNotesOff[3] = {
            static_cast<std::uint8_t>(midi::kControlChange | channel), midi::kAllNotesOff, 0};
        if (sendLocked(handle, allNotesOff) != MidiResult::Ok) {
            result = MidiResult::SendFailed;
        }
    }
    // A note whose note-off failed still has its bit set, so the record is emptied here whatever
    // the result.
    m_out[handle - 1].soundingNotes.reset();
    return result;
}

// Takes both locks: m_inMutex guards the input slots and m_mutex the calls that list and open
// devices. The port stays silent until startInput.
MidiResult MidiService::openInput(int deviceId, MidiInputCallback callback, void* userData,
                                  std::uint16_t* handle) {
    if (handle) {
        *handle = 0;
    }
    std::lock_guard inLock(m_inMutex);
    std::lock_guard lock(m_mutex);
    if (deviceId < 0 || deviceId >= m_backend.inputCount()) {
        return MidiResult::BadDevice;
    }
    for (int i = 0; i < kSlots; ++i) {
        if (m_in[i].port || m_in[i].lost) {
            continue;
        }
        auto port = m_backend.openInput(deviceId);
        if (!port) {
            return MidiResult::BadDevice;
        }
        m_in[i].port = std::move(port);
        m_in[i].callback = callback;
        m_in[i].userData = userData;
        m_in[i].started = false;
        m_in[i].name = m_backend.inputName(deviceId);
        if (handle) {
            *handle = static_cast<std::uint16_t>(kInBase + i + 1);
        }
        return MidiResult::Ok;
    }
    return MidiResult::NoHandles;
}

// Starting an input that already runs gives Ok without touching the port again.
MidiResult MidiService::startInput(std::uint16_t handle) {
    MidiInPort* port = nullptr;
    {
        std::lock_guard inLock(m_inMutex);
        const int i = handle - kInBase - 1;
        if (i < 0 || i >= kSlots || !m_in[i].port) {
            return MidiResult::BadHandle;
        }
        if (m_in[i].started) {
            return MidiResult::Ok;
        }
        // Set before the port starts, because deliver drops whatever arrives while this is false.
        m_in[i].started = true;
        port = m_in[i].port.get();
    }
    // Started outside the lock: a back end may deliver from its own thread at once.
    const bool ok =
        port->start([this, handle](std::span<const std::uint8_t> bytes, std::uint64_t micros) {
            // Captures the handle, not the callback: deliver looks the slot up for each message,
            // so one that arrives after a stop is dropped there.
            deliver(handle, bytes, micros);
        });
    return ok ? MidiResult::Ok : MidiResult::BadDevice;
}

MidiResult MidiService::stopInput(std::uint16_t handle) {
    MidiInPort* port = nullptr;
    {
        std::lock_guard inLock(m_inMutex);
        const int i = handle - kInBase - 1;
        if (i < 0 || i >= kSlots || !m_in[i].port) {
            return MidiResult::BadHandle;
        }
        m_in[i].started = false;
        port = m_in[i].port.get();
    }
    // Outside the lock, because stop() waits for a running delivery and deliver itself takes
    // m_inMutex; holding it here could leave each waiting for the other.
    port->stop();
    return MidiResult::Ok;
}

void MidiService::closeInput(std::uint16_t handle) {
    std::unique_ptr<MidiInPort> port;
    {
        std::lock_guard inLock(m_inMutex);
        const int i = handle - kInBase - 1;
        if (i < 0 || i >= kSlots) {
            return;
        }
        // Comes before the test for a port, since a lost slot has none and would otherwise stay
        // reserved after its handle was closed.
        m_in[i].lost = false;
        if (!m_in[i].port) {
            return;
        }
        m_in[i].started = false;
        m_in[i].callback = nullptr;
        port = std::move(m_in[i].port);
    }
    // The slot is already free here, while the port lives on in the local pointer until its last
    // delivery has ended.
    port->stop();
}

// Runs on the back end's input thread. The slot may have been stopped, closed or lost since the
// message came in, so it is checked again under the lock.
void MidiService::deliver(std::uint16_t handle, std::span<const std::uint8_t> bytes,
                          std::uint64_t micros) {
    if (bytes.empty()) {
        return;
    }
    const int len = shortMessageLength(bytes[0]);
    if (len == 0 || bytes.size() < static_cast<std::size_t>(len)) {
        return; // SysEx, stray data bytes and truncated messages never reach the sequencer
    }
    std::uint32_t message = 0;
    for (int b = 0; b < len; ++b) {
        // First byte lowest, the same packing sendShort takes: 90 3C 64 becomes 0x00643C90.
        message |= std::uint32_t{bytes[static_cast<std::size_t>(b)]} << (8 * b);
    }
    MidiInputCallback callback = nullptr;
    void* user = nullptr;
    {
        std::lock_guard inLock(m_inMutex);
        const int i = handle - kInBase - 1;
        if (i < 0 || i >= kSlots || !m_in[i].port || !m_in[i].started) {
            return;
        }
        // Copied so that the call below runs without the lock: a slow callback does not hold up
        // other inputs, and one that sends takes m_mutex with m_inMutex free.
        callback = m_in[i].callback;
        user = m_in[i].userData;
    }
    if (callback) {
        callback(handle, message, micros, user);
    }
}

void MidiService::setSendObserver(MidiSendObserver observer) {
    std::lock_guard lock(m_mutex);
    m_observer = std::move(observer);
}

void MidiService::setDevicesLostObserver(MidiDevicesLostObserver observer) {
    std::lock_guard lock(m_lostMutex);
    m_lostObserver = std::move(observer);
}

// Takes every port that reports itself lost out of its slot, closes them and reports them
// together. Returns how many there were; a second call finds those slots empty and does not report
// them again.
int MidiService::closeLostDevices() {
    // Carries a port out of the locked section together with its report, so that it is destroyed
    // only after the locks are released.
    struct Lost {
        MidiDeviceLoss loss;
        std::unique_ptr<MidiOutPort> out;
        std::unique_ptr<MidiInPort> in;
    };
    std::vector<Lost> lost;
    {
        std::lock_guard inLock(m_inMutex);
        std::lock_guard lock(m_mutex);
        for (int i = 0; i < kSlots; ++i) {
            if (m_out[i].port && m_out[i].port->lost()) {
                // Reserves the slot while it has no port and marks it for reopenLostOutputs.
                m_out[i].lost = true;
                lost.push_back({{MidiDeviceLoss::Direction::Output,
                                 static_cast<std::uint16_t>(i + 1), m_out[i].name},
                                std::move(m_out[i].port),
                                nullptr});
            }
            if (m_in[i].port && m_in[i].port->lost()) {
                // The callback stays for the device's return; nothing is delivered meanwhile.
                m_in[i].lost = true;
                // Must be read before started is cleared on the next line; reopenLostInputs
                // restarts only the inputs that were running.
                m_in[i].startedWhenLost = m_in[i].started;
                m_in[i].started = false;
                lost.push_back({{MidiDeviceLoss::Direction::Input,
                                 static_cast<std::uint16_t>(kInBase + i + 1), m_in[i].name},
                                nullptr,
                                std::move(m_in[i].port)});
            }
        }
    }
    // The ports are stopped and closed outside the locks: an input's stop waits for its delivery,
    // which may be sending on an output.
    MidiDevicesLostObserver observer;
    {
        // Only the copy is made under m_lostMutex, so the observer can take its time, or be
        // replaced, without blocking the setters.
        std::lock_guard lock(m_lostMutex);
        observer = m_lostObserver;
    }
    std::vector<MidiDeviceLoss> losses;
    for (Lost& l : lost) {
        if (l.in) {
            // stop() returns once no delivery is running, so the port is not destroyed in the
            // middle of one.
            l.in->stop();
        }
        l.in.reset();
        l.out.reset();
        losses.push_back(std::move(l.loss));
    }
    // All of them in one report: the user reads one message for a server that stopped, not one
    // for each of its ports.
    if (observer && !losses.empty()) {
        observer(losses);
    }
    return static_cast<int>(losses.size());
}

void MidiService::setDevicesBackObserver(MidiDevicesBackObserver observer) {
    std::lock_guard lock(m_lostMutex);
    m_backObserver = std::move(observer);
}

namespace {

// By name, not by device id: a system that came back lists its ports in its own order.
int idOf(const std::vector<std::string>& names, const std::string& name) {
    // The lowest id wins when several devices share a name; -1 means the device is not back yet.
    for (std::size_t id = 0; id < names.size(); ++id) {
        if (names[id] == name) {
            return static_cast<int>(id);
        }
    }
    return -1;
}

// A template because output and input slots are different types. It spares the back end a full
// listing of names when nothing is lost.
template <typename Slots> bool anyLost(const Slots& slots) {
    for (const auto& slot : slots) {
        if (slot.lost) {
            return true;
        }
    }
    return false;
}

} // namespace

// The caller holds m_mutex. A slot whose device is not listed, or does not open, stays lost, so a
// later call tries it again.
void MidiService::reopenLostOutputs(std::vector<MidiDeviceLoss>& back) {
    if (!anyLost(m_out)) {
        return;
    }
    std::vector<std::string> names(static_cast<std::size_t>(m_backend.outputCount()));
    for (std::size_t id = 0; id < names.size(); ++id) {
        names[id] = m_backend.outputName(static_cast<int>(id));
    }
    for (int i = 0; i < kSlots; ++i) {
        OutSlot& slot = m_out[i];
        // A slot that is not lost gets -1 as well, so the one test below skips both cases.
        const int id = slot.lost ? idOf(names, slot.name) : -1;
        if (id < 0) {
            continue;
        }
        if (auto port = m_backend.openOutput(id)) {
            slot.port = std::move(port);
            // The record belongs to the port that went away; kept, it would make resetOutput send
            // note-offs for notes this port never played.
            slot.soundingNotes.reset();
            slot.lost = false;
            back.push_back(
                {MidiDeviceLoss::Direction::Output, static_cast<std::uint16_t>(i + 1), slot.name});
        }
    }
}

// The caller holds both locks. The callback and its user data are still in the slot from before
// the loss, so only the port is replaced. Handles to start again are handed back in restart,
// because startInput takes m_inMutex itself.
void MidiService::reopenLostInputs(std::vector<MidiDeviceLoss>& back,
                                   std::vector<std::uint16_t>& restart) {
    if (!anyLost(m_in)) {
        return;
    }
    std::vector<std::string> names(static_cast<std::size_t>(m_backend.inputCount()));
    for (std::size_t id = 0; id < names.size(); ++id) {
        names[id] = m_backend.inputName(static_cast<int>(id));
    }
    for (int i = 0; i < kSlots; ++i) {
        InSlot& slot = m_in[i];
        const int id = slot.lost ? idOf(names, slot.name) : -1;
        if (id < 0) {
            continue;
        }
        if (auto port = m_backend.openInput(id)) {
            slot.port = std::move(port);
            slot.lost = false;
            const auto handle = static_cast<std::uint16_t>(kInBase + i + 1);
            if (slot.startedWhenLost) {
                restart.push_back(handle);
            }
            back.push_back({MidiDeviceLoss::Direction::Input, handle, slot.name});
        }
    }
}

// m_reopenMutex is held to the end, so calls from two threads run one after the other, and the
// second no longer finds lost what the first reopened. Each return is thus reported once.
int MidiService::reopenLostDevices() {
    std::lock_guard reopening(m_reopenMutex);
    std::vector<MidiDeviceLoss> back;
    std::vector<std::uint16_t> restart;
    {
        std::lock_guard inLock(m_inMutex);
        std::lock_guard lock(m_mutex);
        reopenLostOutputs(back);
        reopenLostInputs(back, restart);
    }
    // After the locks are released, since startInput takes m_inMutex, and before the observer is
    // called, so that inputs have been started again when it hears of them.
    for (const std::uint16_t handle : restart) {
        startInput(handle);
    }
    MidiDevicesBackObserver observer;
    {
        std::lock_guard lock(m_lostMutex);
        observer = m_backObserver;
    }
    if (observer && !back.empty()) {
        observer(back);
    }
    return static_cast<int>(back.size());
}

// Counts handles, not devices: a lost device that was open on two handles counts twice.
int MidiService::lostDeviceCount() const {
    std::lock_guard inLock(m_inMutex);
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (int i = 0; i < kSlots; ++i) {
        n += (m_out[i].lost ? 1 : 0) + (m_in[i].lost ? 1 : 0);
    }
    return n;
}

// Lost slots have no port, so they are left out here and counted by lostDeviceCount.
int MidiService::openOutputCount() const {
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const auto& s : m_out) {
        n += s.port ? 1 : 0;
    }
    return n;
}

// Input slots are changed only under m_inMutex, so this count does not need m_mutex and does not
// wait for a send.
int MidiService::openInputCount() const {
    std::lock_guard inLock(m_inMutex);
    int n = 0;
    for (const auto& s : m_in) {
        n += s.port ? 1 : 0;
    }
    return n;
}

} // namespace kw
