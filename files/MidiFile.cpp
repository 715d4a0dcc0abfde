#include "files/MidiFile.h"

#include "files/AtomicFile.h"
#include "resources/Strings.h"
#include "sequencer/PassWalker.h"

#include <array>
#include <functional>

namespace kw {
namespace {

constexpr std::size_t kTrackLengthOffset = 18;
// The largest delta a variable-length quantity of the standard's four bytes can carry.
constexpr std::uint64_t kMaxDelta = 0x0FFFFFFF;
// Events are handed on in pieces of about this size, so that a long song is never held whole.
constexpr std::size_t kFlushSize = 64 * 1024;

using Flush = std::function<bool(std::span<const std::uint8_t>)>;

// Writes the track event by event, counting the track length as it goes.
class TrackWriter {
public:
    explicit TrackWriter(Flush flush) : m_flush(std::move(flush)) {}

    void header(int bpm) {
        const std::uint8_t head[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1};
        m_buffer.insert(m_buffer.end(), std::begin(head), std::end(head));
        writeBigEndian16(m_buffer, kMidiDivision);
        const std::uint8_t track[] = {'M', 'T', 'r', 'k', 0, 0, 0, 0};
        m_buffer.insert(m_buffer.end(), std::begin(track), std::end(track));
        const std::uint8_t meta[] = {0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18,
                                     0x08, 0x00, 0xFF, 0x59, 0x02, 0x00, 0x00};
        m_buffer.insert(m_buffer.end(), std::begin(meta), std::end(meta));
        const std::uint32_t tempo = midiTempoFor(bpm);
        const std::uint8_t setTempo[] = {0x00,
                                         0xFF,
                                         0x51,
                                         0x03,
                                         static_cast<std::uint8_t>(tempo >> 16),
                                         static_cast<std::uint8_t>(tempo >> 8),
                                         static_cast<std::uint8_t>(tempo)};
        m_buffer.insert(m_buffer.end(), std::begin(setTempo), std::end(setTempo));
        m_trackLength = sizeof(meta) + sizeof(setTempo);
    }

    void advance(std::uint64_t ticks) { m_now += ticks; }

    void event(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
        std::uint64_t delta = m_now - m_lastTime;
        // A silence longer than a delta can say is bridged with empty text events, which every
        // reader skips, so that the events after it keep their time.
        while (delta > kMaxDelta) {
            put(kMaxDelta, {0xFF, 0x01, 0x00});
            delta -= kMaxDelta;
        }
        put(delta, {status, data1, data2});
        m_lastTime = m_now;
    }

    // Ends the track; false if handing on the bytes failed.
    bool finish() {
        const std::uint8_t end[] = {0x00, 0xFF, 0x2F, 0x00};
        m_buffer.insert(m_buffer.end(), std::begin(end), std::end(end));
        m_trackLength += sizeof(end);
        return flush();
    }

    std::uint32_t trackLength() const { return static_cast<std::uint32_t>(m_trackLength); }
    bool failed() const { return m_failed; }

private:
    void put(std::uint64_t delta, std::initializer_list<std::uint8_t> bytes) {
        m_trackLength += static_cast<std::uint64_t>(
            writeVariableLength(m_buffer, static_cast<std::uint32_t>(delta)));
        m_buffer.insert(m_buffer.end(), bytes);
        m_trackLength += bytes.size();
        if (m_buffer.size() >= kFlushSize) {
            flush();
        }
    }

    bool flush() {
        if (!m_failed && !m_buffer.empty() && !m_flush(m_buffer)) {
            m_failed = true;
        }
        m_buffer.clear();
        return !m_failed;
    }

