"""get_model of the stand-in: models by name, weights from torch's hub folder."""

import os

import torch

from . import behaviour

# The fixed filter bank: each source is one band of the spectrum (Hz), and
# the bands of a model cover it exactly once.
_FOUR = {"drums": (4000, None), "bass": (0, 250), "other": (250, 1000), "vocals": (1000, 4000)}
_SIX = {"drums": (6000, None), "bass": (0, 250), "other": (500, 1000), "vocals": (1000, 4000),
        "guitar": (4000, 6000), "piano": (250, 500)}

# name -> (weight file or None, bands)
_MODELS = {
    "htdemucs": ("955717e8-8726e21a.th", _FOUR),
    "htdemucs_6s": ("5c90dfd2-34c22ccb.th", _SIX),
    "htdemucs_ft": (None, _FOUR),
}


class FilterBankModel(torch.nn.Module):
    def __init__(self, bands):
        super().__init__()
        self.sources = list(bands)
        self.bands = dict(bands)
        self.samplerate = 44100
        self.audio_channels = 2


class ModelLoadingError(RuntimeError):
    pass


def get_model(name):
    how = behaviour()
    if how.get("load_error"):
        raise ModelLoadingError(how["load_error"])
    if name not in _MODELS:
        raise ModelLoadingError("{} is neither a single pre-trained model or a bag of models.".format(name))
    weight_file, bands = _MODELS[name]
    if weight_file is not None:
        path = os.path.join(torch.hub.get_dir(), "checkpoints", weight_file)
        if not os.path.isfile(path) or os.path.getsize(path) <= 1_000_000:
            raise ModelLoadingError("weights missing: {}".format(path))
    return FilterBankModel(bands)
