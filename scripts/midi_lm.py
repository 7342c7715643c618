#!/usr/bin/env python3
"""The genre model: a small network over note events, trained on
one genre's MIDI files and sampled to write new MIDI in that genre's style.

    midi_lm.py train --midi-dir DIR --out-dir DIR --epochs N
    midi_lm.py generate --ckpt FILE --out FILE.mid --bars N --bpm BPM --temperature T

Every answer is one JSON object per line on standard output. Training
prints progress lines ({"type": "progress", "message", "percent", "loss"})
and ends with {"type": "done"}; generation prints one line with midiPath,
jsonPath and payload. A failure is {"type": "error", "message"} and exit 1.

Songs are read on a sixteenth-note grid and written as tokens, three per
note: the steps since the previous note's start, the pitch (drums have
their own 128 pitches), and the length in steps. Sampling keeps that order,
so whatever the network says, the result is a valid note list.
"""
import argparse
import json
import math
import os
import random
import struct
import sys
import time

STEPS_PER_QUARTER = 4
MAX_SHIFT = 32
MAX_DUR = 32
DRUM_CHANNEL = 9
# Token layout: BOS, shifts 0..MAX_SHIFT, pitches 0..255 (128.. are drums),
# lengths 1..MAX_DUR.
BOS = 0
SHIFT0 = 1
PITCH0 = SHIFT0 + MAX_SHIFT + 1
DUR0 = PITCH0 + 256
VOCAB = DUR0 + MAX_DUR
MAX_FILE_BYTES = 8 * 1024 * 1024


def emit(**line):
    sys.stdout.write(json.dumps(line, ensure_ascii=False) + "\n")
    sys.stdout.flush()


class MidiError(Exception):
    pass


# ---------------------------------------------------------------- MIDI file


def _var_len(data, pos):
    value = 0
    for _ in range(4):
        if pos >= len(data):
            raise MidiError("MIDI 数据不完整")
        b = data[pos]
        pos += 1
        value = (value << 7) | (b & 0x7F)
        if not b & 0x80:
            return value, pos
    raise MidiError("MIDI 变长数值过长")


def read_midi(data):
    """Notes of a Standard MIDI File: (start_quarters, end_quarters, pitch,
    velocity, channel), plus the first tempo in BPM (None when absent)."""
    if len(data) < 14 or data[:4] != b"MThd":
        raise MidiError("不是 MIDI 文件")
    header_len = struct.unpack(">I", data[4:8])[0]
    if header_len < 6 or 8 + header_len > len(data):
        raise MidiError("MIDI 文件头损坏")
    _fmt, ntracks, division = struct.unpack(">HHH", data[8:14])
    if division & 0x8000 or division == 0:
        raise MidiError("不支持按时间码计时的 MIDI")
    pos = 8 + header_len
    notes = []
    tempo = None
    for _ in range(ntracks):
        if pos + 8 > len(data):
            break
        kind = data[pos : pos + 4]
        length = struct.unpack(">I", data[pos + 4 : pos + 8])[0]
        start = pos + 8
        end = min(len(data), start + length)
        pos = start + length
        if kind != b"MTrk":
            continue
        tick = 0
        status = 0
        open_notes = {}
        p = start
        while p < end:
            delta, p = _var_len(data, p)
            tick += delta
            if p >= end:
                break
            b = data[p]
            if b & 0x80:
                status = b
                p += 1
            elif not status:
                raise MidiError("MIDI 事件缺少状态字节")
            if status == 0xFF:
                if p >= end:
                    break
                meta = data[p]
                n, p = _var_len(data, p + 1)
                if meta == 0x51 and n == 3 and tempo is None:
                    us = (data[p] << 16) | (data[p + 1] << 8) | data[p + 2]
                    if us > 0:
                        tempo = 60000000.0 / us
                p += n
                status = 0
                if meta == 0x2F:
                    break
                continue
            if status in (0xF0, 0xF7):
                n, p = _var_len(data, p)
                p += n
                status = 0
                continue
            high = status & 0xF0
            channel = status & 0x0F
            size = 1 if high in (0xC0, 0xD0) else 2
            if p + size > end:
                break
            a = data[p]
            v = data[p + 1] if size == 2 else 0
            p += size
            key = (channel, a)
            if high == 0x90 and v > 0:
                open_notes.setdefault(key, []).append((tick, v))
            elif high == 0x80 or (high == 0x90 and v == 0):
                started = open_notes.get(key)
                if started:
                    t0, vel = started.pop(0)
                    if tick > t0:
                        notes.append((t0 / division, tick / division, a, vel, channel))
    notes.sort()
    return notes, tempo


