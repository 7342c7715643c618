"""Stand-in for the faster-whisper package, which cannot be installed on the
test machines: the same names and shapes (WhisperModel, transcribe returning
lazy segments with words, and an info record), lyrics made up from the audio's
length instead of heard.

Environment:
  KORVAL_WHISPER_STANDIN_LOG    a file that gets one JSON line per model made
                                and per transcribe call, with their arguments
  KORVAL_WHISPER_STANDIN_PLAN   a JSON file {"language", "duration", "segments":
                                [{"start", "end", "text", "words": [[w, s, e]]}]}
                                or {"raise": "message"} to use instead
  KORVAL_WHISPER_STANDIN_DELAY  seconds to wait before each segment
  KORVAL_WHISPER_STANDIN_LOAD_DELAY
                                seconds the model takes to load, showing
                                nothing (as a fetch that receives no byte, or a
                                hung load, would)
  KORVAL_WHISPER_STANDIN_FETCH  seconds the model's fetch takes, a few bytes
                                arriving in the hub's cache every tenth of a
                                second (a slow connection that still delivers)
  KORVAL_WHISPER_STANDIN_READ   seconds the model's load takes, reading its file
                                a little at a time (a slow disk)
"""
import json
import os
import struct
import subprocess
import time
from collections import namedtuple

Word = namedtuple("Word", "start end word probability")
Segment = namedtuple("Segment", "id seek start end text words")
TranscriptionInfo = namedtuple("TranscriptionInfo", "language language_probability duration")

LYRICS = ["第一句歌词在这里", "风吹过安静的街", "我们唱到天亮", "Hello world tonight", "最后一句慢慢唱"]
LINE_SECONDS = 3.0


def _log(record):
    path = os.environ.get("KORVAL_WHISPER_STANDIN_LOG")
    if path:
        with open(path, "a", encoding="utf-8") as f:
            f.write(json.dumps(record, ensure_ascii=False) + "\n")


def _duration(path):
    """The audio's length as ffprobe reads it; not audio: the decoder's complaint."""
    with open(path, "rb") as f:
        head = f.read(12)
    if head[:4] == b"RIFF" and head[8:12] == b"WAVE":
        with open(path, "rb") as f:
            data = f.read()
        rate = struct.unpack("<I", data[28:32])[0]
        at = data.find(b"data")
        if rate and at >= 0:
            return struct.unpack("<I", data[at + 4:at + 8])[0] / rate
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                            "format=duration", "-of", "csv=p=0", path], capture_output=True, text=True)
    try:
        return float(probe.stdout.strip())
    except ValueError:
        raise RuntimeError("Invalid data found when processing input: %s" % path) from None


def _made_up_segments(duration):
    segments, t, i = [], 0.5, 0
    while t + 2.0 <= duration:
        text = LYRICS[i % len(LYRICS)]
        pieces = text.split(" ") if " " in text else list(text)
        step = 2.4 / len(pieces)
        words = []
        for k, piece in enumerate(pieces):
            shown = (" " + piece) if " " in text else piece
            words.append([shown, t + k * step, t + (k + 1) * step - 0.02])
        segments.append({"start": t, "end": t + 2.4, "text": text, "words": words})
        t += LINE_SECONDS
        i += 1
    return segments


def _hub_cache():
    env = os.environ.get
    cache = env("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return env("HF_HUB_CACHE") or os.path.join(env("HF_HOME") or os.path.join(cache, "huggingface"), "hub")


def _slow_fetch(seconds):
    """Appends to a blob in the hub's cache for `seconds`, reading nothing."""
    if seconds <= 0:
        return
    folder = os.path.join(_hub_cache(), "models--standin", "blobs")
    os.makedirs(folder, exist_ok=True)
    end = time.monotonic() + seconds
    with open(os.path.join(folder, "model.bin.incomplete"), "ab") as f:
        while time.monotonic() < end:
            f.write(b"\0" * 1024)
            f.flush()
            time.sleep(0.1)


def _slow_read(seconds):
    """Reads a few bytes of a file every tenth of a second for `seconds`."""
    if seconds <= 0:
        return
    end = time.monotonic() + seconds
    fd = os.open(__file__, os.O_RDONLY)
    try:
        while time.monotonic() < end:
            os.pread(fd, 64, 0)
            time.sleep(0.1)
    finally:
        os.close(fd)


class WhisperModel:
    def __init__(self, model_size_or_path, device="auto", compute_type="default", **kwargs):
        _log({"model": model_size_or_path, "device": device, "compute_type": compute_type})
        time.sleep(float(os.environ.get("KORVAL_WHISPER_STANDIN_LOAD_DELAY") or 0))
        _slow_fetch(float(os.environ.get("KORVAL_WHISPER_STANDIN_FETCH") or 0))
        _slow_read(float(os.environ.get("KORVAL_WHISPER_STANDIN_READ") or 0))
        self.model = model_size_or_path

    def transcribe(self, audio, language=None, word_timestamps=False, **kwargs):
        _log({"transcribe": audio, "language": language, "word_timestamps": word_timestamps,
              "options": sorted(kwargs)})
        plan_path = os.environ.get("KORVAL_WHISPER_STANDIN_PLAN")
        if plan_path:
            with open(plan_path, encoding="utf-8") as f:
                plan = json.load(f)
            if "raise" in plan:
                raise RuntimeError(plan["raise"])
        else:
            duration = _duration(audio)
            plan = {"language": language or "zh", "duration": duration, "segments": _made_up_segments(duration)}
        delay = float(os.environ.get("KORVAL_WHISPER_STANDIN_DELAY") or 0)

        def segments():
            for n, s in enumerate(plan["segments"]):
                if delay:
                    time.sleep(delay)
                words = [Word(w[1], w[2], w[0], 0.9) for w in s.get("words", [])] if word_timestamps else None
                yield Segment(n, 0, s["start"], s["end"], s["text"], words)

        info = TranscriptionInfo(plan["language"], 0.99, plan["duration"])
        return segments(), info
