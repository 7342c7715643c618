#!/usr/bin/env bash
# Builds the CPU runtime of stem separation: a Python virtual environment
# with numpy, the CPU build of torch and torchaudio, and demucs, all taken
# from the runtime package site (no other index is asked).
#
#   scripts/prepare-stem-runtime-cpu.sh [RUNTIME_DIR]
#
# RUNTIME_DIR defaults to build/stem-runtime, the folder beside the
# development build's program; an installed program looks for
# stem-runtime beside itself. The package site is KORVAL_RUNTIME_SITE
# (a folder address whose listing names the wheels, or a local folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build/stem-runtime}
site=${KORVAL_RUNTIME_SITE:-https://dl.korval.com/qpnw/stem-runtime/linux-cp311/}
python=${KORVAL_RUNTIME_PYTHON:-python3.11}
torch_version=2.6.0+cpu

command -v "$python" >/dev/null || {
  echo "prepare-stem-runtime-cpu: $python is needed (the packages are built for CPython 3.11)" >&2
  exit 1
}
# Built aside and moved into place at the end: a half-made runtime never
# passes for a working one.
work="$dir.preparing"
rm -rf "$work"
mkdir -p "$work"
"$python" -m venv "$work/venv"
"$work/venv/bin/python" -m pip install --disable-pip-version-check --no-input --no-index \
  --find-links "$site" numpy "torch==$torch_version" "torchaudio==$torch_version" demucs
"$work/venv/bin/python" -I -c 'import numpy, torch, demucs.pretrained, demucs.apply'
mkdir -p "$work/torch/hub/checkpoints"
# Weights already downloaded by an earlier runtime are kept.
if [[ -d $dir/torch ]]; then cp -a "$dir/torch/." "$work/torch/"; fi
date -u +%Y%m%d%H%M%S >"$work/RUNTIME_VERSION"
rm -rf "$dir"
mv "$work" "$dir"
echo "CPU runtime ready: $dir"
