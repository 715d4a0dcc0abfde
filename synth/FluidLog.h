// FluidSynth's log, kept off the terminal.
//
// FluidSynth prints its warnings and errors to standard error by default, which would scatter
// lines like "fluidsynth: error: Unable to open file" over a terminal running `kettlewerk render`
// and over the desktop program's output. Its log functions are process-wide, so they are
// replaced once, for every level, by one that drops the text unless a FluidLogCapture is active
// on the calling thread; then the errors are collected for the message the user sees. The same
// holds for what the libraries under FluidSynth print through GLib's log.
#pragma once

#include <string>

namespace kw {

// Installs the quiet log functions; safe to call from any thread, any number of times.
void quietFluidSynthLog();

// While alive, FluidSynth's errors and panics on this thread are collected here (warnings and
// lesser messages are dropped). Not for the audio thread: it allocates.
class FluidLogCapture {
public:
    FluidLogCapture();
    ~FluidLogCapture();
    FluidLogCapture(const FluidLogCapture&) = delete;
    FluidLogCapture& operator=(const FluidLogCapture&) = delete;

    // The first error FluidSynth reported, or "" when none was.
    const std::string& firstError() const { return m_firstError; }
    // Called by the log function.
    void noteError(const char* message) {
        if (m_firstError.empty()) {
            m_firstError = message;
        }
    }

private:
    std::string m_firstError;
    FluidLogCapture* m_outer;
};

} // namespace kw
