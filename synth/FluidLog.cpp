#include "synth/FluidLog.h"

#include <fluidsynth.h>
#include <glib.h>
#include <mutex>

namespace kw {

namespace {

thread_local FluidLogCapture* t_capture = nullptr;

void logToCapture(int level, const char* message, void* /*data*/) {
    if (t_capture != nullptr && message != nullptr &&
        (level == FLUID_PANIC || level == FLUID_ERR)) {
        t_capture->noteError(message);
    }
}

// FluidSynth hands files its own loader refuses to libinstpatch, which reports through GLib's
// log (a "CRITICAL" line for a damaged file). While a capture is active on the calling thread
// those lines are dropped; everything else goes where GLib would have sent it.
GLogFunc g_previousGlibHandler = nullptr;
gpointer g_previousGlibData = nullptr;

void glibToCapture(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    if (t_capture != nullptr) {
        return;
    }
    if (g_previousGlibHandler != nullptr) {
        g_previousGlibHandler(domain, level, message, g_previousGlibData);
    } else {
        g_log_default_handler(domain, level, message, nullptr);
    }
}

} // namespace

void quietFluidSynthLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG}) {
            fluid_set_log_function(level, logToCapture, nullptr);
        }
        g_previousGlibHandler = g_log_set_default_handler(glibToCapture, nullptr);
    });
}

FluidLogCapture::FluidLogCapture() : m_outer(t_capture) {
    quietFluidSynthLog();
    t_capture = this;
}

FluidLogCapture::~FluidLogCapture() {
    t_capture = m_outer;
}

} // namespace kw