def _var_bytes(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, (value & 0x7F) | 0x80)
        value >>= 7
    return bytes(out)


def _track_chunk(events):
    """events: (tick, order, bytes); note-offs sort before note-ons."""
    body = bytearray()
    last = 0
    for tick, _order, payload in sorted(events, key=lambda e: (e[0], e[1])):
        body += _var_bytes(tick - last) + payload
        last = tick
    body += b"\x00\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + bytes(body)


def _name_event(name):
    text = name.encode("utf-8")
    return b"\xff\x03" + _var_bytes(len(text)) + text


def write_midi(path, tracks, bpm, ticks_per_quarter=480):
    """tracks: [(name, channel, program, [(start_q, end_q, pitch, velocity)])]."""
    tempo = max(1, int(round(60000000 / bpm)))
    chunks = [_track_chunk([(0, 0, _name_event("Tempo")), (0, 1, b"\xff\x51\x03" + tempo.to_bytes(3, "big"))])]
    for name, channel, program, notes in tracks:
        events = [(0, 0, _name_event(name))]
        if channel != DRUM_CHANNEL:
            events.append((0, 1, bytes([0xC0 | channel, program])))
        for start, end, pitch, velocity in notes:
            t0 = int(round(start * ticks_per_quarter))
            t1 = max(t0 + 1, int(round(end * ticks_per_quarter)))
            events.append((t0, 3, bytes([0x90 | channel, pitch, velocity])))
            events.append((t1, 2, bytes([0x80 | channel, pitch, 0])))
        chunks.append(_track_chunk(events))
    header = b"MThd" + struct.pack(">IHHH", 6, 1, len(chunks), ticks_per_quarter)
    temp = path + ".part"
    with open(temp, "wb") as f:
        f.write(header + b"".join(chunks))
    os.replace(temp, path)


# ---------------------------------------------------------------- tokens


def song_tokens(notes):
    """The token list of one song's notes (sixteenth-note grid)."""
    events = []
    for start, end, pitch, _vel, channel in notes:
        step = int(round(start * STEPS_PER_QUARTER))
        dur = max(1, min(MAX_DUR, int(round((end - start) * STEPS_PER_QUARTER))))
        voice = 128 + pitch if channel == DRUM_CHANNEL else pitch
        events.append((step, voice, dur))
    events = sorted(set(events))
    tokens = [BOS]
    previous = events[0][0] if events else 0
    for step, voice, dur in events:
        tokens += [SHIFT0 + min(MAX_SHIFT, step - previous), PITCH0 + voice, DUR0 + dur - 1]
        previous = step
    return tokens


def collect_midi_files(folder):
    found = []
    for here, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            if name.lower().endswith((".mid", ".midi")):
                found.append(os.path.join(here, name))
    return found


# ---------------------------------------------------------------- network

CONTEXT = 12  # tokens the network sees: the last four notes
CLASS_START = (SHIFT0, PITCH0, DUR0)
CLASS_SIZE = (MAX_SHIFT + 1, 256, MAX_DUR)
BATCH = 128
BATCHES_PER_EPOCH = 6


def build_model(torch, embed=16, hidden=128):
    """A small feed-forward network over the last notes' tokens, with one
    output per token kind: the kind of the next token is always known, so
    only its head is ever computed (CPU-friendly even without a fast BLAS)."""
    nn = torch.nn

    class GenreNet(nn.Module):
        def __init__(self):
            super().__init__()
            self.embed = nn.Embedding(VOCAB, embed)
            self.body = nn.Sequential(nn.Linear(CONTEXT * embed, hidden), nn.ReLU())
            self.heads = nn.ModuleList([nn.Linear(hidden, n) for n in CLASS_SIZE])

        def forward(self, context, kind):
            x = self.embed(context).reshape(context.shape[0], -1)
            return self.heads[kind](self.body(x))

    return GenreNet(), {"embed": embed, "hidden": hidden}


def context_before(tokens, i):
    window = tokens[max(0, i - CONTEXT) : i]
    return [BOS] * (CONTEXT - len(window)) + window


def transpose(tokens, shift):
    """Pitched notes moved by `shift` semitones (drums stay)."""
    out = list(tokens)
    for i, tok in enumerate(out):
        if PITCH0 <= tok < PITCH0 + 128:
            out[i] = PITCH0 + max(0, min(127, tok - PITCH0 + shift))
    return out


