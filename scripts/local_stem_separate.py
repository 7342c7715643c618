#!/usr/bin/env python3
"""Separates songs into stems with demucs, for KORVAL Tonvera.

Two ways to run it:

  local_stem_separate.py --daemon
      Loads the libraries once, prints {"type":"ready"} and then answers one
      JSON request per input line: {"cmd":"sep","input":..,"outDir":..,
      "model":..,"device":..} or {"cmd":"quit"}.

  local_stem_separate.py --input SONG --out-dir ROOT --model NAME --device DEV
      Separates one song and ends.

Every output line is one JSON object whose "type" is "ready", "status"
{message, percent, device}, "done" {stems [{name, path}], out_dir, device,
model} or "error" {message, and "cause": "input" when the song or the
device asked for is at fault rather than the process}. The stems are WAV files in a fresh folder
inside the output root. Model weights are found in $TORCH_HOME (the
runtime's torch folder), where the program has put them.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import wave

# While a separation runs the model gives no progress of its own; a status
# line this often tells the program that the work is still going on. It
# repeats the percent already reached: the program ends a separation whose
# percent stands still too long, so a model that hangs is not mistaken for
# one that works.
HEARTBEAT_SECONDS = 5.0

_output_lock = threading.Lock()


class SeparationError(Exception):
    """A failure whose text is meant for the user."""


class InputError(SeparationError):
    """A failure of the song or the device asked for, not of this process:
    any other process would fail the same way."""


def emit(message):
    line = json.dumps(message, ensure_ascii=False)
    with _output_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def emit_status(message, percent, device):
    emit({"type": "status", "message": message, "percent": float(percent), "device": device})


def pick_device(requested):
    import torch

    choice = (requested or "auto").strip().lower()
    has_cuda = bool(torch.cuda.is_available())
    if choice in ("", "auto"):
        return "cuda" if has_cuda else "cpu"
    if choice == "cpu":
        return "cpu"
    if choice == "cuda":
        if not has_cuda:
            raise InputError("当前运行时无法使用 GPU（CUDA 不可用），请改选 CPU 或自动")
        return "cuda"
    raise InputError("不支持的设备：{}（请选 auto、cpu 或 cuda）".format(requested))


class Models:
    """Models stay loaded between the requests of the daemon."""

    def __init__(self):
        self._loaded = {}

    def get(self, name):
        if name not in self._loaded:
            from demucs.pretrained import get_model

            try:
                model = get_model(name)
            except Exception as e:  # the library's own words, kept for the user
                raise SeparationError("加载模型 {} 失败：{}".format(name, e)) from e
            model.eval()
            self._loaded[name] = model
        return self._loaded[name]


def _tail(text, limit=300):
    text = (text or "").strip()
    return text[-limit:]


def read_audio(path, samplerate, channels):
    """The song as a float tensor (channels, samples) at the model's rate."""
    import numpy
    import torch

    if not os.path.isfile(path):
        raise InputError("音频不存在：{}".format(path))
    ffmpeg = shutil.which("ffmpeg")
    if ffmpeg:
        run = subprocess.run(
            [ffmpeg, "-v", "error", "-nostdin", "-i", path, "-f", "f32le", "-ac", str(channels),
             "-ar", str(samplerate), "-"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if run.returncode != 0:
            detail = _tail(run.stderr.decode("utf-8", "replace"))
            raise InputError("无法读取音频（不是可解码的音频文件？）：{}".format(detail or path))
        samples = numpy.frombuffer(run.stdout, dtype=numpy.float32)
        if samples.size < channels:
            raise InputError("音频为空，无法分离：{}".format(path))
        samples = samples[: samples.size - samples.size % channels]
        return torch.from_numpy(samples.reshape(-1, channels).T.copy())
    import torchaudio

    try:
        wav, rate = torchaudio.load(path)
    except Exception as e:
        raise InputError("无法读取音频（不是可解码的音频文件？）：{}".format(e)) from e
    if wav.shape[0] != channels:
        wav = wav.mean(0, keepdim=True).expand(channels, -1).clone()
    if rate != samplerate:
        wav = torchaudio.functional.resample(wav, rate, samplerate)
    if wav.shape[-1] == 0:
        raise InputError("音频为空，无法分离：{}".format(path))
    return wav


def write_wav(path, audio, samplerate):
    import numpy

    data = audio.detach().cpu().numpy().T
    pcm = (numpy.clip(data, -1.0, 1.0) * 32767.0).astype("<i2")
    with wave.open(path, "wb") as out:
        out.setnchannels(pcm.shape[1])
        out.setsampwidth(2)
        out.setframerate(samplerate)
        out.writeframes(pcm.tobytes())


def song_folder_name(input_path):
    stem = os.path.splitext(os.path.basename(input_path))[0]
    stem = re.sub(r"[^\w.-]+", "_", stem, flags=re.UNICODE).strip("._") or "song"
    return stem[:60]


class Heartbeat:
    def __init__(self, device, percent):
        self._device = device
        self._percent = percent
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        started = time.monotonic()
        while not self._stop.wait(HEARTBEAT_SECONDS):
            spent = time.monotonic() - started
            emit_status("分离中…（已用 {} 秒）".format(int(spent)), self._percent, self._device)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        return False


def separate(models, input_path, out_root, model_name, requested_device):
    import torch
    from demucs.apply import apply_model

    device = pick_device(requested_device)
    emit_status("加载模型 {}…".format(model_name), 5, device)
    model = models.get(model_name)
    emit_status("读取音频…", 10, device)
    wav = read_audio(input_path, model.samplerate, model.audio_channels)

    # The model works on a normalised signal; the stems get the level back.
    reference = wav.mean(0)
    mean, std = reference.mean(), reference.std()
    if not torch.isfinite(std) or float(std) == 0.0:
        std = torch.tensor(1.0)
    emit_status("分离中…", 15, device)
    with Heartbeat(device, 15), torch.no_grad():
        sources = apply_model(model, ((wav - mean) / std)[None], device=device, split=True, overlap=0.25,
                              progress=False)[0]
    sources = sources * std + mean

    os.makedirs(out_root, exist_ok=True)
    out_dir = tempfile.mkdtemp(prefix=song_folder_name(input_path) + "-", dir=out_root)
    stems = []
    names = list(model.sources)
    for index, name in enumerate(names):
        path = os.path.join(out_dir, "{}.wav".format(name))
        write_wav(path, sources[index], model.samplerate)
        stems.append({"name": name, "path": path})
        emit_status("写出 {}".format(name), 80 + 18 * (index + 1) / len(names), device)
    return {"type": "done", "stems": stems, "out_dir": out_dir, "device": device, "model": model_name}


def answer(models, input_path, out_root, model_name, device):
    """Runs one separation and says how it ended; True when it worked."""
    try:
        emit(separate(models, input_path, out_root, model_name, device))
        return True
    except InputError as e:
        # Another process would fail the same way, and this one is well for the next request.
        emit({"type": "error", "message": str(e), "cause": "input"})
    except SeparationError as e:
        emit({"type": "error", "message": str(e)})
    except Exception as e:  # anything else still ends as one error line
        emit({"type": "error", "message": "分离失败：{}: {}".format(type(e).__name__, e)})
    return False


def run_daemon():
    try:
        import torch  # noqa: F401  (loaded now, so requests start at once)
        import demucs.apply  # noqa: F401
        import demucs.pretrained  # noqa: F401
    except Exception as e:
        emit({"type": "error", "message": "运行时缺少依赖：{}: {}".format(type(e).__name__, e)})
        return 1
    models = Models()
    emit({"type": "ready"})
    for raw in sys.stdin:
        line = raw.strip()
        if not line:
            continue
        try:
            request = json.loads(line)
        except ValueError:
            emit({"type": "error", "message": "无法解析的请求"})
            continue
        if not isinstance(request, dict):
            emit({"type": "error", "message": "无法解析的请求"})
            continue
        command = request.get("cmd")
        if command == "quit":
            break
        if command != "sep":
            emit({"type": "error", "message": "未知命令：{}".format(command)})
            continue
        fields = [request.get(k) for k in ("input", "outDir", "model", "device")]
        if not all(isinstance(f, str) for f in fields):
            emit({"type": "error", "message": "请求缺少 input、outDir、model 或 device"})
            continue
        answer(models, *fields)
    return 0


def main(argv):
    parser = argparse.ArgumentParser(description="Separate songs into stems with demucs.")
    parser.add_argument("--daemon", action="store_true")
    parser.add_argument("--input")
    parser.add_argument("--out-dir")
    parser.add_argument("--model", default="htdemucs")
    parser.add_argument("--device", default="auto")
    args = parser.parse_args(argv)
    if args.daemon:
        return run_daemon()
    if not args.input or not args.out_dir:
        emit({"type": "error", "message": "需要 --input 和 --out-dir"})
        return 2
    return 0 if answer(Models(), args.input, args.out_dir, args.model, args.device) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
