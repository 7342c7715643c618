#!/usr/bin/env python3
"""Timed lyrics for the lyric video: the sung words of one song, with the
time of every word, by faster-whisper.

    local_lyric_video.py AUDIO [--model SIZE] [--device auto|cpu|cuda]
                               [--compute-type TYPE] [--language CODE]

The program starts it with the audio path alone; the options (or the
variables KORVAL_WHISPER_MODEL, KORVAL_WHISPER_DEVICE,
KORVAL_WHISPER_COMPUTE_TYPE and KORVAL_WHISPER_LANGUAGE) choose another model
size, device or language.

Every answer is one JSON object per line on standard output, told apart by
its keys:
  {"message", "percent", "heard", "language", "duration"}   progress
  {"line": {text, start, end, words: [{w, start, end}]}, "index", ...}
                                                             one finished line
  {"done": true, "language", "duration", "lines": [...]}     the whole result
  {"error": "..."}                                           a failure (exit 1)
Times are seconds from the start of the audio.

While the model is fetched (the first time, from the network) and loaded, a
progress line comes every few seconds (KORVAL_LYRIC_WAIT_NOTE_SECONDS, 5 by
default), so the program's silence limit ends only a script that has hung.
That waiting note carries "waiting": true and "received", the bytes the model
cache holds so far: the program counts the note as progress only when those
grew (or the script has read more), so a fetch that receives nothing, or a
load that is stuck, is ended by the program's own limit.
"""
import argparse
import json
import os
import sys
import threading
import time

# A line is cut at a pause this long between two words, or once it is this
# wide (a CJK character counts 1, other characters half).
LINE_PAUSE = 0.8
LINE_WIDTH = 16.0
# Punctuation that may end a line once it holds a few characters.
LINE_ENDS = set("。！？!?，,；;")
MIN_WIDTH_AT_PUNCTUATION = 4.0
# Punctuation left off the end of a shown line.
TRAILING_MARKS = "，,。.、；;：:"


_output_lock = threading.Lock()


def say(record):
    line = json.dumps(record, ensure_ascii=False) + "\n"
    with _output_lock:
        sys.stdout.write(line)
        sys.stdout.flush()


