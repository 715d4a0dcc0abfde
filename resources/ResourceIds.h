// Numbers shared by the menu, the accelerators, the templates and the windows that handle them.
// They are the program's own command and control ids; the bank file and the help pages refer to
// none of them, but the key routing and the message maps do, so they live in one place.
#pragma once

namespace kw {

namespace cmd {
constexpr int MidiSetup = 32768;
constexpr int NewPattern = 32769;
constexpr int CopyPattern = 32770;
constexpr int EditSong = 32772;
constexpr int EditName = 32773;
constexpr int FileSave = 32775;
constexpr int FileOpen = 32776;
constexpr int FileSaveAs = 32777;
constexpr int ClearPattern = 32778;
constexpr int SetAllTriggers = 32779;
constexpr int ClearAllTriggers = 32780;
constexpr int SetTriggersOnBeat = 32781;
constexpr int RandomizeTrack = 32782;
constexpr int StepMode = 32783;
constexpr int CopyTrack = 32784;
constexpr int HelpContents = 32785;
constexpr int HotKeys = 32786;
constexpr int FileExportAudio = 32787;
constexpr int ExportMidi = 32788;
// Help > Examples: one command per example bank, in the order of kExampleBanks.
constexpr int ExampleFirst = 32900;
constexpr int ExampleLast = 32909;
// The framework's own numbers for its standard commands.
constexpr int FileNew = 57600;
constexpr int FileRecent1 = 57616; // the recent-file list: FileRecent1 .. FileRecent1 + 3
constexpr int EditUndo = 57643;
constexpr int EditRedo = 57644;
constexpr int About = 57664;
constexpr int Exit = 57665;
constexpr int Panic = 183; // the accelerator reaches the panel's PANIC button
} // namespace cmd

namespace ctl {
// Main panel, template 102.
constexpr int PlayingName = 261;
constexpr int AlwaysDisplay = 174;
constexpr int PatternList = 144;
constexpr int ChainList = 140;
constexpr int LoopNumber = 220;
constexpr int LoopField = 218;
constexpr int TimingList = 180;
constexpr int SendMidiStart = 181;
constexpr int VelocityField = 178;
constexpr int PatternOption = 162;
constexpr int SongOption = 161;
constexpr int PlayModeFrame = 189;
constexpr int Start = 104;
constexpr int Stop = 103;
constexpr int BpmField = 150;
constexpr int BpmSpin = 130;
constexpr int Panic = 183;
constexpr int RecordNotes = 187;
constexpr int PatternFrame = 188;
constexpr int ParametersFrame = 190;
constexpr int StepIndicator = 2000;
constexpr int TrackGrid = 2001;

// MIDI device selection, template 148.
constexpr int OutputList = 105;
constexpr int InputList = 186;
constexpr int FollowClock = 216;
constexpr int ExtStartStop = 217;
constexpr int ClockFrame = 188;
constexpr int ControllerPort = 272;
constexpr int ControllerChannel = 273;
constexpr int ControllerFrame = 189;
constexpr int SynthGeneralMidi = 230;
constexpr int SynthSoundFont = 231;
constexpr int SynthBrowse = 232;
constexpr int SynthFrame = 233;
constexpr int ClockOutList = 218;
constexpr int ClockWhileStopped = 219;
constexpr int SyncFrame = 224;
constexpr int JackTransportList = 234;
constexpr int ForgetPort = 235;
constexpr int LinkJoin = 236;
constexpr int LinkStartStop = 237;
constexpr int LinkFrame = 238;
constexpr int Ok = 1;
constexpr int Cancel = 2;
constexpr int Help = 276;

// Value entry, template 114; pattern name, template 151.
constexpr int ValueEdit = 228;
constexpr int PatternNameEdit = 143;

// Song editor, template 152.
constexpr int SongPatterns = 155;
constexpr int SongEntries = 157;
constexpr int SongAdd = 158;
constexpr int SongInsert = 159;
constexpr int SongRemove = 160;

// Track copy, template 116.
constexpr int CopySourcePattern = 239;
constexpr int CopySourceTrack = 240;
constexpr int CopyFirstStep = 241;
constexpr int CopyLastStep = 242;
constexpr int CopyDestPattern = 243;
constexpr int CopyDestTrack = 244;
constexpr int CopyToStep = 245;
constexpr int CopyWrap = 246;
constexpr int CopyTruncate = 247;
constexpr int CopyNoteData = 248;
constexpr int CopyHelp = 277;
} // namespace ctl

// Help topics. The contents page has no number of its own.
namespace help {
constexpr int Contents = 0;
constexpr int MidiSetup = 22;
constexpr int TrackCopy = 61;
constexpr int HotKeys = 95;
} // namespace help

} // namespace kw
