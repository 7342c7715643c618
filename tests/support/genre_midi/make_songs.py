#!/usr/bin/env python3
"""Writes small songs of one made-up genre with mido (not with the model
script's own writer): a four-on-the-floor beat, a root bass line and a
minor-key melody, each song in its own key and tempo.

    make_songs.py OUT_DIR COUNT
"""
import os
import random
import sys

import mido


def song(path, seed):
    rng = random.Random(seed)
    key = rng.randrange(0, 12)
    tempo = mido.bpm2tempo(rng.choice([118, 122, 124, 128]))
    tpq = 480
    sixteenth = tpq // 4
    mid = mido.MidiFile(type=1, ticks_per_beat=tpq)
    meta = mido.MidiTrack([mido.MetaMessage("set_tempo", tempo=tempo, time=0)])
    mid.tracks.append(meta)
    scale = [0, 2, 3, 5, 7, 8, 10]
    parts = {"drums": [], "bass": [], "lead": []}
    for bar in range(8):
        base = bar * 16
        for beat in range(4):
            parts["drums"].append((base + beat * 4, 36, 1, 9))
            parts["drums"].append((base + beat * 4 + 2, 42, 1, 9))
            if beat % 2 == 1:
                parts["drums"].append((base + beat * 4, 38, 1, 9))
        root = 36 + key + scale[[0, 5, 3, 4][bar % 4]]
        for eighth in range(8):
            parts["bass"].append((base + eighth * 2, root, 2, 1))
        for step in range(0, 16, rng.choice([2, 4])):
            parts["lead"].append((base + step, 60 + key + rng.choice(scale), 2, 0))
    for name, notes in parts.items():
        events = []
        for start, pitch, length, channel in notes:
            events.append((start * sixteenth, 1, mido.Message("note_on", note=pitch, velocity=96, channel=channel)))
            events.append(((start + length) * sixteenth, 0, mido.Message("note_off", note=pitch, channel=channel)))
        events.sort(key=lambda e: (e[0], e[1]))
        track = mido.MidiTrack([mido.MetaMessage("track_name", name=name, time=0)])
        now = 0
        for tick, _order, msg in events:
            track.append(msg.copy(time=tick - now))
            now = tick
        mid.tracks.append(track)
    mid.save(path)


def main():
    out, count = sys.argv[1], int(sys.argv[2])
    os.makedirs(out, exist_ok=True)
    for i in range(count):
        song(os.path.join(out, "song-%02d.mid" % i), i)


if __name__ == "__main__":
    main()
