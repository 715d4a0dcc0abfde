// MIDI ports of a JACK server, on libjack directly, placed in time to the frame.
//
// The back end is one JACK client ("Kettlewerk") with one MIDI port per open device ("out_1",
// "in_1", ...), each connected to the other program's port it stands for. The device lists are the
// MIDI ports of the other clients, by their full names ("client:port"); our own ports, and those
// of any other client of our name, are left out.
//
// Timing: a message sent with the time it is meant for (sendAt) is handed to the server's process
// thread through a lock-free ring and written at its exact frame, one period plus a fixed send
// allowance after that time. The allowance covers the sender being woken a little after its
// deadline; with it, a message sent up to that much late still lands on its frame. The latency is
// therefore constant, and placement is exact at any period size: the process thread maps times to
// frames with the server's own clock of each cycle, so buffer-size and sample-rate changes are
// followed from the next cycle on. A message sent without a time is meant for now, and so is one
// meant for more than kMaxLeadNanos ahead. A message that comes too late for its frame goes out
// at the first frame it still can; messages always go out in the order sent.
//
// Input messages are stamped with the time of their frame on the service's clock (one period
// before the frame, the time the server captured them), queued lock-free by the process thread
// and delivered on the port's own thread, where the sequencer lock may be taken.
//
// A server that goes away is survived: every open port reports lost(), the ports-lost handler is
// called from the back end's own thread (never from libjack's shutdown callback, which may only
// set flags), and the dead client is closed. From then on the back end looks for a server every
// kServerPollInterval (the next listing finds one too); once it has one, the ports-appeared
// handler is called, so that the owner can open its lost devices again. A port whose other end
// goes away while the server runs (the program it was connected to quit) reports lost() at once
// and the ports-lost handler is called; ports that other programs register call the
// ports-appeared handler. Both wait kPortsSettle after the last such change, so that a program
// registering its ports one by one is seen once, complete.
//
// No call blocks on the server's process thread beyond closing a port, which waits at most a few
// periods for the process thread to let go of it.
//
// Sound: the built-in synth plays inside this client (openAudioOutput). Each synth output is a
// pair of audio ports, "synth_L" and "synth_R" ("synth_2_L", ... for a second one), rendered in
// the process callback. Its messages travel as MIDI messages do, through a lock-free ring with
// their time on the server's clock, and the renderer gets each one at the frame an output port
// would have written it to: the synth sounds exactly as our MIDI is timed. A new pair is connected
// to the system's playback ports; a pair closed and opened again (every OK of the set-up dialog
// does that) gets back the connections it had when it closed, so that a user's own routing holds.
#pragma once

#include "platform/AudioHost.h"
#include "platform/Clock.h"
#include "platform/MidiBackend.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore.h>
#include <string>
#include <thread>
#include <vector>

struct _jack_client;
struct _jack_port;

namespace kw {

class JackMidiBackend final : public MidiBackend, public AudioHost {
public:
    struct Options {
        std::string clientName = "Kettlewerk";
        // Added to the one period of latency; see above. The engine's timer wakes typically
        // 0.1-0.25 ms after its deadline, with spikes of a few milliseconds.
        std::uint64_t sendAllowanceMicros = kDefaultSendAllowanceMicros;
    };
    static constexpr std::uint64_t kDefaultSendAllowanceMicros = 1000;
    static constexpr int kMaxPorts = 64;
    // A message meant for later than this is sent as meant for now (see sendAt).
    static constexpr std::uint64_t kMaxLeadNanos = 2'000'000'000;
    // Messages waiting for the process thread, per port; a full ring refuses the send.
    static constexpr int kRingMessages = 2048;

    JackMidiBackend(const Clock& clock, Options options);
    explicit JackMidiBackend(const Clock& clock) : JackMidiBackend(clock, Options{}) {}
    ~JackMidiBackend() override;
    JackMidiBackend(const JackMidiBackend&) = delete;
    JackMidiBackend& operator=(const JackMidiBackend&) = delete;

    std::string apiName() const override { return "jack"; }
    int outputCount() override;
    std::string outputName(int id) override;
    int inputCount() override;
    std::string inputName(int id) override;
    std::unique_ptr<MidiOutPort> openOutput(int id) override;
    std::unique_ptr<MidiInPort> openInput(int id) override;
    void setPortsLostHandler(std::function<void()> handler) override;
    void setPortsAppearedHandler(std::function<void()> handler) override;
    static constexpr std::chrono::milliseconds kServerPollInterval{500};
    static constexpr std::chrono::milliseconds kPortsSettle{150};
    AudioHost* audioHost() override { return this; }

