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
                                seconds the model takes to load (as a first
                                download on a slow connection would)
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


class WhisperModel:
    def __init__(self, model_size_or_path, device="auto", compute_type="default", **kwargs):
        _log({"model": model_size_or_path, "device": device, "compute_type": compute_type})
        time.sleep(float(os.environ.get("KORVAL_WHISPER_STANDIN_LOAD_DELAY") or 0))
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
