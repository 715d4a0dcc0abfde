#include "platform/NamedPortBackend.h"

namespace kw {

NamedPortBackend::NamedPortBackend(std::unique_ptr<MidiBackend> inner, PortNames names)
    : m_inner(std::move(inner)), m_names(std::move(names)) {
    m_names.load();
}

int NamedPortBackend::refresh(Side& side) {
    const bool outputs = side.direction == PortNames::Direction::Output;
    const int present = outputs ? m_inner->outputCount() : m_inner->inputCount();
    std::vector<std::pair<int, int>> found; // id, position
    for (int position = 0; position < present; ++position) {
        const std::string name =
            outputs ? m_inner->outputName(position) : m_inner->inputName(position);
        const int id = m_names.idFor(side.direction, name);
        if (id >= 0) {
            found.emplace_back(id, position);
        }
    }
    if (m_names.changed()) {
        m_names.save(); // a profile we cannot write still gives this run its ids
    }
    side.positions.assign(static_cast<std::size_t>(m_names.count(side.direction)), -1);
    for (const auto& [id, position] : found) {
        side.positions[static_cast<std::size_t>(id)] = position;
    }
    return static_cast<int>(side.positions.size());
}

std::string NamedPortBackend::nameOf(const Side& side, int id) {
    if (id < 0 || id >= static_cast<int>(side.positions.size())) {
        return {};
    }
    std::string name = m_names.nameOf(side.direction, id);
    if (side.positions[static_cast<std::size_t>(id)] < 0) {
        name += kAbsentMark;
    }
    return name;
}

int NamedPortBackend::outputCount() {
    std::lock_guard lock(m_mutex);
    return refresh(m_outputs);
}

std::string NamedPortBackend::outputName(int id) {
    std::lock_guard lock(m_mutex);
    return nameOf(m_outputs, id);
}

int NamedPortBackend::inputCount() {
    std::lock_guard lock(m_mutex);
    return refresh(m_inputs);
}

std::string NamedPortBackend::inputName(int id) {
    std::lock_guard lock(m_mutex);
    return nameOf(m_inputs, id);
}

std::unique_ptr<MidiOutPort> NamedPortBackend::openOutput(int id) {
    std::lock_guard lock(m_mutex);
    if (id < 0 || id >= static_cast<int>(m_outputs.positions.size()) ||
        m_outputs.positions[static_cast<std::size_t>(id)] < 0) {
        return nullptr;
    }
    return m_inner->openOutput(m_outputs.positions[static_cast<std::size_t>(id)]);
}

std::unique_ptr<MidiInPort> NamedPortBackend::openInput(int id) {
    std::lock_guard lock(m_mutex);
    if (id < 0 || id >= static_cast<int>(m_inputs.positions.size()) ||
        m_inputs.positions[static_cast<std::size_t>(id)] < 0) {
        return nullptr;
    }
    return m_inner->openInput(m_inputs.positions[static_cast<std::size_t>(id)]);
}

std::unique_ptr<MidiBackend> makeNamedMidiBackend(MidiApi api, const Clock& clock,
                                                  const std::string& profilePath,
                                                  const std::string& clientName) {
    std::unique_ptr<MidiBackend> backend = makeMidiBackend(api, clock, clientName);
    const std::string name = backend->apiName();
    if (name != "alsa" && name != "jack") {
        return backend;
    }
    try {
        return std::make_unique<NamedPortBackend>(std::move(backend), PortNames(profilePath, name));
    } catch (...) {
        // Out of memory at start-up: the ports keep their positions.
    }
    return backend ? std::move(backend) : std::make_unique<NullMidiBackend>();
}

} // namespace kw
