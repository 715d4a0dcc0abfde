/*
 * Turns float frames into WAV bytes with libsndfile and sends those bytes to an AtomicFile. The
 * calls go open, write as often as needed, then commit or abandon. In between, libsndfile calls
 * back through the vio functions into seek, tell, length and writeBytes, which keep the file
 * position and length themselves. The first failure anywhere along this path is kept in m_error
 * and makes later writes fail until the next open.
 */
#include "synth/WavWriter.h"

#include <cstdint>
#include <cstdio>
#include <sndfile.h>
#include <span>

namespace kw {

namespace {

// The callbacks get their writer through `user`, which is the `this` that open() gives to
// sf_open_virtual.
sf_count_t vioLength(void* user) {
    return static_cast<WavWriter*>(user)->length();
}
sf_count_t vioSeek(sf_count_t offset, int whence, void* user) {
    return static_cast<WavWriter*>(user)->seek(offset, whence);
}
sf_count_t vioRead(void*, sf_count_t, void*) {
    return 0; // written only
}
sf_count_t vioWrite(const void* data, sf_count_t count, void* user) {
    return static_cast<WavWriter*>(user)->writeBytes(data, count);
}
sf_count_t vioTell(void* user) {
    return static_cast<WavWriter*>(user)->tell();
}

} // namespace

WavWriter::~WavWriter() {
    abandon();
}

bool WavWriter::fail(std::string text) {
    // The first reason is the one kept: a full disk noticed in writeBytes is not replaced by the
    // vaguer error libsndfile reports afterwards.
    if (!m_failed) {
        m_failed = true;
        m_error = std::move(text);
    }
    return false;
}

bool WavWriter::open(const std::string& path, int sampleRate) {
    // A writer can be used again: an unfinished file is dropped before the state is reset.
    abandon();
    m_failed = false;
    m_error.clear();
    m_position = 0;
    m_length = 0;
    if (!m_file.open(path)) {
        return fail(m_file.reason());
    }
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SF_VIRTUAL_IO io{vioLength, vioSeek, vioRead, vioWrite, vioTell};
    m_sound = sf_open_virtual(&io, SFM_WRITE, &info, this);
    if (m_sound == nullptr) {
        const std::string reason = sf_strerror(nullptr);
        m_file.abandon();
        return fail(m_error.empty() ? reason : m_error);
    }
    return true;
}

long long WavWriter::seek(long long offset, int whence) {
    long long base = 0;
    if (whence == SEEK_CUR) {
        base = m_position;
    } else if (whence == SEEK_END) {
        // With a length of 1000, SEEK_END and -10 give 990; only a result before the start is
        // refused.
        base = m_length;
    }
    if (base + offset < 0) {
        return -1;
    }
    m_position = base + offset;
    return m_position;
}

long long WavWriter::writeBytes(const void* data, long long count) {
    if (m_failed || count < 0) {
        return 0;
    }
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data),
                                              static_cast<std::size_t>(count));
    // Every write goes to its position: libsndfile seeks back to complete the header.
    if (!m_file.writeAt(static_cast<std::uint64_t>(m_position), bytes)) {
        fail(m_file.reason());
        return 0;
    }
    m_position += count;
    // Rewriting the header must not shorten the file: 40 bytes written at 0 in a file of 1000
    // leave the length at 1000.
    if (m_position > m_length) {
        m_length = m_position;
    }
    return count;
}

bool WavWriter::write(const float* interleaved, std::size_t frames) {
    if (m_sound == nullptr || m_failed) {
        return false;
    }
    const auto n = static_cast<sf_count_t>(frames);
    if (sf_writef_float(m_sound, interleaved, n) != n) {
        return fail(m_error.empty() ? sf_strerror(m_sound) : m_error);
    }
    return true;
}

bool WavWriter::commit() {
    if (m_sound == nullptr) {
        return false;
    }
    // sf_close writes the final sizes into the header.
    const int closed = sf_close(m_sound);
    // Cleared before the checks, so that the destructor's abandon() cannot close the handle twice.
    m_sound = nullptr;
    // m_failed is read after sf_close, whose own header write can fail in writeBytes.
    if (closed != 0 || m_failed) {
        fail(sf_error_number(closed));
        m_file.abandon();
        return false;
    }
    if (!m_file.commit()) {
        return fail(m_file.reason());
    }
    return true;
}

void WavWriter::abandon() {
    if (m_sound != nullptr) {
        // Closing may still write through the callbacks, so it comes before the temporary file is
        // dropped.
        sf_close(m_sound);
        m_sound = nullptr;
    }
    m_file.abandon();
}

} // namespace kw
