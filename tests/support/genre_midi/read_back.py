#!/usr/bin/env python3
"""Reads a MIDI file with mido and prints what it holds as one JSON line:
{"type", "tracks", "notes", "drumNotes", "pitchMin", "pitchMax", "tempo", "seconds"}.

    read_back.py FILE.mid
"""
import json
import sys

import mido

mid = mido.MidiFile(sys.argv[1])
notes = drums = 0
pitches = []
tempo = None
for track in mid.tracks:
    for msg in track:
        if msg.type == "set_tempo" and tempo is None:
            tempo = mido.tempo2bpm(msg.tempo)
        if msg.type == "note_on" and msg.velocity > 0:
            notes += 1
            pitches.append(msg.note)
            if msg.channel == 9:
                drums += 1
print(json.dumps({
    "type": mid.type,
    "tracks": len(mid.tracks),
    "notes": notes,
    "drumNotes": drums,
    "pitchMin": min(pitches) if pitches else None,
    "pitchMax": max(pitches) if pitches else None,
    "tempo": tempo,
    "seconds": mid.length,
}))
