/*
 * Checks that a MIDI port keeps one id from run to run, however the system orders, renumbers or
 * drops its ports. A fake back end with a fixed list of names plays the system, wrapped in a
 * NamedPortBackend whose PortNames registry lives in an ini file in a temporary folder. Every call
 * of run() builds a new wrapper over that same file, so a test plays several program runs by
 * calling it again, and the later run knows only what the earlier one stored. Results are read
 * from the wrapper, from a MidiService on top of it, or from the ini file itself.
 */
#include "platform/PortNames.h"

#include "platform/MidiService.h"
#include "platform/NamedPortBackend.h"
#include "platform/VirtualMidi.h"
#include "sequencer/DeviceSetup.h"
#include "sequencer/SequencerLock.h"
#include "sequencer/SequencerState.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kw {
namespace {

using Direction = PortNames::Direction;

// A MIDI system whose ports are whatever the test lists, in the test's order. Opening records the
// name of the port that was opened, so a test sees which instrument it would play on.
class ListedBackend final : public MidiBackend {
public:
    class Port final : public MidiOutPort {
    public:
        explicit Port(std::string name) : m_name(std::move(name)) {}
        bool send(std::span<const std::uint8_t>) override { return true; }
        const std::string& name() const { return m_name; }

    private:
        std::string m_name;
    };
    class InPort final : public MidiInPort {
    public:
        bool start(BackendInputFn) override { return true; }
        void stop() override {}
    };

    // `opened` is borrowed, not copied: the vector must outlive the back end, and several back
    // ends of one test append to the same one.
    ListedBackend(std::vector<std::string> outs, std::vector<std::string> ins,
                  std::vector<std::string>* opened, std::string api = "jack")
        : m_outs(std::move(outs)), m_ins(std::move(ins)), m_opened(opened), m_api(std::move(api)) {}
    std::string apiName() const override { return m_api; }
    int outputCount() override { return static_cast<int>(m_outs.size()); }
    // An id here is a position in this run's list. at() throws outside it, so an id that was not
    // translated to a position ends the test instead of reading past the vector.
    std::string outputName(int id) override { return m_outs.at(static_cast<std::size_t>(id)); }
    int inputCount() override { return static_cast<int>(m_ins.size()); }
    std::string inputName(int id) override { return m_ins.at(static_cast<std::size_t>(id)); }
    std::unique_ptr<MidiOutPort> openOutput(int id) override {
        // The direction goes into the entry so that an input and an output of one name can be told
        // apart. The name is the system's own, with any ALSA numbers still in it.
        m_opened->push_back("out " + m_outs.at(static_cast<std::size_t>(id)));
        return std::make_unique<Port>(m_outs.at(static_cast<std::size_t>(id)));
    }
    std::unique_ptr<MidiInPort> openInput(int id) override {
        m_opened->push_back("in " + m_ins.at(static_cast<std::size_t>(id)));
        return std::make_unique<InPort>();
    }

private:
    std::vector<std::string> m_outs;
    std::vector<std::string> m_ins;
    std::vector<std::string>* m_opened;
    std::string m_api;
};

// The profile file does not exist until something writes it, so each test begins with an empty
// registry.
class PortNamesTest : public ::testing::Test {
protected:
    std::string profile() const { return dir.filePath(QStringLiteral("zelb.ini")).toStdString(); }

    // One run of the program: a back end listing `outs` and `ins`, under the registry.
    std::unique_ptr<NamedPortBackend> run(std::vector<std::string> outs,
                                          std::vector<std::string> ins = {},
                                          const std::string& api = "jack") {
        // The same `api` goes to the back end and to the registry, because ids are stored in a
        // section per system, such as MidiPorts.jack.
        return std::make_unique<NamedPortBackend>(
            std::make_unique<ListedBackend>(std::move(outs), std::move(ins), &opened, api),
            PortNames(profile(), api));
    }

