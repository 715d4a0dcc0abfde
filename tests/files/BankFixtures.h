// Small banks for the file tests, built through the record operations as the program builds them.
#pragma once

#include "files/BankFile.h"
#include "sequencer/SequencerState.h"

#include <cstring>
#include <string>
#include <vector>

namespace kw::testing {

// Appends song entries for `indices` to a state's song list.
inline void setSong(SequencerState* s, const std::vector<int>& indices) {
    SongEntry* tail = nullptr;
    for (const int index : indices) {
        SongEntry* e = NewSongEntry(index);
        if (tail) {
            e->prev = farOf(tail);
            tail->next = farOf(e);
        } else {
            s->songHead = farOf(e);
        }
        tail = e;
    }
    s->songCursor = s->songHead;
}

// Three patterns with triggers, odd names, devices, a changed preset and mute states: every part
// of the file has something in it that a faulty writer or reader would lose.
inline SequencerState* makeRichState() {
    SequencerState* s = CreateSequencerState();
    AddPattern(s, "Second \xC3\xA9\xC3\xA8 \"quoted\" | bar");
    AddPattern(s, "123456789012345678901234567890123456789"); // 39 characters, the most
    Pattern* p0 = patternAt(s, 0);
    Pattern* p1 = patternAt(s, 1);
    Pattern* p2 = patternAt(s, 2);
    // A renamed pattern keeps the old name's tail after the new terminator.
    std::strcpy(p0->name, "A longer name that was later shortened");
    std::strcpy(p0->name, "Short");
    p0->tracks[0].steps[0] = 0xE4;
    p0->tracks[3].steps[5] = 0x40;
    p0->tracks[3].steps[9] = 0x80;
    p0->tracks[3].port = 2;
    p0->tracks[3].message = makeShortMessage(0x99, 38, 0);
    std::strcpy(p0->tracks[3].name, "Snare");
    p1->lastStep = 15;
    p1->timingPreset = 4;
    p1->loopCount = 3;
    p1->chainTo = 2;
    p1->sendMidiStart = 1;
    p1->tracks[47].message = makeShortMessage(0xB2, 7, 0);
    p1->tracks[47].steps[1] = 100;
    p1->tracks[47].group = 8;
    p2->chainTo = 0;
    p2->tracks[10].group = 3;
    std::strcpy(p2->tracks[10].name, "1234567890123456789012345");
    s->outCount = 2;
    s->outDeviceIds[0] = 1;
    s->outDeviceIds[1] = 0;
    s->inCount = 1;
    s->inDeviceIds[0] = 0;
    s->controllerPort = 1;
    s->controllerChannel = 9;
    s->bpm = 97;
    s->defaultVelocity = 64;
    s->playMode = 1;
    s->currentPattern = 2;
    s->trackMute[4] = 1;
    s->trackMute[5] = 3;
    s->soloActive = 1;
    s->presets[20].stepTick[0] = 7;
    std::strcpy(s->presets[20].name, "My own");
    s->spare = 0x5A;
    setSong(s, {2, 0, 0, 1});
    return s;
}

inline std::vector<std::uint8_t> bankBytes(const SequencerState* s) {
    return encodeBank(takeSnapshot(*s));
}

} // namespace kw::testing
