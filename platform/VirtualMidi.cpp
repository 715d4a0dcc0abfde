/*
 * Simulates MIDI ports in memory: an open port shares ownership of its Device with the backend,
 * which lets the test side read and steer what the port side does. Sends run from VirtualOut into
 * the device's record, which sent() copies out; injected bytes run from injectAt() through the
 * device's listeners to the callbacks given to VirtualIn. Opening raises the device's open count
 * and the port's destructor lowers it. A device id is an index into the vector of its direction,
 * checked before a device is touched.
 */
#include "platform/VirtualMidi.h"

#include <algorithm>
#include <deque>

namespace kw {

// `mutex` guards the record, the flags and the open count, and `deliveryMutex` only the listeners,
// so a callback may send or read counts while a delivery runs. `name` is set before the device is
// shared and is read without a lock.
struct VirtualMidiBackend::Device {
    std::string name;
    mutable std::mutex mutex;
    std::deque<RecordedMessage> sent; // the newest kVirtualRecordLimit
    std::uint64_t sentCount = 0;
    bool refusesOpen = false;
    bool failsSends = false;
    int opens = 0;
    // Input side: the listeners of started ports. Delivery holds `deliveryMutex`, so a stop waits
    // for a delivery in progress.
    std::mutex deliveryMutex;
    std::vector<std::pair<const void*, BackendInputFn>> listeners;
};

namespace {

class VirtualOut final : public MidiOutPort {
public:
    VirtualOut(std::shared_ptr<VirtualMidiBackend::Device> d, const Clock& c)
        : m_device(std::move(d)), m_clock(c) {}
    ~VirtualOut() override {
        std::lock_guard lock(m_device->mutex);
        --m_device->opens;
    }
    bool send(std::span<const std::uint8_t> bytes) override {
        std::lock_guard lock(m_device->mutex);
        if (m_device->failsSends) {
            return false;
        }
        // Dropping the oldest first keeps the size at the limit: the 65537th send leaves 65536
        // messages while sentCount reads 65537.
        if (m_device->sent.size() >= kVirtualRecordLimit) {
            m_device->sent.pop_front();
        }
        m_device->sent.push_back({m_clock.nowMicros(), {bytes.begin(), bytes.end()}});
        ++m_device->sentCount;
        return true;
    }

private:
    std::shared_ptr<VirtualMidiBackend::Device> m_device;
    // Held by reference, so the clock must outlive the port as well as the backend.
    const Clock& m_clock;
};

class VirtualIn final : public MidiInPort {
public:
    explicit VirtualIn(std::shared_ptr<VirtualMidiBackend::Device> d) : m_device(std::move(d)) {}
    ~VirtualIn() override {
        // Stopping first means no callback of this port runs or starts once the count drops.
        // stop() releases deliveryMutex before `mutex` is taken, so the two are not held together
        // here.
        stop();
        std::lock_guard lock(m_device->mutex);
        --m_device->opens;
    }
    bool start(BackendInputFn fn) override {
        std::lock_guard lock(m_device->deliveryMutex);
        // A second start replaces the first callback instead of adding one; the port then moves to
        // the end of the delivery order.
        std::erase_if(m_device->listeners, [this](const auto& l) { return l.first == this; });
        m_device->listeners.emplace_back(this, std::move(fn));
        return true;
    }
    // Must not be called from a callback of the same device: the delivering thread already holds
    // deliveryMutex, which is not recursive.
    void stop() override {
        std::lock_guard lock(m_device->deliveryMutex);
        std::erase_if(m_device->listeners, [this](const auto& l) { return l.first == this; });
    }

private:
    std::shared_ptr<VirtualMidiBackend::Device> m_device;
};

std::shared_ptr<VirtualMidiBackend::Device> makeDevice(std::string name) {
    auto d = std::make_shared<VirtualMidiBackend::Device>();
    d->name = std::move(name);
    return d;
}

} // namespace

VirtualMidiBackend::VirtualMidiBackend(const Clock& clock, int outputs, int inputs)
    : m_clock(clock) {
    for (int i = 0; i < outputs; ++i) {
        // Names count from 1 and ids from 0: id 0 is "Virtual Out 1".
        m_outs.push_back(makeDevice("Virtual Out " + std::to_string(i + 1)));
    }
    for (int i = 0; i < inputs; ++i) {
        m_ins.push_back(makeDevice("Virtual In " + std::to_string(i + 1)));
    }
}

VirtualMidiBackend::~VirtualMidiBackend() = default;

int VirtualMidiBackend::outputCount() {
    return static_cast<int>(m_outs.size());
}
int VirtualMidiBackend::inputCount() {
    return static_cast<int>(m_ins.size());
}

std::string VirtualMidiBackend::outputName(int id) {
    return id >= 0 && id < outputCount() ? m_outs[static_cast<std::size_t>(id)]->name : "";
}

std::string VirtualMidiBackend::inputName(int id) {
    return id >= 0 && id < inputCount() ? m_ins[static_cast<std::size_t>(id)]->name : "";
}

std::unique_ptr<MidiOutPort> VirtualMidiBackend::openOutput(int id) {
    if (id < 0 || id >= outputCount()) {
        return nullptr;
    }
    auto& d = m_outs[static_cast<std::size_t>(id)];
    std::lock_guard lock(d->mutex);
    if (d->refusesOpen) {
        return nullptr;
    }
    // Counted under the same lock as the refusal check; a later refusal leaves ports already open
    // working.
    ++d->opens;
    return std::make_unique<VirtualOut>(d, m_clock);
}

std::unique_ptr<MidiInPort> VirtualMidiBackend::openInput(int id) {
    if (id < 0 || id >= inputCount()) {
        return nullptr;
    }
    auto& d = m_ins[static_cast<std::size_t>(id)];
    std::lock_guard lock(d->mutex);
    if (d->refusesOpen) {
        return nullptr;
    }
    ++d->opens;
    return std::make_unique<VirtualIn>(d);
}

std::vector<RecordedMessage> VirtualMidiBackend::sent(int id) const {
    if (id < 0 || id >= static_cast<int>(m_outs.size())) {
        return {};
    }
    const auto& d = m_outs[static_cast<std::size_t>(id)];
    std::lock_guard lock(d->mutex);
    return {d->sent.begin(), d->sent.end()};
}

std::uint64_t VirtualMidiBackend::sentCount(int id) const {
    if (id < 0 || id >= static_cast<int>(m_outs.size())) {
        return 0;
    }
    const auto& d = m_outs[static_cast<std::size_t>(id)];
    std::lock_guard lock(d->mutex);
    return d->sentCount;
}

// Devices are cleared one at a time under their own locks, so a send from another thread can land
// in one already cleared.
void VirtualMidiBackend::clearSent() {
    for (auto& d : m_outs) {
        std::lock_guard lock(d->mutex);
        d->sent.clear();
        d->sentCount = 0;
    }
}

void VirtualMidiBackend::setOutputRefusesOpen(int id, bool refuses) {
    if (id >= 0 && id < outputCount()) {
        std::lock_guard lock(m_outs[static_cast<std::size_t>(id)]->mutex);
        m_outs[static_cast<std::size_t>(id)]->refusesOpen = refuses;
    }
}

void VirtualMidiBackend::setInputRefusesOpen(int id, bool refuses) {
    if (id >= 0 && id < inputCount()) {
        std::lock_guard lock(m_ins[static_cast<std::size_t>(id)]->mutex);
        m_ins[static_cast<std::size_t>(id)]->refusesOpen = refuses;
    }
}

// The flag is read at each send, so ports already open fail from their next one.
void VirtualMidiBackend::setOutputFailsSends(int id, bool fails) {
    if (id >= 0 && id < outputCount()) {
        std::lock_guard lock(m_outs[static_cast<std::size_t>(id)]->mutex);
        m_outs[static_cast<std::size_t>(id)]->failsSends = fails;
    }
}

bool VirtualMidiBackend::inject(int id, const std::vector<std::uint8_t>& bytes) {
    return injectAt(id, bytes, m_clock.nowMicros());
}

bool VirtualMidiBackend::injectAt(int id, const std::vector<std::uint8_t>& bytes,
                                  std::uint64_t micros) {
    if (id < 0 || id >= inputCount()) {
        return false;
    }
    auto& d = m_ins[static_cast<std::size_t>(id)];
    std::lock_guard lock(d->deliveryMutex);
    for (auto& [owner, fn] : d->listeners) {
        fn(bytes, micros);
    }
    // False also when the port is open but not started, since only start() adds a listener.
    return !d->listeners.empty();
}

int VirtualMidiBackend::openOutputs(int id) const {
    if (id < 0 || id >= static_cast<int>(m_outs.size())) {
        return 0;
    }
    std::lock_guard lock(m_outs[static_cast<std::size_t>(id)]->mutex);
    return m_outs[static_cast<std::size_t>(id)]->opens;
}

int VirtualMidiBackend::openInputs(int id) const {
    if (id < 0 || id >= static_cast<int>(m_ins.size())) {
        return 0;
    }
    std::lock_guard lock(m_ins[static_cast<std::size_t>(id)]->mutex);
    return m_ins[static_cast<std::size_t>(id)]->opens;
}

} // namespace kw
