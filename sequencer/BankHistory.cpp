#include "sequencer/BankHistory.h"

#include "sequencer/Editing.h"
#include "sequencer/SequencerState.h"
#include "sequencer/SongList.h"
#include "sequencer/Tempo.h"

#include <algorithm>
#include <cstring>

namespace kw {

namespace {

// The state's values the user edits and undo restores.
struct Values {
    std::int16_t bpm = 0;
    std::uint8_t defaultVelocity = 0;
    std::int16_t soloActive = 0;
    std::int16_t trackMute[kTracksPerPattern] = {};

    bool operator==(const Values& o) const {
        return bpm == o.bpm && defaultVelocity == o.defaultVelocity && soloActive == o.soloActive &&
               std::memcmp(trackMute, o.trackMute, sizeof trackMute) == 0;
    }
};

// What the bank stores about its devices and its playing: a change makes the bank modified.
struct Settings {
    std::int16_t outDeviceIds[kMaxPorts] = {};
    std::int16_t inDeviceIds[kMaxPorts] = {};
    std::uint16_t outCount = 0;
    std::uint16_t inCount = 0;
    std::int16_t followExtClock = 0;
    std::int16_t extStartStop = 0;
    std::int16_t controllerPort = 0;
    std::int16_t controllerChannel = 0;
    std::int16_t playMode = 0;

    bool operator==(const Settings& o) const {
        return std::memcmp(outDeviceIds, o.outDeviceIds, sizeof outDeviceIds) == 0 &&
               std::memcmp(inDeviceIds, o.inDeviceIds, sizeof inDeviceIds) == 0 &&
               outCount == o.outCount && inCount == o.inCount &&
               followExtClock == o.followExtClock && extStartStop == o.extStartStop &&
               controllerPort == o.controllerPort && controllerChannel == o.controllerChannel &&
               playMode == o.playMode;
    }
};

Values readValues(const SequencerState& s) {
    Values v;
    v.bpm = s.bpm;
    v.defaultVelocity = s.defaultVelocity;
    v.soloActive = s.soloActive;
    for (int i = 0; i < kTracksPerPattern; ++i) {
        v.trackMute[i] = s.trackMute[i];
    }
    return v;
}

Settings readSettings(const SequencerState& s) {
    Settings v;
    for (int i = 0; i < kMaxPorts; ++i) {
        v.outDeviceIds[i] = s.outDeviceIds[i];
        v.inDeviceIds[i] = s.inDeviceIds[i];
    }
    v.outCount = s.outCount;
    v.inCount = s.inCount;
    v.followExtClock = s.followExtClock;
    v.extStartStop = s.extStartStop;
    v.controllerPort = s.controllerPort;
    v.controllerChannel = s.controllerChannel;
    v.playMode = s.playMode;
    return v;
}

// A pattern's contents without the words that only mean something while the program runs.
Pattern normalised(const Pattern& live) {
    Pattern copy;
    std::memcpy(&copy, &live, sizeof(Pattern));
    copy.blockHandle = 0;
    for (Track& t : copy.tracks) {
        t.outHandle = 0;
        t.sounding = 0;
    }
    return copy;
}

const unsigned char* bytesOf(const void* p) {
    return static_cast<const unsigned char*>(p);
}

// Compares a track's contents: everything but its handle and `sounding`.
bool sameTrack(const Track& a, const Track& b) {
    const unsigned char* x = bytesOf(&a);
    const unsigned char* y = bytesOf(&b);
    constexpr std::size_t kMessage = offsetof(Track, message);
    constexpr std::size_t kGroup = offsetof(Track, group);
    return std::memcmp(x, y, sizeof(std::int16_t)) == 0 &&
           std::memcmp(x + kMessage, y + kMessage, sizeof(std::uint32_t)) == 0 &&
           std::memcmp(x + kGroup, y + kGroup, sizeof(Track) - kGroup) == 0;
}

bool samePattern(const Pattern& a, const Pattern& b) {
    constexpr std::size_t kHeader = offsetof(Pattern, name);
    constexpr std::size_t kTracks = offsetof(Pattern, tracks);
    if (std::memcmp(bytesOf(&a) + kHeader, bytesOf(&b) + kHeader, kTracks - kHeader) != 0) {
        return false;
    }
    for (int t = 0; t < kTracksPerPattern; ++t) {
        if (!sameTrack(a.tracks[t], b.tracks[t])) {
            return false;
        }
    }
    return true;
}

int liveCount(const SequencerState& s) {
    int count = std::min<int>(s.patternCount, kMaxPatterns);
    for (int i = 0; i < count; ++i) {
        if (!patternAt(&s, i)) {
            return i;
        }
    }
    return count;
}

// The song walked from its head, never further than any song could reach.
std::vector<std::int16_t> readSong(const SequencerState& s) {
    std::vector<std::int16_t> song;
    for (const SongEntry* e = songEntry(s.songHead); e && song.size() < 0xFFFF;
         e = songEntry(e->next)) {
        song.push_back(e->pattern);
    }
    return song;
}

enum class LocusKind {
    Other,
    Tempo,
    DefaultVelocity,
    LoopCount,
    TrackPort,
    TrackMessage,
    TrackGroup,
    StepVelocity,
};

// The one value a step adjusts, when it adjusts just one; repeated adjustments of it merge.
struct Locus {
    LocusKind kind = LocusKind::Other;
    int pattern = -1;
    int track = -1;
    int step = -1;
    bool operator==(const Locus&) const = default;
};

struct PatternSide {
    bool exists = false;
    Pattern pattern{};
};

struct PatternChange {
    int index = 0;
    PatternSide before;
    PatternSide after;
};

} // namespace

struct BankHistory::Image {
    Values values;
    Settings settings;
    std::int16_t stepCursor = -1;
    std::vector<Pattern> patterns; // normalised
    std::vector<std::int16_t> song;
};

struct BankHistory::Step {
    Locus locus;
    bool hasValues = false;
    Values valuesBefore;
    Values valuesAfter;
    std::int16_t cursorBefore = -1;
    std::int16_t cursorAfter = -1;
    int countBefore = 0;
    int countAfter = 0;
    std::vector<PatternChange> patterns;
    bool hasSong = false;
    std::vector<std::int16_t> songBefore;
    std::vector<std::int16_t> songAfter;

