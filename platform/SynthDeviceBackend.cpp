/*
 * Routes output calls by device id: kSynthDeviceId is answered here, through the factory, and
 * other ids go to the inner back end. An open of either kind records its outcome in the one
 * m_openError slot, which outputOpenError() reads afterwards. The mutex covers only short copies
 * and assignments of that slot and the factory, not the calls that open a port.
 */
#include "platform/SynthDeviceBackend.h"

#include <algorithm>

namespace kw {

// A null inner becomes a NullMidiBackend, so the forwarding methods can dereference m_inner
// unchecked.
SynthDeviceBackend::SynthDeviceBackend(std::unique_ptr<MidiBackend> inner, SynthPortFactory factory)
    : m_inner(inner ? std::move(inner) : std::make_unique<NullMidiBackend>()),
      m_factory(std::move(factory)) {}

std::vector<int> SynthDeviceBackend::outputIds() {
    std::vector<int> ids = m_inner->outputIds();
    // Erasing first keeps the id unique and last: an inner list of 0, 1000, 1 becomes 0, 1, 1000.
    std::erase(ids, kSynthDeviceId);
    ids.push_back(kSynthDeviceId);
    return ids;
}

bool SynthDeviceBackend::forgetOutput(int id) {
    return id != kSynthDeviceId && m_inner->forgetOutput(id);
}

std::string SynthDeviceBackend::outputName(int id) {
    return id == kSynthDeviceId ? std::string(kSynthDeviceName) : m_inner->outputName(id);
}

std::unique_ptr<MidiOutPort> SynthDeviceBackend::openOutput(int id) {
    if (id != kSynthDeviceId) {
        {
            std::lock_guard lock(m_mutex);
            m_openError.clear();
        }
        auto port = m_inner->openOutput(id);
        if (!port) {
            const std::string why = m_inner->outputOpenError();
            std::lock_guard lock(m_mutex);
            m_openError = why;
        }
        return port;
    }
    SynthPortFactory factory;
    {
        std::lock_guard lock(m_mutex);
        factory = m_factory;
    }
    // Opening an audio output takes its time; it is done outside the lock so that a change of
    // settings never waits for it.
    std::string error;
    std::unique_ptr<MidiOutPort> port;
    // Calling an empty std::function would throw; an unset factory instead ends in the general
    // message below.
    if (factory) {
        try {
            port = factory(&error);
        } catch (...) {
            port.reset(); // out of memory while starting the sound output
        }
    }
    std::lock_guard lock(m_mutex);
    m_openError.clear();
    if (!port) {
        m_openError =
            std::string(kSynthDeviceName) + ": " +
            (error.empty() ? std::string("the sound output could not be opened.") : error);
    }
    return port;
}

std::string SynthDeviceBackend::outputOpenError() {
    std::lock_guard lock(m_mutex);
    return m_openError;
}

void SynthDeviceBackend::setFactory(SynthPortFactory factory) {
    std::lock_guard lock(m_mutex);
    m_factory = std::move(factory);
}

} // namespace kw
