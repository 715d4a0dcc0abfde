/*
 * Keeps a numbered list of port names for each direction, where a name's position in its list is
 * its id. Names are only appended between loads, so an id handed out by idFor keeps its meaning.
 * The forgotten marks sit beside the names in sorted id lists and never take a name away. load
 * comes first: on an unloaded object idFor would start again at 0, and save would write those
 * names over the stored ones. Changes stay in memory, noted in m_changed, until save succeeds.
 */
#include "platform/PortNames.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <algorithm>

namespace kw {
namespace {

// The key of each id: "Output0", "Input3".
QString keyOf(PortNames::Direction direction, int id) {
    // load and save both build their keys here; a change of spelling would make the names already
    // stored unreadable, and their ids would be given out anew.
    return (direction == PortNames::Direction::Output ? QStringLiteral("Output")
                                                      : QStringLiteral("Input")) +
           QString::number(id);
}

QString forgottenKeyOf(PortNames::Direction direction) {
    return direction == PortNames::Direction::Output ? QStringLiteral("ForgottenOutputs")
                                                     : QStringLiteral("ForgottenInputs");
}

// Names that are not a port's: the empty name and names that QSettings would not give back as
// they were written are never stored.
bool storable(const std::string& name) {
    return !name.empty() && name.find('\0') == std::string::npos;
}

} // namespace

PortNames::PortNames(std::string profilePath, std::string api)
    : m_path(std::move(profilePath)), m_api(std::move(api)) {}

std::vector<std::string>& PortNames::names(Direction direction) {
    return direction == Direction::Output ? m_outputs : m_inputs;
}

const std::vector<std::string>& PortNames::names(Direction direction) const {
    return direction == Direction::Output ? m_outputs : m_inputs;
}

// Callers that insert here must keep the list ascending and free of repeats, since forgotten and
// remember search it by bisection.
std::vector<int>& PortNames::forgottenIds(Direction direction) {
    return direction == Direction::Output ? m_forgottenOutputs : m_forgottenInputs;
}

const std::vector<int>& PortNames::forgottenIds(Direction direction) const {
    return direction == Direction::Output ? m_forgottenOutputs : m_forgottenInputs;
}

void PortNames::load() {
    m_outputs.clear();
    m_inputs.clear();
    m_forgottenOutputs.clear();
    m_forgottenInputs.clear();
    m_changed = false;
    QSettings ini(QString::fromStdString(m_path), QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("MidiPorts.") + QString::fromStdString(m_api));
    for (Direction direction : {Direction::Output, Direction::Input}) {
        std::vector<std::string>& list = names(direction);
        // Ids are dense; a hand-edited file with a hole ends the list there, so that no id
        // after the hole can ever be given to another port by mistake.
        for (int id = 0;; ++id) {
            const QVariant value = ini.value(keyOf(direction, id));
            if (!value.isValid()) {
                break;
            }
            const std::string name = value.toString().toStdString();
            // find sees the names read so far in this direction. A repeat would give one port two
            // ids, of which find could only return the lower.
            if (!storable(name) || find(direction, name) >= 0) {
                break; // an empty or repeated name: the file was damaged here
            }
            list.push_back(name);
        }
        // Marks of ids the file does not name, and anything that is not an id, are passed over.
        const QStringList marks =
            ini.value(forgottenKeyOf(direction)).toString().split(u' ', Qt::SkipEmptyParts);
        for (const QString& mark : marks) {
            bool ok = false;
            const int id = mark.toInt(&ok);
            if (ok) {
                // forget checks the id against count(), so the marks have to be read after the
                // names. With two names stored, marks "1 7 x" leave only id 1 forgotten: 7 is out
                // of range and x is no number.
                forget(direction, id);
            }
        }
    }
    ini.endGroup();
    m_changed = false; // as read, nothing to write back
}

bool PortNames::save() {
    const QString path = QString::fromStdString(m_path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings ini(path, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("MidiPorts.") + QString::fromStdString(m_api));
    for (Direction direction : {Direction::Output, Direction::Input}) {
        const std::vector<std::string>& list = names(direction);
        for (std::size_t id = 0; id < list.size(); ++id) {
            ini.setValue(keyOf(direction, static_cast<int>(id)), QString::fromStdString(list[id]));
        }
        QStringList marks;
        for (const int id : forgottenIds(direction)) {
            marks.append(QString::number(id));
        }
        if (marks.isEmpty()) {
            // QSettings keeps keys that are not written, so without the removal the last mark
            // cleared by remember would return at the next load.
            ini.remove(forgottenKeyOf(direction));
        } else {
            ini.setValue(forgottenKeyOf(direction), marks.join(u' '));
        }
    }
    ini.endGroup();
    // The write happens here, so that status() below can report its failure. On failure m_changed
    // stays set and the caller can tell that a save is still due.
    ini.sync();
    const bool ok = ini.status() == QSettings::NoError;
    if (ok) {
        m_changed = false;
    }
    return ok;
}

// A known name gets its id back even when it is forgotten; the mark stays until remember is
// called. A new name that cannot be stored yields -1 and changes nothing.
int PortNames::idFor(Direction direction, const std::string& name) {
    const int known = find(direction, name);
    if (known >= 0 || !storable(name)) {
        return known;
    }
    std::vector<std::string>& list = names(direction);
    list.push_back(name);
    m_changed = true;
    // The new name is last, so with two names already there the size becomes 3 and the id is 2.
    return static_cast<int>(list.size()) - 1;
}

int PortNames::find(Direction direction, const std::string& name) const {
    const std::vector<std::string>& list = names(direction);
    for (std::size_t id = 0; id < list.size(); ++id) {
        if (list[id] == name) {
            return static_cast<int>(id);
        }
    }
    return -1;
}

std::string PortNames::nameOf(Direction direction, int id) const {
    const std::vector<std::string>& list = names(direction);
    if (id < 0 || id >= static_cast<int>(list.size())) {
        return {};
    }
    return list[static_cast<std::size_t>(id)];
}

// Forgotten ports are counted too, so a caller that lists ports has to ask forgotten() for each
// id.
int PortNames::count(Direction direction) const {
    return static_cast<int>(names(direction).size());
}

void PortNames::forget(Direction direction, int id) {
    if (id < 0 || id >= count(direction) || forgotten(direction, id)) {
        return;
    }
    std::vector<int>& ids = forgottenIds(direction);
    // Inserting before the first larger id keeps the order: 3 put into {1, 4} gives {1, 3, 4}. The
    // check above has already turned away an id that is present.
    ids.insert(std::upper_bound(ids.begin(), ids.end(), id), id);
    m_changed = true;
}

void PortNames::remember(Direction direction, int id) {
    std::vector<int>& ids = forgottenIds(direction);
    const auto at = std::lower_bound(ids.begin(), ids.end(), id);
    // lower_bound gives the first id not below the wanted one, which may be another: looking for 3
    // in {1, 4} stops at 4, and nothing may be erased then. Ids out of range are never in the list
    // and end here as well.
    if (at != ids.end() && *at == id) {
        ids.erase(at);
        m_changed = true;
    }
}

bool PortNames::forgotten(Direction direction, int id) const {
    const std::vector<int>& ids = forgottenIds(direction);
    return std::binary_search(ids.begin(), ids.end(), id);
}

} // namespace kw