    // Deletes the folder and the profile in it when the fixture goes, so no ids leak into another
    // test.
    QTemporaryDir dir;
    // Collects the opens of all runs in a test; a test that cares only about the later ones clears
    // it first.
    std::vector<std::string> opened;
    ManualClock clock;
};

TEST_F(PortNamesTest, ABankFindsItsPortsByNameAfterARestartInAnotherOrder) {
    // -1 stands for "not found", which the checks after the loop catch before the ids are used.
    int drumsId = -1;
    int padId = -1;
    {
        // First run: the system lists the drum synth second.
        auto backend = run({"bass:in", "drums:in", "pads:in"}, {"keys:out"});
        MidiService midi(*backend, clock);
        ASSERT_EQ(midi.outDeviceCount(), 3);
        // The ids are looked up by name, since the test is about their staying the same and not
        // about their values.
        for (int id = 0; id < 3; ++id) {
            if (midi.outDeviceName(id) == "drums:in") {
                drumsId = id;
            }
            if (midi.outDeviceName(id) == "pads:in") {
                padId = id;
            }
        }
        ASSERT_GE(drumsId, 0);
        ASSERT_GE(padId, 0);
        EXPECT_EQ(midi.inDeviceCount(), 1);
    }
    // Second run: the drum synth comes first, the bass is gone, a new port appeared.
    auto backend = run({"drums:in", "lead:in", "pads:in"}, {"keys:out"});
    MidiService midi(*backend, clock);
    ASSERT_EQ(midi.outDeviceCount(), 4) << "the absent port keeps its id";
    EXPECT_EQ(midi.outDeviceName(drumsId), "drums:in");
    EXPECT_EQ(midi.outDeviceName(padId), "pads:in");
    EXPECT_EQ(midi.outDeviceName(3), "lead:in") << "a new name gets the next id";
    // Only the opens from here on are compared.
    opened.clear();
    std::uint16_t handle = 0;
    ASSERT_EQ(midi.openOutput(drumsId, &handle), MidiResult::Ok);
    ASSERT_EQ(midi.openOutput(padId, &handle), MidiResult::Ok);
    // Ids follow the first listing, so the drums have 1 and the pads 2. Taken as a position in the
    // second list, 1 would have opened lead:in.
    EXPECT_EQ(opened, (std::vector<std::string>{"out drums:in", "out pads:in"}));
}

TEST_F(PortNamesTest, AnAbsentPortIsListedAsSuchAndRefusesToOpen) {
    // The back end is a temporary, gone at the end of this statement, so the next run can learn of
    // the bass only from the profile.
    run({"bass:in", "drums:in"})->outputCount();
    auto backend = run({"drums:in"});
    MidiService midi(*backend, clock);
    ASSERT_EQ(midi.outDeviceCount(), 2);
    EXPECT_EQ(midi.outDeviceName(0), std::string("bass:in") + NamedPortBackend::kAbsentMark);
    EXPECT_EQ(midi.outDeviceName(1), "drums:in");
    // Any value but 0 will do: the check below then shows that a refused open sets the handle to
    // 0.
    std::uint16_t handle = 7;
    EXPECT_EQ(midi.openOutput(0, &handle), MidiResult::BadDevice);
    EXPECT_EQ(handle, 0);
    // The refusal comes before the system's back end is asked to open anything.
    EXPECT_TRUE(opened.empty());
    // When it is back, its id is the one it had.
    auto later = run({"drums:in", "bass:in"});
    // Still two: a port that returns takes up its old entry, although it is now second in the
    // system's list.
    EXPECT_EQ(later->outputCount(), 2);
    EXPECT_EQ(later->outputName(0), "bass:in");
}

// Forgetting takes an absent port off the lists, in this run and the next; its id is never given
// to another port, and the port, should it come back, is listed again under its old id.
TEST_F(PortNamesTest, AForgottenAbsentPortLeavesTheListsUntilItComesBack) {
    {
        auto first = run({"bass:in", "drums:in"}, {"keys:out", "pads:out"});
        // Both directions are listed so that both have names in the profile. Each counts from 0:
        // bass 0 and drums 1 as outputs, keys 0 and pads 1 as inputs.
        first->outputCount();
        first->inputCount();
    }
    {
        auto backend = run({"drums:in"}, {"pads:out"});
        MidiService midi(*backend, clock);
        // Being absent is not enough to leave the list; bass and keys stay in it until they are
        // forgotten.
        ASSERT_EQ(midi.outDeviceIds(), (std::vector<int>{0, 1}));
        ASSERT_EQ(midi.inDeviceIds(), (std::vector<int>{0, 1}));
        EXPECT_FALSE(midi.forgetOutDevice(1)) << "a port that is there is not forgotten";
        EXPECT_FALSE(midi.forgetOutDevice(5)) << "nor an id nobody has";
        EXPECT_FALSE(midi.forgetOutDevice(-1));
        EXPECT_TRUE(midi.forgetOutDevice(0));
        EXPECT_TRUE(midi.forgetInDevice(0));
        // After a port is forgotten the listed ids have gaps, so devices must be walked by this
        // list and not counted up from 0.
        EXPECT_EQ(midi.outDeviceIds(), std::vector<int>{1});
        EXPECT_EQ(midi.inDeviceIds(), std::vector<int>{1});
        // Its name still answers to the id, for a bank that holds it.
        EXPECT_EQ(midi.outDeviceName(0), std::string("bass:in") + NamedPortBackend::kAbsentMark);
    }
    {
        // The next run remembers, and a new port gets a new id, not the forgotten one.
        auto backend = run({"drums:in", "lead:in"}, {"pads:out"});
        MidiService midi(*backend, clock);
        // Id 0 is still taken by the forgotten bass, so lead gets 2.
        EXPECT_EQ(midi.outDeviceIds(), (std::vector<int>{1, 2}));
        EXPECT_EQ(midi.outDeviceName(2), "lead:in");
        EXPECT_EQ(midi.inDeviceIds(), std::vector<int>{1});
    }
    {
        // The bass is plugged in again: listed under its old id, no longer forgotten.
        auto backend = run({"bass:in", "drums:in", "lead:in"}, {"pads:out"});
        MidiService midi(*backend, clock);
        // Being seen again is what lifts the mark, without any call to do so.
        EXPECT_EQ(midi.outDeviceIds(), (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(midi.outDeviceName(0), "bass:in");
    }
    // Gone once more, it is "not present" again rather than forgotten.
    auto backend = run({"drums:in"}, {"pads:out"});
    // Bass 0 and lead 2 are both absent here and both listed, which shows that the mark was also
    // lifted in the profile and not just for the run before.
    EXPECT_EQ(backend->outputIds(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(backend->inputIds(), std::vector<int>{1}) << "the keys were not back";
}

// Of the marks "x 1 1 -3 9 0", x is no number, the second 1 is a repeat, and -3 and 9 belong to no
// port. With two known outputs that leaves 0 and 1.
TEST_F(PortNamesTest, MarksThatNameNoPortAreIgnored) {
    run({"bass:in", "drums:in"})->outputCount();
    {
        // The block ends the life of this QSettings, whose destructor writes the values out,
        // before PortNames reads the file.
        QSettings ini(QString::fromStdString(profile()), QSettings::IniFormat);
        ini.setValue(QStringLiteral("MidiPorts.jack/ForgottenOutputs"),
                     QStringLiteral("x 1 1 -3 9 0"));
        ini.setValue(QStringLiteral("MidiPorts.jack/ForgottenInputs"), QStringLiteral("0"));
    }
    PortNames names(profile(), "jack");
    names.load();
    // Dropping useless marks while loading does not count as a change, so reading such a profile
    // does not by itself call for a write.
    EXPECT_FALSE(names.changed());
    EXPECT_TRUE(names.forgotten(Direction::Output, 0));
    EXPECT_TRUE(names.forgotten(Direction::Output, 1));
    EXPECT_FALSE(names.forgotten(Direction::Output, 9)) << "no such id";
    EXPECT_FALSE(names.forgotten(Direction::Input, 0)) << "no input has id 0";
    EXPECT_EQ(names.count(Direction::Output), 2);
    // Written back, the marks are the sound ones.
    ASSERT_TRUE(names.save());
    QSettings ini(QString::fromStdString(profile()), QSettings::IniFormat);
    // The marks come out in the order of the ids, not in the order they had in the file.
    EXPECT_EQ(ini.value(QStringLiteral("MidiPorts.jack/ForgottenOutputs")).toString(),
              QStringLiteral("0 1"));
    // With no mark left for a direction the key is removed, rather than written with an empty
    // value.
    EXPECT_FALSE(ini.contains(QStringLiteral("MidiPorts.jack/ForgottenInputs")));
}

TEST_F(PortNamesTest, ABankWhoseDeviceIsAbsentStillLoadsAndSaysSo) {
    run({"bass:in", "drums:in"})->outputCount();
    auto backend = run({"drums:in"});
    MidiService midi(*backend, clock);
    SequencerLock lock;
    SequencerState* state = CreateSequencerState();
    ASSERT_NE(state, nullptr);
    // Output port 1 = the bass (absent now), port 2 = the drums.
    state->outCount = 2;
    // These are registry ids as an earlier run would have stored them in a bank, so id 0 still
    // means the bass although drums:in is now at position 0.
    state->outDeviceIds[0] = 0;
    state->outDeviceIds[1] = 1;
    state->inCount = 0;
    // A device that does not open is reported in the result and does not keep the ones after it
    // from being opened.
    const DeviceFailures failures = openStateDevices(midi, lock, state, {});
    EXPECT_EQ(failures, (DeviceFailures{{DeviceDirection::Output, 0}}));
    // Handle 0 means "not open"; the port that did open has another value.
    EXPECT_EQ(state->outHandles[0], 0);
    EXPECT_NE(state->outHandles[1], 0);
    EXPECT_EQ(opened, std::vector<std::string>{"out drums:in"});
    // The state is a raw pointer and must be freed by hand, while the service it is given still
    // exists.
    FreeSequencerState(midi, state);
}

TEST_F(PortNamesTest, TheProfileKeepsTheOtherSectionsOfTheFile) {
    {
        QSettings ini(QString::fromStdString(profile()), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Recent File List/File1"), QStringLiteral("/banks/a.kwk"));
        ini.setValue(QStringLiteral("Settings/PreviewPages"), 2);
    }
    // Loaded before the second writer comes, so whatever this object holds of the file is out of
    // date when it saves.
    PortNames names(profile(), "jack");
    names.load();
    // A second writer changes its own section after we read the file.
    {
        QSettings ini(QString::fromStdString(profile()), QSettings::IniFormat);
        ini.remove(QStringLiteral("Recent File List"));
        ini.setValue(QStringLiteral("Recent File List/File1"), QStringLiteral("/banks/b.kwk"));
    }
    // A new name gives save() something to write.
    names.idFor(Direction::Output, "drums:in");
    ASSERT_TRUE(names.save());
    QSettings ini(QString::fromStdString(profile()), QSettings::IniFormat);
    // Writing back the whole file as it was when loaded would have brought a.kwk back; only the
    // registry's own section may be replaced.
    EXPECT_EQ(ini.value(QStringLiteral("Recent File List/File1")).toString(),
              QStringLiteral("/banks/b.kwk"));
    EXPECT_EQ(ini.value(QStringLiteral("Settings/PreviewPages")).toInt(), 2);
    EXPECT_EQ(ini.value(QStringLiteral("MidiPorts.jack/Output0")).toString(),
              QStringLiteral("drums:in"));
}

TEST_F(PortNamesTest, EachMidiSystemAndDirectionHasItsOwnIds) {
    PortNames jack(profile(), "jack");
    EXPECT_EQ(jack.idFor(Direction::Output, "a"), 0);
    EXPECT_EQ(jack.idFor(Direction::Output, "b"), 1);
    EXPECT_EQ(jack.idFor(Direction::Input, "b"), 0);
    // Asking again for a known name returns its id and uses up no new one.
    EXPECT_EQ(jack.idFor(Direction::Output, "a"), 0);
    ASSERT_TRUE(jack.save());
    PortNames alsa(profile(), "alsa");
    alsa.load();
    EXPECT_EQ(alsa.count(Direction::Output), 0);
    // The name that has id 1 under jack starts at 0 here, as nothing of the other system's section
    // is seen.
    EXPECT_EQ(alsa.idFor(Direction::Output, "b"), 0);
    // This save goes into a file that already holds the jack section, which the third object then
    // has to find whole.
    ASSERT_TRUE(alsa.save());
    PortNames again(profile(), "jack");
    again.load();
    EXPECT_EQ(again.find(Direction::Output, "b"), 1);
    EXPECT_EQ(again.find(Direction::Input, "b"), 0);
    EXPECT_EQ(again.nameOf(Direction::Output, 0), "a");
    // An id that was never given out has an empty name; it is not an error to ask.
    EXPECT_EQ(again.nameOf(Direction::Output, 2), "");
    // Looking up by name or by id only reads, so there is still nothing to save.
    EXPECT_FALSE(again.changed());
}

// Names are read from Output0 upwards until one is missing, empty or already seen. What was read
// before that point is kept, so the ids run from 0 without gaps.
TEST_F(PortNamesTest, ADamagedSectionIsReadUpToTheDamage) {
    // `keys` are written under the section of jack in the order given; `expected` holds the names
    // by id.
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> keys;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"dense", {{"Output0", "a"}, {"Output1", "b"}}, {"a", "b"}},
        // A hole: nothing after it can be trusted to be ours.
        {"hole", {{"Output0", "a"}, {"Output2", "c"}}, {"a"}},
        // The same name twice would give one port two ids.
        {"repeat", {{"Output0", "a"}, {"Output1", "a"}, {"Output2", "c"}}, {"a"}},
        {"empty name", {{"Output0", ""}, {"Output1", "b"}}, {}},
        {"keys of no use", {{"Output", "x"}, {"Output-1", "y"}, {"Output0", "a"}}, {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs an empty file. Otherwise Output1 from "dense" would still be there to
        // fill the hole in the next case.
        QFile::remove(QString::fromStdString(profile()));
        {
            QSettings ini(QString::fromStdString(profile()), QSettings::IniFormat);
            for (const auto& [key, value] : c.keys) {
                ini.setValue(QStringLiteral("MidiPorts.jack/") + QString::fromUtf8(key),
                             QString::fromUtf8(value));
            }
        }
        PortNames names(profile(), "jack");
        names.load();
        std::vector<std::string> got;
        for (int id = 0; id < names.count(Direction::Output); ++id) {
            got.push_back(names.nameOf(Direction::Output, id));
        }
        EXPECT_EQ(got, c.expected);
        // A new port after the damage gets an id that no stored name has.
        EXPECT_EQ(names.idFor(Direction::Output, "new"), static_cast<int>(c.expected.size()));
    }
}

TEST_F(PortNamesTest, AnUnwritableProfileStillGivesThisRunItsIds) {
    // A folder where the profile file should be: it cannot be written.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("zelb.ini")));
    auto backend = run({"bass:in", "drums:in"});
    // Ids are served from memory, so a profile that cannot be saved stops neither listing nor
    // opening.
    EXPECT_EQ(backend->outputCount(), 2);
    EXPECT_EQ(backend->outputName(1), "drums:in");
    EXPECT_NE(backend->openOutput(1), nullptr);
    EXPECT_EQ(opened, std::vector<std::string>{"out drums:in"});
}

// For alsa, a space, digits, a colon and digits at the end are cut off. The client number among
// them can change when a device is plugged in again, and a name stored with it would then not be
// found.
TEST(NamedMidiBackendTest, AlsaNamesAreRememberedWithoutTheirNumbers) {
    struct Case {
        const char* api;
        const char* name;
        const char* lasting;
    };
    // Only the last group goes: "Synth 2:Port 10 128:3" keeps its 2 and its 10. Digits are needed
    // on both sides of the colon, or the name stays whole.
    const Case cases[] = {
        {"alsa", "SC-88:SC-88 MIDI 1 24:0", "SC-88:SC-88 MIDI 1"},
        {"alsa", "Midi Through:Midi Through Port-0 14:0", "Midi Through:Midi Through Port-0"},
        {"alsa", "Synth 2:Port 10 128:3", "Synth 2:Port 10"},
        {"alsa", "Plain name", "Plain name"},
        {"alsa", "No space24:0", "No space24:0"}, // the numbers always follow a space
        {"alsa", "Half 24:", "Half 24:"},
        {"alsa", "Half :0", "Half :0"},
        {"alsa", " 24:0", " 24:0"}, // nothing but the numbers: a port is never nameless
        {"jack", "a2j:SC-88 [24] (playback): SC-88 MIDI 1",
         "a2j:SC-88 [24] (playback): SC-88 MIDI 1"},
        {"jack", "fluidsynth:midi 1:2", "fluidsynth:midi 1:2"}, // JACK names are kept whole
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NamedPortBackend::lastingName(c.api, c.name), c.lasting) << c.name;
    }
}

TEST_F(PortNamesTest, AnAlsaSynthPluggedInAgainUnderAnotherNumberKeepsItsId) {
    const auto first =
        run({"Midi Through:Midi Through Port-0 14:0", "SC-88:SC-88 MIDI 1 20:0"}, {}, "alsa");
    ASSERT_EQ(first->outputCount(), 2);
    // The name shown is the lasting one, without the numbers, also while the port is present.
    EXPECT_EQ(first->outputName(1), "SC-88:SC-88 MIDI 1");
    const auto second =
        run({"SC-88:SC-88 MIDI 1 24:0", "Midi Through:Midi Through Port-0 14:0"}, {}, "alsa");
    ASSERT_EQ(second->outputCount(), 2);
    EXPECT_EQ(second->outputName(1), "SC-88:SC-88 MIDI 1");
    opened.clear();
    EXPECT_NE(second->openOutput(1), nullptr);
    // Id 1 is turned into position 0 of this run, and the system gets its own full name with the
    // new number 24.
    EXPECT_EQ(opened, std::vector<std::string>{"out SC-88:SC-88 MIDI 1 24:0"});
}

// Without their numbers 20:0 and 24:0 the two names are equal, and one name cannot have two ids.
// The second therefore gets " (2)" added, which makes it a name of its own.
TEST_F(PortNamesTest, TwoPortsOfOneNameAreToldApartByTheirOrder) {
    const auto backend = run({"TR-8:TR-8 MIDI 1 20:0", "TR-8:TR-8 MIDI 1 24:0"}, {}, "alsa");
    ASSERT_EQ(backend->outputCount(), 2);
    EXPECT_EQ(backend->outputName(0), "TR-8:TR-8 MIDI 1");
    EXPECT_EQ(backend->outputName(1), "TR-8:TR-8 MIDI 1 (2)");
    opened.clear();
    EXPECT_NE(backend->openOutput(1), nullptr);
    // The " (2)" exists only in the registry's names; what is opened is the second port under the
    // system's own name.
    EXPECT_EQ(opened, std::vector<std::string>{"out TR-8:TR-8 MIDI 1 24:0"});
}

TEST(NamedMidiBackendTest, OnlyTheSystemsWhosePortsMoveGetRegistryIds) {
    QTemporaryDir dir;
    const std::string profile = dir.filePath(QStringLiteral("zelb.ini")).toStdString();
    SteadyClock clock;
    auto virtualDevices = makeNamedMidiBackend(MidiApi::Virtual, clock, profile);
    // The virtual system comes back bare, without the registry around it.
    EXPECT_NE(dynamic_cast<VirtualMidiBackend*>(virtualDevices.get()), nullptr);
    auto jack = makeNamedMidiBackend(MidiApi::Jack, clock, profile);
    // Only the type and the name are asked for, not the ports, so the outcome does not depend on
    // which ports a JACK server offers.
    ASSERT_NE(dynamic_cast<NamedPortBackend*>(jack.get()), nullptr);
    EXPECT_EQ(jack->apiName(), "jack");
}

} // namespace
} // namespace kw