    Flush m_flush;
    std::vector<std::uint8_t> m_buffer;
    std::uint64_t m_now = 0;
    std::uint64_t m_lastTime = 0;
    std::uint64_t m_trackLength = 0;
    bool m_failed = false;
};

// Which of the playing pattern's note tracks sound now, carried from pass to pass of the same
// pattern as the engine's `sounding` flags are.
using Sounding = std::array<bool, kTracksPerPattern>;

void release(TrackWriter& out, const Track& t) {
    const std::uint32_t m = t.message;
    out.event(messageStatus(m), messageData1(m), messageData2(m));
}

// One pass of a pattern by the walker's rules and the release rule playback follows
// (PassWalker.h): at each tick the firing step's triggers (each ending its track's sounding note
// first), then the due releases of sounding notes, tracks in index order within each group. With
// `endsHeldNotes` the notes still sounding are released on the pass's last tick, as playback does
// when it moves to a different pattern.
void renderPass(TrackWriter& out, const Pattern& p, const SequencerState& s, Sounding& sounding,
                bool endsHeldNotes) {
    if (p.timingPreset < 0 || p.timingPreset >= kPresetCount) {
        return;
    }
    const TimingPreset& preset = s.presets[p.timingPreset];
    PassWalker walker;
    for (;;) {
        const PassTick tick = walker.advance(preset, p.lastStep);
        if (tick.fires) {
            for (int i = 0; i < kTracksPerPattern; ++i) {
                const Track& t = p.tracks[i];
                const std::uint8_t velocity = t.steps[tick.step] & kStepVelocityMask;
                if (velocity == 0) {
                    continue;
                }
                if (sounding[i]) {
                    release(out, t);
                }
                const std::uint32_t m = t.message;
                out.event(messageStatus(m), messageData1(m),
                          static_cast<std::uint8_t>(messageData2(m) | velocity));
                sounding[i] = !isControllerTrack(m);
            }
        }
        if (tick.releases) {
            for (int i = 0; i < kTracksPerPattern; ++i) {
                if ((p.tracks[i].steps[tick.step] & kStepEndBit) != 0 && sounding[i]) {
                    release(out, p.tracks[i]);
                    sounding[i] = false;
                }
            }
        }
        if (tick.passEnds && endsHeldNotes) {
            for (int i = 0; i < kTracksPerPattern; ++i) {
                if (sounding[i]) {
                    release(out, p.tracks[i]);
                    sounding[i] = false;
                }
            }
        }
        out.advance(1);
        if (tick.passEnds) {
            return;
        }
    }
}

bool playable(const BankSnapshot& bank, std::int16_t index) {
    return index >= 0 && static_cast<std::size_t>(index) < bank.patterns.size();
}

// Returns false when handing on the bytes failed.
bool render(const BankSnapshot& bank, TrackWriter& out, const MidiFileProgress& progress = {}) {
    const std::size_t total = bank.song.size() + bank.patterns.size();
    std::size_t done = 0;
    const auto tell = [&] {
        if (progress) {
            progress(++done, total);
        }
    };
    out.header(bank.state.bpm);
    Sounding sounding{};
    // 1. The song, one pass per entry. An entry naming no pattern has nothing to play. Held notes
    //    carry into the next entry only when it plays the same pattern, and all end with the song.
    for (std::size_t e = 0; e < bank.song.size(); ++e) {
        const std::int16_t index = bank.song[e];
        tell();
        if (!playable(bank, index)) {
            continue;
        }
        std::size_t next = e + 1;
        while (next < bank.song.size() && !playable(bank, bank.song[next])) {
            ++next;
        }
        const bool samePatternNext = next < bank.song.size() && bank.song[next] == index;
        renderPass(out, bank.patterns[static_cast<std::size_t>(index)], bank.state, sounding,
                   !samePatternNext);
    }
    // 2. One silent bar between the song and the patterns, also after an empty song.
    out.advance(kMidiGapTicks);
    // 3. Every pattern once, in index order, each ending its own notes.
    for (const Pattern& p : bank.patterns) {
        renderPass(out, p, bank.state, sounding, true);
        tell();
    }
    return out.finish();
}

} // namespace

std::uint32_t midiTempoFor(int bpm) {
    if (bpm <= 0) {
        bpm = 120; // never in a bank; the standard's own default
    }
    // Microseconds per quarter note, to the nearest: 140 BPM is 428571.
    const std::uint32_t micros =
        (60'000'000u + static_cast<std::uint32_t>(bpm) / 2) / static_cast<std::uint32_t>(bpm);
    return micros > kMaxMidiTempo ? kMaxMidiTempo : micros;
}

void writeBigEndian16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void writeBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

int writeVariableLength(std::vector<std::uint8_t>& out, std::uint32_t value) {
    std::uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    for (int i = n - 1; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(groups[i] | (i > 0 ? 0x80 : 0x00)));
    }
    return n;
}

std::vector<std::uint8_t> encodeMidiFile(const BankSnapshot& bank) {
    std::vector<std::uint8_t> file;
    TrackWriter out([&](std::span<const std::uint8_t> bytes) {
        file.insert(file.end(), bytes.begin(), bytes.end());
        return true;
    });
    render(bank, out);
    std::vector<std::uint8_t> length;
    writeBigEndian32(length, out.trackLength());
    std::copy(length.begin(), length.end(), file.begin() + kTrackLengthOffset);
    return file;
}

FileReport writeMidiFile(const BankSnapshot& bank, const std::string& path,
                         const MidiFileProgress& progress) {
    AtomicFile file;
    bool ok = file.open(path);
    if (ok) {
        TrackWriter out([&](std::span<const std::uint8_t> bytes) { return file.write(bytes); });
        ok = render(bank, out, progress);
        if (ok) {
            // The length is known only once every event is out.
            std::vector<std::uint8_t> length;
            writeBigEndian32(length, out.trackLength());
            ok = file.writeAt(kTrackLengthOffset, length) && file.commit();
        }
    }
    if (!ok) {
        FileReport r;
        r.status = FileStatus::CommandFailed;
        r.messages.emplace_back(text::kCommandFailed);
        r.detail = file.error();
        r.reason = file.reason();
        return r;
    }
    return {};
}

} // namespace kw
