// The program's messages to the user, word for word. Message boxes show them with the
// application title as caption and one OK button; the command line prints them.
//
// Data only, in a header-only library of its own (kw_texts) at the bottom of the library graph, so
// that the engine's file code words its refusals with the same texts the windows show.
#pragma once

namespace kw::text {

// Main panel creation.
constexpr const char* kNoSpinControl = "Cannot find MUSCROLL.DLL";
constexpr const char* kTimerResolution = "Error initializing timer!";
constexpr const char* kAllocation = "Error allocating Data";

// Transport.
constexpr const char* kNoOutput = "No midi device is open for output!";
constexpr const char* kNoTimer = "Oh Shit! Timer not created";
// The sync options ask for the JACK transport, but the server cannot be reached.
constexpr const char* kNoJackTransport =
    "The JACK transport cannot be reached, so playback keeps its own time.";
constexpr const char* kNoSong = "You must build (edit) the song before you can play it!";

// File menu, and the refusals of the bank and MIDI file code.
constexpr const char* kNotCompatible =
    "This file is not compatible with this version of Kettlewerk!";
constexpr const char* kCommandFailed = "Command failed.";
// A file with the right signature whose contents could never have been written by this program
// (cut short, or with sizes, counts or indices out of range).
constexpr const char* kDamaged = "This file is damaged and cannot be opened.";
// Opening the devices a bank names; the set-up dialog words a failing input differently.
constexpr const char* kBankInputOpenFailed = "Error opening midi device for input.";
constexpr const char* kOpenWhilePlaying =
    "You cannot open a file while the sequencer is playing - read the manual!";

// Help > Examples, for an installation without its example banks; %1 is the example's name.
constexpr const char* kExampleMissing =
    "The example bank \"%1\" cannot be found. It is installed with the program.";

// Pattern commands: the name a new pattern is offered.
constexpr const char* kNewPatternName = "New Pattern";
// %1 is the pattern's name.
constexpr const char* kClearPatternQuestion = "Clear every step of the pattern \"%1\"?";

// The document: %1 is the bank's file name ("Untitled" for a bank never saved).
constexpr const char* kSaveChangesQuestion = "Save the changes to %1?";
constexpr const char* kUntitled = "Untitled";
// A save under a MIDI file's name writes a MIDI file and leaves the bank as it is; %1 is the
// MIDI file's name.
constexpr const char* kExportedNotSaved =
    "The bank was exported as the MIDI file %1. The bank itself has not been saved: use Save As "
    "with a .kwk name to keep it.";
constexpr const char* kExportOverBank =
    "%1 is a Kettlewerk bank. Choose another name for the MIDI file.";
constexpr const char* kUndoPatternPlaying =
    "Stop the sequencer before undoing this: it would remove the pattern that is playing.";
constexpr const char* kUndoNoMemory = "Error allocating Data";

// The pattern name dialog; %1 is the longest name it takes.
constexpr const char* kNameTooLong = "Please enter no more than %1 characters.";

// Song editor.
constexpr const char* kNothingToAdd = "There are no patterns selected to be added!";
constexpr const char* kNothingToInsert = "There are no patterns selected to be inserted!";
constexpr const char* kNowhereToInsert =
    "There are no patterns selected to insert in front of! (?)";
constexpr const char* kNothingToRemove = "There are no patterns selected for removal!";

// Track copy.
constexpr const char* kEndBeforeStart = "The ending trigger cannot be before the starting trigger!";

// MIDI device selection.
constexpr const char* kNoOutputDevices = "Can't find any MIDI Output Devices!";
constexpr const char* kNoInputDevices = "Can't find any MIDI Input Devices!";
constexpr const char* kBadControllerPort = "The controller port is invalid.";
constexpr const char* kInputOpenFailed = "Error opening midi input device.";
constexpr const char* kOutputOpenFailed = "Error opening midi device for output.";
// The built-in synth's sound font: what the empty field means, and the file chooser's filter.
constexpr const char* kDefaultSoundFont = "the system's General MIDI sound font";
constexpr const char* kSoundFontFilter = "SoundFont files (*.sf2 *.sf3)";

// About box.
constexpr const char* kAboutCaption = "About Zelb";
constexpr const char* kAboutVersion = "KETTLEWERK - Version .3 ";
constexpr const char* kAboutYear = "1996";

} // namespace kw::text