def train(args):
    files = collect_midi_files(args.midi_dir)
    if not files:
        raise MidiError("还没有 MIDI。先导出本流派全部歌曲，或导入已有 MIDI。")
    emit(type="status", message="读取 %d 个 MIDI…" % len(files), percent=0)
    songs, tempos, skipped, note_count = [], [], 0, 0
    for path in files:
        try:
            if os.path.getsize(path) > MAX_FILE_BYTES:
                raise MidiError("文件过大")
            with open(path, "rb") as f:
                notes, tempo = read_midi(f.read())
        except (OSError, MidiError, IndexError, struct.error):
            skipped += 1
            continue
        if len(notes) < 4:
            skipped += 1
            continue
        songs.append(song_tokens(notes))
        note_count += len(notes)
        if tempo:
            tempos.append(tempo)
    if not songs:
        raise MidiError("没有可用的 MIDI（%d 个文件都读不出音符）" % len(files))

    import torch

    torch.manual_seed(1234)
    random.seed(1234)
    torch.set_num_threads(max(1, min(2, os.cpu_count() or 1)))
    model, shape = build_model(torch)
    optimiser = torch.optim.Adam(model.parameters(), lr=4e-3)
    loss_fn = torch.nn.CrossEntropyLoss()
    # Targets by kind: token i (from 1) is a shift, a pitch or a length.
    targets = ([], [], [])
    for s, tokens in enumerate(songs):
        for i in range(1, len(tokens)):
            targets[(i - 1) % 3].append((s, i))
    epochs = args.epochs
    started = time.time()
    loss_value = float("nan")
    for epoch in range(1, epochs + 1):
        model.train()
        total, count = 0.0, 0
        for b in range(BATCHES_PER_EPOCH):
            kind = b % 3
            contexts, wanted = [], []
            for s, i in random.choices(targets[kind], k=BATCH):
                shift = random.randint(-5, 6)
                piece = transpose(context_before(songs[s], i) + [songs[s][i]], shift)
                contexts.append(piece[:-1])
                wanted.append(piece[-1] - CLASS_START[kind])
            logits = model(torch.tensor(contexts, dtype=torch.long), kind)
            loss = loss_fn(logits, torch.tensor(wanted, dtype=torch.long))
            optimiser.zero_grad()
            loss.backward()
            optimiser.step()
            total += loss.item()
            count += 1
        loss_value = total / count
        emit(
            type="progress",
            message="第 %d/%d 轮" % (epoch, epochs),
            percent=round(100.0 * epoch / epochs, 1),
            loss=round(loss_value, 4),
        )

    os.makedirs(args.out_dir, exist_ok=True)
    bpm = sorted(tempos)[len(tempos) // 2] if tempos else 120.0
    checkpoint = {"state": model.state_dict(), "shape": shape, "vocab": VOCAB, "bpm": bpm}
    ckpt_path = os.path.join(args.out_dir, "model.pt")
    torch.save(checkpoint, ckpt_path + ".part")
    os.replace(ckpt_path + ".part", ckpt_path)
    meta = {
        "model": "genre-note-mlp",
        "songs": len(songs),
        "skipped": skipped,
        "notes": note_count,
        "epochs": epochs,
        "loss": round(loss_value, 4),
        "bpm": round(bpm, 2),
        "seconds": round(time.time() - started, 2),
        "trainedAt": int(time.time()),
    }
    with open(os.path.join(args.out_dir, "meta.json.part"), "w", encoding="utf-8") as f:
        json.dump(meta, f, ensure_ascii=False, indent=2)
    os.replace(os.path.join(args.out_dir, "meta.json.part"), os.path.join(args.out_dir, "meta.json"))
    emit(type="done", message="训练完成", percent=100, loss=round(loss_value, 4))


# ---------------------------------------------------------------- sampling

TRACKS = (
    # name, channel, program (General MIDI)
    ("Drums", DRUM_CHANNEL, 0),
    ("Bass", 1, 33),
    ("Chords", 2, 4),
    ("Lead", 0, 80),
)


def sample_notes(torch, model, steps_total, temperature, seed):
    """Samples (step, voice, length) until the song is `steps_total` steps long."""
    generator = torch.Generator().manual_seed(seed)
    tokens = [BOS]
    step, notes, part = 0, [], []
    limit = steps_total * 24 + 64  # a model that only says "no gap" still ends
    with torch.no_grad():
        for _ in range(limit):
            kind = len(part)
            context = torch.tensor([context_before(tokens, len(tokens))], dtype=torch.long)
            scores = model(context, kind)[0] / max(0.05, temperature)
            choice = CLASS_START[kind] + int(torch.multinomial(torch.softmax(scores, dim=-1), 1, generator=generator))
            part.append(choice)
            tokens.append(choice)
            if len(part) == 3:
                step += part[0] - SHIFT0
                if step >= steps_total:
                    break
                notes.append((step, part[1] - PITCH0, part[2] - DUR0 + 1))
                part = []
    return notes


def generate(args):
    import torch

    try:
        checkpoint = torch.load(args.ckpt, map_location="cpu")
        model, _shape = build_model(torch, **checkpoint["shape"])
        model.load_state_dict(checkpoint["state"])
    except Exception as e:  # a damaged or foreign file: say so, never a trace
        raise MidiError("模型文件无法读取：%s" % e)
    model.eval()
    bpm = args.bpm if args.bpm and args.bpm > 0 else float(checkpoint.get("bpm") or 120.0)
    bpm = max(30.0, min(300.0, bpm))
    steps_total = args.bars * 4 * STEPS_PER_QUARTER
    seed = int(time.time() * 1000) & 0x7FFFFFFF
    raw = sample_notes(torch, model, steps_total, args.temperature, seed)

    grouped = {name: [] for name, _c, _p in TRACKS}
    for step, voice, dur in raw:
        start = step / STEPS_PER_QUARTER
        end = min(steps_total, step + dur) / STEPS_PER_QUARTER
        if voice >= 128:
            grouped["Drums"].append((start, max(end, start + 0.125), voice - 128, 100))
        elif voice < 48:
            grouped["Bass"].append((start, end, voice, 96))
        elif dur >= 6:
            grouped["Chords"].append((start, end, voice, 80))
        else:
            grouped["Lead"].append((start, end, voice, 92))
    tracks = [(n, c, p, grouped[n]) for n, c, p in TRACKS if grouped[n]]
    out_dir = os.path.dirname(os.path.abspath(args.out))
    os.makedirs(out_dir, exist_ok=True)
    write_midi(args.out, tracks, bpm)

    seconds_per_quarter = 60.0 / bpm
    score = {
        "bpm": round(bpm, 3),
        "instruments": [
            {
                "name": name,
                "program": program,
                "is_drum": channel == DRUM_CHANNEL,
                "notes": [
                    {
                        "pitch": pitch,
                        "start": round(s * seconds_per_quarter, 4),
                        "end": round(e * seconds_per_quarter, 4),
                        "velocity": vel,
                    }
                    for s, e, pitch, vel in notes
                ],
            }
            for name, channel, program, notes in tracks
        ],
    }
    json_path = os.path.splitext(args.out)[0] + ".json"
    with open(json_path + ".part", "w", encoding="utf-8") as f:
        json.dump(score, f, ensure_ascii=False)
    os.replace(json_path + ".part", json_path)
    payload = {
        "bars": args.bars,
        "bpm": round(bpm, 3),
        "temperature": args.temperature,
        "notes": len(raw),
        "tracks": [name for name, _c, _p, _n in tracks],
    }
    emit(midiPath=os.path.abspath(args.out), jsonPath=os.path.abspath(json_path), payload=payload)


def main(argv):
    parser = argparse.ArgumentParser(prog="midi_lm.py")
    sub = parser.add_subparsers(dest="command", required=True)
    t = sub.add_parser("train")
    t.add_argument("--midi-dir", required=True)
    t.add_argument("--out-dir", required=True)
    t.add_argument("--epochs", type=int, default=30)
    g = sub.add_parser("generate")
    g.add_argument("--ckpt", required=True)
    g.add_argument("--out", required=True)
    g.add_argument("--bars", type=int, default=32)
    g.add_argument("--bpm", type=float, default=0)
    g.add_argument("--temperature", type=float, default=1.05)
    args = parser.parse_args(argv)
    try:
        if args.command == "train":
            args.epochs = max(1, min(1000, args.epochs))
            train(args)
        else:
            args.bars = max(1, min(512, args.bars))
            if not math.isfinite(args.temperature):
                args.temperature = 1.05
            generate(args)
    except MidiError as e:
        emit(type="error", message=str(e))
        return 1
    except Exception as e:  # noqa: BLE001 - every failure reaches the page as text
        emit(type="error", message="%s：%s" % ("训练失败" if args.command == "train" else "生成失败", e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
