#include "resources/Menu.h"

#include "examples/ExampleBanks.h"
#include "platform/KeyState.h"
#include "resources/ResourceIds.h"

#include <array>

namespace kw {

namespace {

// The key names after the runs of blanks are part of the texts: the menu has no accelerator
// column of its own, so the blanks line the names up in the classic proportional face.
// The recent-file entry stands for the list of the last four banks; the frame puts their names
// in its place, and leaves it grayed while the list is empty.
constexpr MenuItemResource kFile[] = {
    {cmd::FileNew, "&New"},
    {cmd::FileOpen, "&Open "},
    {cmd::FileSave, "&Save"},
    {cmd::FileSaveAs, "Save &As"},
    {cmd::FileExportAudio, "&Export Audio..."},
    {cmd::ExportMidi, "Export &MIDI File..."},
    {0, ""},
    {cmd::FileRecent1, "Recent File", true},
    {0, ""},
    {cmd::Exit, "E&xit"},
};
constexpr MenuItemResource kEdit[] = {
    {cmd::EditUndo, "&Undo                 Ctrl+Z"},
    {cmd::EditRedo, "&Redo   Shift+Alt+Bksp"},
};
constexpr MenuItemResource kSong[] = {
    {cmd::EditSong, "Edit Song"},
};
constexpr MenuItemResource kPatterns[] = {
    {cmd::NewPattern, "&New Pattern"},
    {cmd::CopyPattern, "&Copy Current Pattern"},
    {cmd::ClearPattern, "Clear Pattern"},
    {cmd::EditName, "&Edit Name", true},
};
constexpr MenuItemResource kTrack[] = {
    {cmd::CopyTrack, "Copy Track                   F4"},
    {cmd::SetAllTriggers, "Set All Triggers            F5"},
    {cmd::ClearAllTriggers, "Clear All Triggers         F6"},
    {cmd::SetTriggersOnBeat, "Set Triggers On Beat   F7"},
    {cmd::RandomizeTrack, "Randomize Track         F8"},
    {cmd::StepMode, "Step Mode                    F10 "},
};
constexpr MenuItemResource kMidi[] = {
    {cmd::MidiSetup, "Midi &Device Set-up"},
};
// One entry per example bank, named as the bank list names it.
constexpr std::array<MenuItemResource, kExampleBanks.size()> exampleItems() {
    std::array<MenuItemResource, kExampleBanks.size()> items{};
    for (std::size_t i = 0; i < kExampleBanks.size(); ++i) {
        items[i] = {cmd::ExampleFirst + static_cast<int>(i), kExampleBanks[i].title};
    }
    return items;
}
constexpr auto kExamples = exampleItems();
static_assert(cmd::ExampleFirst + static_cast<int>(kExampleBanks.size()) - 1 <= cmd::ExampleLast);

constexpr MenuItemResource kHelp[] = {
    {cmd::HelpContents, "&Contents"},   {cmd::HotKeys, "Hot Keys"},
    {0, "&Examples", false, kExamples}, {0, ""},
    {cmd::About, "&About Zelb..."},
};

constexpr MenuResource kMenu[] = {
    {"&File", kFile},   {"&Edit", kEdit}, {"Song", kSong},  {"&Patterns", kPatterns},
    {"&Track", kTrack}, {"&Midi", kMidi}, {"&Help", kHelp},
};

constexpr AcceleratorResource kAccelerators[] = {
    {vk::F1 + 4, cmd::SetAllTriggers},
    {vk::F1 + 5, cmd::ClearAllTriggers},
    {vk::F1 + 6, cmd::SetTriggersOnBeat},
    {vk::F1 + 7, cmd::RandomizeTrack},
    {vk::Pause, cmd::Panic},
    // Undo has the classic keys and the one every program knows; Z alone and with Shift stays a
    // step key (with Ctrl held the other step keys extend a note).
    {vk::Back, cmd::EditUndo, kAccelAlt},
    {vk::Back, cmd::EditRedo, kAccelAlt | kAccelShift},
    {'Z', cmd::EditUndo, kAccelCtrl},
};

} // namespace

std::span<const MenuResource> mainMenu() {
    return kMenu;
}
std::span<const AcceleratorResource> mainAccelerators() {
    return kAccelerators;
}

} // namespace kw