    std::size_t bytes() const {
        return sizeof(Step) + patterns.size() * sizeof(PatternChange) +
               (songBefore.size() + songAfter.size()) * sizeof(std::int16_t);
    }
    // True when applying the step changes nothing (adjustments that came back to the start).
    bool isEmpty() const {
        if (countBefore != countAfter || (hasSong && songBefore != songAfter) ||
            (hasValues && !(valuesBefore == valuesAfter))) {
            return false;
        }
        for (const PatternChange& c : patterns) {
            if (c.before.exists != c.after.exists ||
                (c.before.exists && !samePattern(c.before.pattern, c.after.pattern))) {
                return false;
            }
        }
        return true;
    }
};

namespace {

Locus trackLocus(const Track& a, const Track& b, int pattern, int track) {
    Track probe;
    std::memcpy(&probe, &a, sizeof(Track));
    probe.port = b.port;
    if (sameTrack(probe, b)) {
        return {LocusKind::TrackPort, pattern, track, -1};
    }
    std::memcpy(&probe, &a, sizeof(Track));
    probe.message = b.message;
    if (sameTrack(probe, b)) {
        return {LocusKind::TrackMessage, pattern, track, -1};
    }
    std::memcpy(&probe, &a, sizeof(Track));
    probe.group = b.group;
    if (sameTrack(probe, b)) {
        return {LocusKind::TrackGroup, pattern, track, -1};
    }
    int changed = -1;
    for (int s = 0; s < kStepsPerTrack; ++s) {
        if (a.steps[s] != b.steps[s]) {
            if (changed >= 0) {
                return {};
            }
            changed = s;
        }
    }
    std::memcpy(&probe, &a, sizeof(Track));
    if (changed < 0) {
        return {};
    }
    probe.steps[changed] = b.steps[changed];
    // Only a new velocity of a step that sounds before and after: setting or clearing a step is
    // an edit of its own every time.
    if (sameTrack(probe, b) && (a.steps[changed] & kStepVelocityMask) != 0 &&
        (b.steps[changed] & kStepVelocityMask) != 0) {
        return {LocusKind::StepVelocity, pattern, track, changed};
    }
    return {};
}

Locus locusOf(const BankHistory::Step& step) {
    if (step.countBefore != step.countAfter || step.hasSong) {
        return {};
    }
    if (step.hasValues) {
        if (!step.patterns.empty()) {
            return {};
        }
        Values probe = step.valuesBefore;
        probe.bpm = step.valuesAfter.bpm;
        if (probe == step.valuesAfter) {
            return {LocusKind::Tempo};
        }
        probe = step.valuesBefore;
        probe.defaultVelocity = step.valuesAfter.defaultVelocity;
        if (probe == step.valuesAfter) {
            return {LocusKind::DefaultVelocity};
        }
        return {};
    }
    if (step.patterns.size() != 1) {
        return {};
    }
    const PatternChange& c = step.patterns.front();
    if (!c.before.exists || !c.after.exists) {
        return {};
    }
    const Pattern& a = c.before.pattern;
    const Pattern& b = c.after.pattern;
    Pattern probe = a;
    probe.loopCount = b.loopCount;
    if (samePattern(probe, b)) {
        return {LocusKind::LoopCount, c.index};
    }
    int changedTrack = -1;
    for (int t = 0; t < kTracksPerPattern; ++t) {
        if (!sameTrack(a.tracks[t], b.tracks[t])) {
            if (changedTrack >= 0) {
                return {};
            }
            changedTrack = t;
        }
    }
    if (changedTrack < 0) {
        return {};
    }
    std::memcpy(&probe, &a, sizeof(Pattern));
    std::memcpy(&probe.tracks[changedTrack], &b.tracks[changedTrack], sizeof(Track));
    if (!samePattern(probe, b)) {
        return {}; // the pattern's own parameters changed as well
    }
    return trackLocus(a.tracks[changedTrack], b.tracks[changedTrack], c.index, changedTrack);
}

// Releases every sounding track numbered `track` in every pattern: its mute is about to silence
// it, and the engine sends no release for a track it no longer plays.
void releaseTrackEverywhere(MidiService& midi, SequencerState* s, int track) {
    const int count = liveCount(*s);
    for (int i = 0; i < count; ++i) {
        ReleaseTrack(midi, &patternAt(s, i)->tracks[track]);
    }
}

// Writes a pattern's contents into a live pattern, keeping its block handle; a track whose
// contents change is released first, so that no note of the old contents is left hanging.
void writePattern(MidiService& midi, const SequencerState& s, Pattern* live,
                  const Pattern& target) {
    for (int t = 0; t < kTracksPerPattern; ++t) {
        if (!sameTrack(live->tracks[t], target.tracks[t])) {
            ReleaseTrack(midi, &live->tracks[t]);
        }
    }
    const std::uint16_t handle = live->blockHandle;
    std::int16_t sounding[kTracksPerPattern];
    for (int t = 0; t < kTracksPerPattern; ++t) {
        sounding[t] = live->tracks[t].sounding;
    }
    std::memcpy(live, &target, sizeof(Pattern));
    live->blockHandle = handle;
    for (int t = 0; t < kTracksPerPattern; ++t) {
        Track& track = live->tracks[t];
        track.sounding = sounding[t];
        // As ResolvePorts gives it; that function is not called here because with no output
        // open it would also clear every track's port, which is the bank's contents.
        const int port = track.port;
        track.outHandle = port >= 1 && port <= s.outCount && port <= kMaxPorts
                              ? s.outHandles[port - 1]
                              : std::uint16_t{0};
    }
}

// Swaps a new song in, as the song editor does: the cursor moves to the new song's first entry
// that plays the current pattern, or to none, so a playing song goes on from there.
void swapSong(SequencerState* s, SongEntry* head) {
    SongEntry* old = songEntry(s->songHead);
    s->songHead = farOf(head);
    SongEntry* cursor = nullptr;
    int guard = 0;
    for (SongEntry* e = head; e && guard < 0x10000; e = songEntry(e->next), ++guard) {
        if (e->pattern == s->currentPattern) {
            cursor = e;
            break;
        }
    }
    s->songCursor = farOf(cursor);
    releaseSong(old);
}

// The changes from the image to the records, as a step that is yet to be given its locus.
std::unique_ptr<BankHistory::Step> stepFrom(const BankHistory::Image& image,
                                            const SequencerState& state) {
    auto step = std::make_unique<BankHistory::Step>();
    const Values values = readValues(state);
    if (!(values == image.values)) {
        step->hasValues = true;
        step->valuesBefore = image.values;
        step->valuesAfter = values;
    }
    const int count = liveCount(state);
    const int imageCount = static_cast<int>(image.patterns.size());
    step->countBefore = imageCount;
    step->countAfter = count;
    for (int i = 0; i < std::max(count, imageCount); ++i) {
        const Pattern* live = i < count ? patternAt(&state, i) : nullptr;
        const Pattern* old = i < imageCount ? &image.patterns[i] : nullptr;
        if (live && old && samePattern(*live, *old)) {
            continue;
        }
        PatternChange change;
        change.index = i;
        if (old) {
            change.before = {true, *old};
        }
        if (live) {
            change.after = {true, normalised(*live)};
        }
        step->patterns.push_back(change);
    }
    std::vector<std::int16_t> song = readSong(state);
    if (song != image.song) {
        step->hasSong = true;
        step->songBefore = image.song;
        step->songAfter = std::move(song);
    }
    step->cursorBefore = image.stepCursor;
    step->cursorAfter = state.stepCursor;
    return step;
}

// Brings the image to the records a step made, going forward (or back when `forward` is false).
void imageFollows(BankHistory::Image& image, const BankHistory::Step& step, bool forward) {
    if (step.hasValues) {
        image.values = forward ? step.valuesAfter : step.valuesBefore;
    }
    image.stepCursor = forward ? step.cursorAfter : step.cursorBefore;
    const int count = forward ? step.countAfter : step.countBefore;
    image.patterns.resize(static_cast<std::size_t>(count));
    for (const PatternChange& c : step.patterns) {
        const PatternSide& side = forward ? c.after : c.before;
        if (side.exists && c.index < count) {
            image.patterns[static_cast<std::size_t>(c.index)] = side.pattern;
        }
    }
    if (step.hasSong) {
        image.song = forward ? step.songAfter : step.songBefore;
    }
}

const PatternSide& sideOf(const PatternChange& c, bool forward) {
    return forward ? c.after : c.before;
}

// What a restore makes before it changes anything: the song it swaps in and the patterns it adds
// (from `count` up to `target`). Running out of memory releases what was made, and the records
// are as they were.
bool makeRestoredParts(SequencerState* s, const BankHistory::Step& step, bool forward, int count,
                       int target, SongEntry** newSong) {
    *newSong = nullptr;
    if (step.hasSong) {
        const std::vector<std::int16_t>& song = forward ? step.songAfter : step.songBefore;
        const std::vector<int> indices(song.begin(), song.end());
        const SongBuild built = buildSong(indices);
        if (!built.complete) {
            releaseSong(built.head);
            return false;
        }
        *newSong = built.head;
    }
    for (int i = count; i < target; ++i) {
        const PatternChange* change = nullptr;
        for (const PatternChange& c : step.patterns) {
            if (c.index == i && sideOf(c, forward).exists) {
                change = &c;
            }
        }
        char name[kPatternNameSize] = {};
        if (change) {
            std::memcpy(name, sideOf(*change, forward).pattern.name, kPatternNameSize - 1);
        }
        if (!change || AddPattern(s, name) == 0) {
            while (liveCount(*s) > count) {
                RemoveLastPattern(s);
            }
            releaseSong(*newSong);
            *newSong = nullptr;
            return false;
        }
    }
    return true;
}

// Writes the step's patterns and removes those from `target` on, releasing what they sound.
void restorePatterns(MidiService& midi, SequencerState* s, const BankHistory::Step& step,
                     bool forward, int count, int target, HistoryRestore& result) {
    for (const PatternChange& c : step.patterns) {
        const PatternSide& side = sideOf(c, forward);
        if (!side.exists || c.index >= target) {
            continue;
        }
        writePattern(midi, *s, patternAt(s, c.index), side.pattern);
        result.patterns.push_back(c.index);
    }
    for (int i = count - 1; i >= target; --i) {
        for (Track& t : patternAt(s, i)->tracks) {
            ReleaseTrack(midi, &t);
        }
        RemoveLastPattern(s);
    }
    if (target != count) {
        result.patternCount = true;
        if (s->currentPattern >= target) {
            s->currentPattern = 0;
        }
        if (s->startPattern >= target) {
            s->startPattern = 0;
        }
    }
}

// The mutes, solo, default velocity and tempo; a tempo change while playing on our own clock
// takes effect at the next tick.
void restoreValues(MidiService& midi, SequencerState* s, const Values& v) {
    for (int t = 0; t < kTracksPerPattern; ++t) {
        if (v.trackMute[t] != 0 && s->trackMute[t] == 0) {
            releaseTrackEverywhere(midi, s, t);
        }
        s->trackMute[t] = v.trackMute[t];
    }
    s->soloActive = v.soloActive;
    s->defaultVelocity = v.defaultVelocity;
    if (s->bpm != v.bpm) {
        s->bpm = v.bpm;
        if (s->playing != 0 && s->followExtClock == 0) {
            s->pendingPeriod = static_cast<std::int16_t>(TickPeriodMs(v.bpm));
        }
    }
}

} // namespace

BankHistory::BankHistory() : BankHistory(Limits{}) {}

BankHistory::BankHistory(Limits limits)
    : m_limits(limits), m_image(std::make_unique<Image>()), m_saved(std::make_unique<Image>()) {}

BankHistory::~BankHistory() = default;

void BankHistory::reset(const SequencerState& state) {
    m_undo.clear();
    m_redo.clear();
    m_bytes = 0;
    m_sealed = true;
    Image& image = *m_image;
    image.values = readValues(state);
    image.settings = readSettings(state);
    image.stepCursor = state.stepCursor;
    image.patterns.clear();
    const int count = liveCount(state);
    for (int i = 0; i < count; ++i) {
        image.patterns.push_back(normalised(*patternAt(&state, i)));
    }
    image.song = readSong(state);
    *m_saved = image;
}

bool BankHistory::commit(const SequencerState& state) {
    Image& image = *m_image;
    bool changed = false;
    const Settings settings = readSettings(state);
    if (!(settings == image.settings)) {
        image.settings = settings;
        changed = true;
    }
    std::unique_ptr<Step> step = stepFrom(image, state);
    if (!step->hasValues && !step->hasSong && step->patterns.empty()) {
        image.stepCursor = state.stepCursor; // moving the step-entry position alone is no edit
        return changed;
    }
    imageFollows(image, *step, true);

    for (const auto& redo : m_redo) {
        m_bytes -= redo->bytes();
    }
    m_redo.clear();

    step->locus = locusOf(*step);
    Step* top = m_undo.empty() ? nullptr : m_undo.back().get();
    if (!m_sealed && top && step->locus.kind != LocusKind::Other && top->locus == step->locus) {
        m_bytes -= top->bytes();
        top->valuesAfter = step->valuesAfter;
        top->cursorAfter = step->cursorAfter;
        for (std::size_t i = 0; i < top->patterns.size() && i < step->patterns.size(); ++i) {
            top->patterns[i].after = step->patterns[i].after;
        }
        if (top->isEmpty()) {
            m_undo.pop_back(); // back where the adjustments started
            m_sealed = true;
        } else {
            m_bytes += top->bytes();
        }
        return true;
    }
    push(std::move(step));
    m_sealed = false;
    return true;
}

void BankHistory::seal() {
    m_sealed = true;
}

void BankHistory::push(std::unique_ptr<Step> step) {
    m_bytes += step->bytes();
    m_undo.push_back(std::move(step));
    while (m_undo.size() > 1 &&
           (m_undo.size() > m_limits.maxSteps || m_bytes > m_limits.maxBytes)) {
        m_bytes -= m_undo.front()->bytes();
        m_undo.erase(m_undo.begin());
    }
}

HistoryRestore BankHistory::undo(MidiService& midi, SequencerState* state) {
    if (!state) {
        return {};
    }
    commit(*state);
    if (m_undo.empty()) {
        return {};
    }
    HistoryRestore result = restore(midi, state, *m_undo.back(), false);
    if (result.done()) {
        m_redo.push_back(std::move(m_undo.back()));
        m_undo.pop_back();
        m_sealed = true;
    }
    return result;
}

HistoryRestore BankHistory::redo(MidiService& midi, SequencerState* state) {
    if (!state) {
        return {};
    }
    commit(*state);
    if (m_redo.empty()) {
        return {};
    }
    HistoryRestore result = restore(midi, state, *m_redo.back(), true);
    if (result.done()) {
        m_undo.push_back(std::move(m_redo.back()));
        m_redo.pop_back();
        m_sealed = true;
    }
    return result;
}

HistoryRestore BankHistory::restore(MidiService& midi, SequencerState* s, Step& step,
                                    bool forward) {
    HistoryRestore result;
    const int target = forward ? step.countAfter : step.countBefore;
    const int count = liveCount(*s);

    // Removing a pattern the engine is playing would pull it from under the engine.
    if (target < count && s->playing != 0 &&
        (s->currentPattern >= target || s->startPattern >= target)) {
        result.status = HistoryRestore::Status::PatternPlaying;
        return result;
    }
    // What has to be made comes first, so that running out of memory changes nothing.
    SongEntry* newSong = nullptr;
    if (!makeRestoredParts(s, step, forward, count, target, &newSong)) {
        result.status = HistoryRestore::Status::OutOfMemory;
        return result;
    }
    restorePatterns(midi, s, step, forward, count, target, result);
    if (step.hasValues) {
        restoreValues(midi, s, forward ? step.valuesAfter : step.valuesBefore);
        result.values = true;
    }
    if (step.cursorBefore != step.cursorAfter) {
        s->stepCursor = forward ? step.cursorAfter : step.cursorBefore;
        result.stepCursor = true;
    }
    if (step.hasSong) {
        swapSong(s, newSong);
        result.song = true;
    }

    // The image is the records again.
    Image& image = *m_image;
    imageFollows(image, step, forward);
    image.values = readValues(*s);
    image.stepCursor = s->stepCursor;
    image.song = readSong(*s);
    result.status = HistoryRestore::Status::Done;
    return result;
}

void BankHistory::markSaved() {
    *m_saved = *m_image;
    m_sealed = true;
}

bool BankHistory::isModified() const {
    const Image& now = *m_image;
    const Image& saved = *m_saved;
    if (!(now.values == saved.values) || !(now.settings == saved.settings) ||
        now.song != saved.song || now.patterns.size() != saved.patterns.size()) {
        return true;
    }
    for (std::size_t i = 0; i < now.patterns.size(); ++i) {
        if (!samePattern(now.patterns[i], saved.patterns[i])) {
            return true;
        }
    }
    return false;
}

} // namespace kw
