#!/usr/bin/python3
"""Prints the channel messages of a Standard MIDI File as read by mido, one per line:
absolute tick, status byte, data 1, data 2; meta events by their type, and each Set Tempo's
microseconds per quarter note. The file tests compare this with what they wrote."""
import sys

import mido

midi = mido.MidiFile(sys.argv[1])
print("type", midi.type, "tracks", len(midi.tracks), "division", midi.ticks_per_beat)
for track in midi.tracks:
    now = 0
    for message in track:
        now += message.time
        if message.is_meta:
            print("meta", now, message.type)
            if message.type == "set_tempo":
                print("tempo", now, message.tempo)
        else:
            data = message.bytes()
            print("event", now, data[0], data[1], data[2])
