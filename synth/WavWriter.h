// A stereo WAV file written through libsndfile, all or nothing.
//
// The samples are 32-bit floating point: a render of many loud tracks can sum above full scale,
// which float keeps intact where 16-bit PCM would clip, and every audio editor and DAW reads it.
// The file is built as a temporary file beside the target (files/AtomicFile.h) and renamed over
// it only by commit(); a writer that is abandoned or destroyed first leaves no file behind and
// any old file at the target untouched.
#pragma once

#include "files/AtomicFile.h"

#include <cstddef>
#include <string>

typedef struct sf_private_tag SNDFILE;

namespace kw {

class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // False with error() set when the temporary file cannot be made.
    bool open(const std::string& path, int sampleRate);
    // Appends `frames` frames of interleaved left/right samples.
    bool write(const float* interleaved, std::size_t frames);
    // Completes the header and puts the file in place.
    bool commit();
    // Removes what was written; the target stays as it was.
    void abandon();

    // Why the last step failed, in words for the user ("No space left on device").
    const std::string& error() const { return m_error; }

    // libsndfile's virtual I/O, on the temporary file.
    long long length() const { return m_length; }
    long long seek(long long offset, int whence);
    long long tell() const { return m_position; }
    long long writeBytes(const void* data, long long count);

private:
    bool fail(std::string text);

    AtomicFile m_file;
    SNDFILE* m_sound = nullptr;
    long long m_position = 0;
    long long m_length = 0;
    bool m_failed = false;
    std::string m_error;
};

} // namespace kw
