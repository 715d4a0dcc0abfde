/*
 * Puts a registry of port names between callers and an inner back end that knows ports by list
 * position. Counting, listing ids or forgetting a port enumerates the inner ports anew and
 * rebuilds that direction's table from id to position; asking for a name or opening a port only
 * reads the table the last such call left, so one of them has to come first. The public port
 * methods take the one mutex that guards both tables and the registry, and the private helpers
 * rely on it being held.
 */
#include "platform/NamedPortBackend.h"

#include <algorithm>

namespace kw {

NamedPortBackend::NamedPortBackend(std::unique_ptr<MidiBackend> inner, PortNames names)
    : m_inner(std::move(inner)), m_names(std::move(names)) {
    m_names.load();
}

// Works backwards from the end and strips one pair of numbers at most. With "SC-88:SC-88 MIDI 1
// 24:0" (23 characters) the port digits start at 22 and the client digits at 19, so the first 18
// characters remain: "SC-88:SC-88 MIDI 1". A name that doesn't end in space, digits, colon, digits
// comes back whole.
std::string NamedPortBackend::lastingName(const std::string& api, const std::string& systemName) {
    if (api != "alsa") {
        return systemName;
    }
    // " <client>:<port>" at the end.
    std::size_t at = systemName.size();
    const auto digitsBefore = [&](std::size_t end) {
        std::size_t begin = end;
        while (begin > 0 && systemName[begin - 1] >= '0' && systemName[begin - 1] <= '9') {
            --begin;
        }
        return begin;
    };
    const std::size_t portDigits = digitsBefore(at);
    // The test for 0 must precede the look at the character before the digits, which an all-digit
    // name doesn't have.
    if (portDigits == at || portDigits == 0 || systemName[portDigits - 1] != ':') {
        return systemName;
    }
    at = portDigits - 1;
    const std::size_t clientDigits = digitsBefore(at);
    // A name that is nothing but the numbers keeps them: a port is never nameless.
    if (clientDigits == at || clientDigits <= 1 || systemName[clientDigits - 1] != ' ') {
        return systemName;
    }
    return systemName.substr(0, clientDigits - 1);
}

// Returns the number of ids in the registry, absent ports included, not the number of ports
// present.
int NamedPortBackend::refresh(Side& side) {
    const bool outputs = side.direction == PortNames::Direction::Output;
    const int present = outputs ? m_inner->outputCount() : m_inner->inputCount();
    std::vector<std::pair<int, int>> found; // id, position
    std::vector<std::string> seen;
    for (int position = 0; position < present; ++position) {
        const std::string base =
            lastingName(m_inner->apiName(),
                        outputs ? m_inner->outputName(position) : m_inner->inputName(position));
        std::string name = base;
        // Each candidate is checked against all names already given out in this pass, so three
        // ports called "Synth" become "Synth", "Synth (2)" and "Synth (3)", and a port really
        // named "Synth (2)" can't share an id with one of them.
        for (int n = 2; std::find(seen.begin(), seen.end(), name) != seen.end(); ++n) {
            name = base + " (" + std::to_string(n) + ")";
        }
        seen.push_back(name);
        const int id = m_names.idFor(side.direction, name);
        if (id >= 0) {
            found.emplace_back(id, position);
            m_names.remember(side.direction, id); // a forgotten port that is back
        }
    }
    if (m_names.changed()) {
        m_names.save(); // a profile we cannot write still gives this run its ids
    }
    // Sized only after the loop, because looking up a new name can add an id; until then the pairs
    // wait in `found`. Ids without a pair stay at -1.
    side.positions.assign(static_cast<std::size_t>(m_names.count(side.direction)), -1);
    for (const auto& [id, position] : found) {
        side.positions[static_cast<std::size_t>(id)] = position;
    }
    return static_cast<int>(side.positions.size());
}

// Ids are not renumbered, so the result can have gaps: with positions {0, -1, 1} and id 1
// forgotten it is {0, 2}, while the count stays 3.
std::vector<int> NamedPortBackend::listedIds(Side& side) {
    const int count = refresh(side);
    std::vector<int> ids;
    for (int id = 0; id < count; ++id) {
        if (side.positions[static_cast<std::size_t>(id)] >= 0 ||
            !m_names.forgotten(side.direction, id)) {
            ids.push_back(id);
        }
    }
    return ids;
}

bool NamedPortBackend::forget(Side& side, int id) {
    // A port plugged in since the last listing must count as present here.
    refresh(side);
    if (id < 0 || id >= static_cast<int>(side.positions.size()) ||
        side.positions[static_cast<std::size_t>(id)] >= 0) {
        return false; // only an absent port is forgotten
    }
    m_names.forget(side.direction, id);
    if (m_names.changed()) {
        m_names.save(); // a profile we cannot write forgets it for this run only
    }
    return true;
}

std::vector<int> NamedPortBackend::outputIds() {
    std::lock_guard lock(m_mutex);
    return listedIds(m_outputs);
}

std::vector<int> NamedPortBackend::inputIds() {
    std::lock_guard lock(m_mutex);
    return listedIds(m_inputs);
}

bool NamedPortBackend::forgetOutput(int id) {
    std::lock_guard lock(m_mutex);
    return forget(m_outputs, id);
}

bool NamedPortBackend::forgetInput(int id) {
    std::lock_guard lock(m_mutex);
    return forget(m_inputs, id);
}

// Before the first listing the table is empty, so any id yields an empty name.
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
    // The lock is held through the inner call, so no other thread can rebuild the table between
    // the check and the open.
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
    // `backend` is still set if the failure came before the wrapper's constructor took it over; if
    // loading the registry threw, it went down with the half-built wrapper, and a null back end
    // stands in so that the caller never gets a null pointer.
    return backend ? std::move(backend) : std::make_unique<NullMidiBackend>();
}

} // namespace kw