    std::uint32_t audioSampleRate() override;
    std::unique_ptr<MidiOutPort> openAudioOutput(AudioRenderer& renderer,
                                                 std::string* error) override;

    // What the server runs at, as its callbacks last told us (0 while no server is reached).
    std::uint32_t periodFrames() const { return m_periodFrames.load(std::memory_order_relaxed); }
    std::uint32_t sampleRate() const { return m_sampleRate.load(std::memory_order_relaxed); }
    // The client's name as the server gave it ("Kettlewerk", or "Kettlewerk-01" beside another).
    std::string clientName();
    // Over- and underruns the server reported, and messages that went out after their frame.
    std::uint64_t xruns() const { return m_xruns.load(std::memory_order_relaxed); }
    std::uint64_t lateMessages() const { return m_late.load(std::memory_order_relaxed); }
    // True while a server is connected.
    bool connected();

    // Internal: one port's slot, shared between the window side and the process thread.
    struct Slot;

private:
    struct Ports;
    bool ensureClient();
    std::vector<std::string> listPorts(unsigned long flags);
    int takeSlot(bool output, bool audio, int* number);
    int openSlot(bool output, const std::string& target);
    int openAudioSlot(AudioRenderer& renderer, std::string* error);
    void unregisterPorts(Slot& slot);
    static void stopRendering(Slot& slot);
    void connectAudio(int number, _jack_port* left, _jack_port* right);
    void releaseSlot(int index);
    void freeSlot(Slot& slot);
    void watchForShutdown();
    void closeDeadClient();
    bool waitForSignal(std::optional<std::chrono::milliseconds> patience);
    bool markVanishedPeers();
    void callHandler(const std::function<void()>& handler);
    void processCycle(std::uint32_t frames);
    // Process thread, one cycle: the server's estimate of its times, then each kind of slot.
    struct CycleTimes;
    CycleTimes cycleTimes(std::uint32_t frames) const;
    void processOutput(Slot& slot, void* buffer, std::uint32_t frames, const CycleTimes& cycle);
    void processInput(Slot& slot, void* buffer, const CycleTimes& cycle);
    void processAudio(Slot& slot, std::uint32_t frames, std::uint64_t cycleMicros,
                      double framesPerMicro);
    // Sending thread; see the .cpp.
    std::int64_t jackMinusService();
    static constexpr std::uint64_t kClockRemeasureMicros = 1'000'000;

    friend class JackOutPort;
    friend class JackInPort;
    friend struct JackCallbacks;

    const Clock& m_clock;
    Options m_options;
    std::mutex m_mutex; // guards the client, the lists and the slots' set-up
    _jack_client* m_client = nullptr;
    std::vector<std::string> m_outNames;
    std::vector<std::string> m_inNames;
    std::unique_ptr<std::array<Slot, kMaxPorts>> m_slots;
    int m_portCounter = 0;
    // What each synth output's ports were connected to when it last closed, by its number.
    std::map<int, std::array<std::vector<std::string>, 2>> m_audioConnections;
    // The messages of one cycle for one synth output: the process thread's own, made up front.
    std::vector<AudioMessage> m_cycleMessages;

    std::atomic<std::uint32_t> m_periodFrames{0};
    std::atomic<std::uint32_t> m_sampleRate{0};
    std::atomic<std::uint64_t> m_xruns{0};
    std::atomic<std::uint64_t> m_late{0};
    std::atomic<std::uint64_t> m_cycles{0};
    std::atomic<std::int64_t> m_clockOffset{0};
    std::atomic<std::uint64_t> m_clockMeasuredAt{0};
    // Set by the shutdown callback; cleared when the dead client has been closed.
    std::atomic<bool> m_serverGone{false};
    // Set by the port-registration callback; cleared by the watcher once it has looked.
    std::atomic<bool> m_portsChanged{false};

    // The shutdown callback only posts this semaphore; the watcher thread does the rest.
    sem_t m_shutdownSignal;
    std::atomic<bool> m_quit{false};
    std::mutex m_handlerMutex; // held while the handler runs, so that removing it waits
    std::function<void()> m_lostHandler;
    std::function<void()> m_appearedHandler;
    std::thread m_watcher;
};

} // namespace kw
