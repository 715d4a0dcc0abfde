// A second Link peer for the tests and benchmarks: an ordinary Link program, like a phone or a
// DAW beside Kettlewerk, driven one line at a time on standard input and answering one line on
// standard output.
//
//   kw_link_peer [BPM]          joins at once (start/stop shared), says "ready"
//   peers                       "peers N"
//   tempo                       "tempo BPM"
//   set-tempo BPM               "ok"; the session's tempo from now on
//   phase NANOS                 "phase P": the session's phase in the bar (4 beats) at NANOS of
//                               CLOCK_MONOTONIC
//   play | stop                 "ok"; starts or stops the session's transport now
//   playing                     "playing 0|1"
//   quit                        ends
//
// It keeps Link's own clock (CLOCK_MONOTONIC_RAW), as other programs do; the times it is asked
// about are turned into that clock by reading both clocks side by side.
#include <ableton/Link.hpp>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>

namespace {

constexpr double kQuantum = 4.0;

std::int64_t nanosOf(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The Link clock's time of a CLOCK_MONOTONIC moment.
std::chrono::microseconds linkTimeOf(std::int64_t monotonicNanos) {
    const std::int64_t before = nanosOf(CLOCK_MONOTONIC);
    const std::int64_t raw = nanosOf(CLOCK_MONOTONIC_RAW);
    const std::int64_t after = nanosOf(CLOCK_MONOTONIC);
    const std::int64_t offset = raw - (before + (after - before) / 2);
    return std::chrono::microseconds((monotonicNanos + offset) / 1000);
}

} // namespace

int main(int argc, char** argv) {
    const double bpm = argc > 1 ? std::atof(argv[1]) : 120.0;
    ableton::Link link(bpm);
    link.enableStartStopSync(true);
    link.enable(true);
    std::cout << "ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "peers") {
            std::cout << "peers " << link.numPeers() << std::endl;
        } else if (command == "tempo") {
            std::cout << "tempo " << link.captureAppSessionState().tempo() << std::endl;
        } else if (command == "set-tempo") {
            double value = 0;
            in >> value;
            auto state = link.captureAppSessionState();
            state.setTempo(value, link.clock().micros());
            link.commitAppSessionState(state);
            std::cout << "ok" << std::endl;
        } else if (command == "phase") {
            std::int64_t at = 0;
            in >> at;
            const auto state = link.captureAppSessionState();
            std::cout << "phase " << std::setprecision(12)
                      << state.phaseAtTime(linkTimeOf(at), kQuantum) << std::endl;
        } else if (command == "play" || command == "stop") {
            auto state = link.captureAppSessionState();
            state.setIsPlaying(command == "play", link.clock().micros());
            link.commitAppSessionState(state);
            std::cout << "ok" << std::endl;
        } else if (command == "playing") {
            std::cout << "playing " << (link.captureAppSessionState().isPlaying() ? 1 : 0)
                      << std::endl;
        } else if (command == "quit") {
            break;
        } else {
            std::cout << "unknown" << std::endl;
        }
    }
    link.enable(false);
    return 0;
}
