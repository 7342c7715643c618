"""apply_model of the stand-in: one frequency band of the mix per source."""

import os
import threading
import time

import torch

from . import behaviour


def _misbehave():
    how = behaviour()
    if how.get("apply_delay"):
        time.sleep(float(how["apply_delay"]))
    mode = how.get("apply")
    if mode == "die":
        os._exit(9)
    if mode == "die_once":
        marker = os.path.join(os.environ.get("TORCH_HOME", ""), "standin-died")
        if not os.path.exists(marker):
            open(marker, "w").close()
            os._exit(9)
    if mode == "hang_once":
        marker = os.path.join(os.environ.get("TORCH_HOME", ""), "standin-hung")
        if not os.path.exists(marker):
            open(marker, "w").close()
            mode = "hang"
    if mode == "hang":
        while True:
            time.sleep(60)
    if how.get("exit_after"):
        threading.Timer(float(how["exit_after"]), lambda: os._exit(0)).start()


def apply_model(model, mix, device="cpu", split=True, overlap=0.25, progress=False, **kwargs):
    """mix: (batch, channels, samples) -> (batch, sources, channels, samples)."""
    _misbehave()
    batch, channels, length = mix.shape
    flat = mix.reshape(batch * channels, length).to(torch.float32)
    n_fft = 2048
    hop = 512
    window = torch.hann_window(n_fft)
    pad = (n_fft - length % hop) % hop + n_fft
    padded = torch.nn.functional.pad(flat, (0, pad))
    spec = torch.stft(padded, n_fft, hop_length=hop, window=window, return_complex=True)
    freqs = torch.linspace(0, model.samplerate / 2, spec.shape[1])
    outputs = []
    for source in model.sources:
        low, high = model.bands[source]
        mask = freqs >= low
        if high is not None:
            mask &= freqs < high
        part = spec * mask.to(spec.dtype)[None, :, None]
        wave = torch.istft(part, n_fft, hop_length=hop, window=window, length=padded.shape[-1])
        outputs.append(wave[:, :length].reshape(batch, channels, length))
    return torch.stack(outputs, dim=1)
