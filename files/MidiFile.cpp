#include "files/MidiFile.h"

#include "files/AtomicFile.h"
#include "sequencer/PassWalker.h"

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

    void header() {
        const std::uint8_t head[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1};
        m_buffer.insert(m_buffer.end(), std::begin(head), std::end(head));
        writeBigEndian16(m_buffer, kMidiDivision);
        const std::uint8_t track[] = {'M', 'T', 'r', 'k', 0, 0, 0, 0};
        m_buffer.insert(m_buffer.end(), std::begin(track), std::end(track));
        const std::uint8_t meta[] = {0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18,
                                     0x08, 0x00, 0xFF, 0x59, 0x02, 0x00, 0x00};
        m_buffer.insert(m_buffer.end(), std::begin(meta), std::end(meta));
        m_trackLength = sizeof(meta);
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

// One pass of a pattern by the walker's rules: at each tick the firing step's triggers, then the
// due releases, tracks in index order within each group.
void renderPass(TrackWriter& out, const Pattern& p, const SequencerState& s) {
    if (p.timingPreset < 0 || p.timingPreset >= kPresetCount) {
        return;
    }
    const TimingPreset& preset = s.presets[p.timingPreset];
    PassWalker walker;
    for (;;) {
        const PassTick tick = walker.advance(preset, p.lastStep);
        if (tick.fires) {
            for (const Track& t : p.tracks) {
                const std::uint8_t velocity = t.steps[tick.step] & kStepVelocityMask;
                if (velocity != 0) {
                    const std::uint32_t m = t.message;
                    out.event(messageStatus(m), messageData1(m),
                              static_cast<std::uint8_t>(messageData2(m) | velocity));
                }
            }
        }
        if (tick.releases) {
            for (const Track& t : p.tracks) {
                if ((t.steps[tick.step] & kStepEndBit) != 0) {
                    const std::uint32_t m = t.message;
                    out.event(messageStatus(m), messageData1(m), messageData2(m));
                }
            }
        }
        out.advance(1);
        if (tick.passEnds) {
            return;
        }
    }
}

// Returns false when handing on the bytes failed.
bool render(const BankSnapshot& bank, TrackWriter& out) {
    out.header();
    // 1. The song, one pass per entry. An entry naming no pattern has nothing to play.
    for (const std::int16_t index : bank.song) {
        if (index >= 0 && static_cast<std::size_t>(index) < bank.patterns.size()) {
            renderPass(out, bank.patterns[static_cast<std::size_t>(index)], bank.state);
        }
    }
    // 2. One silent bar between the song and the patterns, also after an empty song.
    out.advance(kMidiGapTicks);
    // 3. Every pattern once, in index order.
    for (const Pattern& p : bank.patterns) {
        renderPass(out, p, bank.state);
    }
    return out.finish();
}

} // namespace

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

FileReport writeMidiFile(const BankSnapshot& bank, const std::string& path) {
    AtomicFile file;
    bool ok = file.open(path);
    if (ok) {
        TrackWriter out([&](std::span<const std::uint8_t> bytes) { return file.write(bytes); });
        ok = render(bank, out);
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
        r.messages.emplace_back(filetext::kCommandFailed);
        r.detail = file.error();
        r.reason = file.reason();
        return r;
    }
    return {};
}

} // namespace kw
