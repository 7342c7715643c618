"""A stand-in for the demucs package in the test runtime.

It speaks the part of demucs that the separation script uses
(demucs.pretrained.get_model, demucs.apply.apply_model) on the real torch
of the system, and separates with a small fixed filter bank: each source is
one frequency band of the input, so the stems are real audio computed from
the song and add up to it.

Tests steer its misbehaviour with a file "standin.json" in $TORCH_HOME:
  {"banner": text}          printed on standard output when imported
  {"load_error": text}      get_model raises it
  {"apply": "die"}          the process dies inside apply_model
  {"apply": "die_once"}     the same, only the first time (a marker file remembers)
  {"apply": "hang"}         apply_model never returns
  {"apply": "hang_once"}    the same, only the first time (a marker file remembers)
  {"apply_delay": seconds}  apply_model sleeps first
  {"exit_after": seconds}   the process ends that long after a separation
Each process that imports it adds its id to "standin-pids.log" there.
"""

import json
import os
import sys

__version__ = "4.0.1+standin"


def behaviour():
    home = os.environ.get("TORCH_HOME", "")
    try:
        with open(os.path.join(home, "standin.json"), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


try:
    with open(os.path.join(os.environ.get("TORCH_HOME", ""), "standin-pids.log"), "a", encoding="utf-8") as _log:
        _log.write("%d\n" % os.getpid())
except OSError:
    pass

_banner = behaviour().get("banner")
if _banner:
    sys.stdout.write(_banner + "\n\n")
    sys.stdout.flush()
