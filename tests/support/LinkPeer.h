// The Link tests' surroundings: a network of their own, and a second Link peer in a process of its
// own (LinkPeerMain.cpp) to keep in step with.
//
// Each test runs in a process of its own (ctest runs one test per process), which first moves into
// a private network namespace with only the loopback interface up: Link finds its peers there as
// on a real network, and neither a studio's session on this machine nor another test running
// beside it can join. Where the namespace cannot be made (no privilege for it), the tests run on
// the machine's own network, and the test programs take a lock so that they at least do not meet
// each other.
#pragma once

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kw::test {

// Moves this process (call it before any thread starts) into a network namespace of its own with
// the loopback interface up. False where that is not allowed; nothing changes then.
inline bool enterPrivateNetwork() {
    static const bool entered = [] {
        if (::unshare(CLONE_NEWNET) != 0) {
            std::fprintf(stderr, "no private network (%s): Link tests use the machine's own\n",
                         std::strerror(errno));
            return false;
        }
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) {
            return false;
        }
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_MULTICAST);
        up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
        ::close(fd);
        return up;
    }();
    return entered;
}

inline std::int64_t monotonicNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The peer process, talked to one line at a time. An answer that does not come within the
// timeout is an empty string, so a stuck peer fails a test instead of hanging it.
class LinkPeer {
public:
    explicit LinkPeer(double bpm) {
        int toPeer[2];
        int fromPeer[2];
        if (::pipe(toPeer) != 0 || ::pipe(fromPeer) != 0) {
            return;
        }
        const std::string tempo = std::to_string(bpm);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(toPeer[0], 0);
            ::dup2(fromPeer[1], 1);
            ::close(toPeer[1]);
            ::close(fromPeer[0]);
            ::execl(KW_LINK_PEER, KW_LINK_PEER, tempo.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(toPeer[0]);
        ::close(fromPeer[1]);
        m_in = toPeer[1];
        m_out = fromPeer[0];
        m_ready = readLine() == "ready";
    }
    ~LinkPeer() {
        if (m_in >= 0) {
            send("quit");
            ::close(m_in);
        }
        if (m_pid > 0) {
            // A peer that does not leave within a second is ended.
            for (int i = 0; i < 100 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (i == 99) {
                    ::kill(m_pid, SIGKILL);
                    ::waitpid(m_pid, nullptr, 0);
                }
            }
        }
        if (m_out >= 0) {
            ::close(m_out);
        }
    }
    LinkPeer(const LinkPeer&) = delete;
    LinkPeer& operator=(const LinkPeer&) = delete;

    bool ready() const { return m_ready; }

    std::string ask(const std::string& command) {
        send(command);
        return readLine();
    }
    // The number after the answer's first word; NaN when there is none.
    double askNumber(const std::string& command) {
        const std::string answer = ask(command);
        const auto space = answer.find(' ');
        if (space == std::string::npos) {
            return std::nan("");
        }
        return std::strtod(answer.c_str() + space + 1, nullptr);
    }
    std::size_t peers() { return static_cast<std::size_t>(askNumber("peers")); }
    double tempo() { return askNumber("tempo"); }
    double phaseAt(std::int64_t monotonicNanos) {
        return askNumber("phase " + std::to_string(monotonicNanos));
    }

private:
    void send(const std::string& command) {
        const std::string line = command + "\n";
        if (m_in >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(m_in, line.data(), line.size());
        }
    }
    std::string readLine() {
        std::string line;
        for (;;) {
            pollfd p{m_out, POLLIN, 0};
            if (m_out < 0 || ::poll(&p, 1, 5000) <= 0) {
                return {};
            }
            char c = 0;
            if (::read(m_out, &c, 1) != 1) {
                return {};
            }
            if (c == '\n') {
                return line;
            }
            line += c;
        }
    }

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    bool m_ready = false;
};

// Waits up to `timeout` for `condition`, looking every 10 ms.
template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace kw::test