def model_cache():
    """The folder faster-whisper's model fetch writes into (the hub's cache)."""
    env = os.environ.get
    if env("HF_HUB_CACHE") or env("HUGGINGFACE_HUB_CACHE"):
        return env("HF_HUB_CACHE") or env("HUGGINGFACE_HUB_CACHE")
    if env("HF_HOME"):
        return os.path.join(env("HF_HOME"), "hub")
    cache = env("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(cache, "huggingface", "hub")


def bytes_in(folder):
    """The bytes of the files under `folder` (links not followed); 0 when it is missing."""
    total = 0
    for root, _dirs, files in os.walk(folder):
        for name in files:
            try:
                total += os.lstat(os.path.join(root, name)).st_size
            except OSError:
                pass
    return total


class Waiting:
    """Says what the script waits for every few seconds while a step that
    prints nothing of its own (fetching and loading the model) runs, with
    the bytes the model cache has received so far."""

    def __init__(self, message, percent):
        self._message = message
        self._percent = percent
        self._every = float(os.environ.get("KORVAL_LYRIC_WAIT_NOTE_SECONDS") or 5)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        started = time.monotonic()
        while not self._stop.wait(self._every):
            say({"message": "%s已等待 %d 秒" % (self._message, time.monotonic() - started),
                 "percent": self._percent, "waiting": True, "received": bytes_in(model_cache())})

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        return False


def fail(message):
    say({"error": message})
    sys.exit(1)


def is_wide(ch):
    code = ord(ch)
    return (
        0x1100 <= code <= 0x11FF
        or 0x2E80 <= code <= 0x9FFF
        or 0xAC00 <= code <= 0xD7AF
        or 0xF900 <= code <= 0xFAFF
        or 0xFF00 <= code <= 0xFFEF
        or 0x20000 <= code <= 0x3FFFF
    )


def width(text):
    return sum(1.0 if is_wide(ch) else 0.5 for ch in text if not ch.isspace())


def make_line(words):
    text = "".join(w["raw"] for w in words).strip().rstrip(TRAILING_MARKS).strip()
    return {
        "text": text,
        "start": round(words[0]["start"], 3),
        "end": round(words[-1]["end"], 3),
        "words": [{"w": w["raw"].strip(), "start": round(w["start"], 3), "end": round(w["end"], 3)} for w in words],
    }


def split_words(words):
    """Groups one segment's words into lines at pauses, punctuation and width."""
    lines, current = [], []
    for word in words:
        if current:
            pause = word["start"] - current[-1]["end"]
            wide = width("".join(w["raw"] for w in current) + word["raw"])
            if pause >= LINE_PAUSE or wide > LINE_WIDTH:
                lines.append(current)
                current = []
        current.append(word)
        stripped = word["raw"].strip()
        if stripped and stripped[-1] in LINE_ENDS and width("".join(w["raw"] for w in current)) >= MIN_WIDTH_AT_PUNCTUATION:
            lines.append(current)
            current = []
    if current:
        lines.append(current)
    return lines


def segment_lines(segment):
    words = []
    for word in getattr(segment, "words", None) or []:
        if not word.word.strip():
            continue
        start = float(word.start)
        end = max(float(word.end), start)
        words.append({"raw": word.word, "start": start, "end": end})
    if not words:
        text = (segment.text or "").strip()
        if not text:
            return []
        start = float(segment.start)
        return [{"text": text.rstrip(TRAILING_MARKS).strip() or text, "start": round(start, 3),
                 "end": round(max(float(segment.end), start), 3), "words": []}]
    return [make_line(group) for group in split_words(words) if "".join(w["raw"] for w in group).strip()]


def options():
    env = os.environ.get
    parser = argparse.ArgumentParser(description="Timed lyrics of one song")
    parser.add_argument("audio")
    parser.add_argument("--model", default=env("KORVAL_WHISPER_MODEL") or "small",
                        help="model size or folder (default small)")
    parser.add_argument("--device", default=env("KORVAL_WHISPER_DEVICE") or "auto", choices=["auto", "cpu", "cuda"])
    parser.add_argument("--compute-type", default=env("KORVAL_WHISPER_COMPUTE_TYPE") or "default")
    parser.add_argument("--language", default=env("KORVAL_WHISPER_LANGUAGE") or None,
                        help="language code; detected when absent")
    return parser.parse_args()


def main():
    args = options()
    if not os.path.isfile(args.audio):
        fail("音频不存在：" + args.audio)
    try:
        from faster_whisper import WhisperModel
    except Exception as e:  # any import failure means the same to the user
        fail("未安装 faster-whisper：%s。请运行：python3 -m pip install faster-whisper" % e)

    loading = "正在载入听写模型（%s）…" % args.model
    say({"message": loading, "percent": 1})
    try:
        # The first use downloads the model, which may take long on a slow connection.
        with Waiting("正在下载或载入听写模型（%s），首次使用需要下载…" % args.model, 1):
            model = WhisperModel(args.model, device=args.device, compute_type=args.compute_type)
    except Exception as e:
        fail("听写模型载入失败：%s" % e)

    say({"message": "正在读取音频…", "percent": 3})
    try:
        segments, info = model.transcribe(args.audio, language=args.language, word_timestamps=True,
                                          vad_filter=True, condition_on_previous_text=False)
    except Exception as e:
        fail("音频读不出来：%s" % e)

    language = info.language or ""
    duration = float(info.duration or 0)
    say({"message": "正在听写…", "percent": 5, "heard": 0, "language": language, "duration": duration})

    lines = []
    try:
        for segment in segments:
            for line in segment_lines(segment):
                say({"line": line, "index": len(lines), "heard": line["end"], "language": language,
                     "duration": duration})
                lines.append(line)
            heard = float(segment.end)
            percent = 5 + 94 * min(heard / duration, 1.0) if duration > 0 else 50
            say({"message": "已听写 %.0f / %.0f 秒" % (heard, duration), "percent": round(percent, 1),
                 "heard": heard, "language": language, "duration": duration})
    except Exception as e:
        fail("听写失败：%s" % e)

    say({"message": "听写完成，共 %d 句" % len(lines), "percent": 100, "heard": duration,
         "done": True, "language": language, "duration": duration, "lines": lines})


if __name__ == "__main__":
    main()
