#!/usr/bin/env bash
# Builds a separation runtime for tests: a virtual environment on Debian's
# Python that sees the system's real torch, torchaudio and numpy
# (python3-torch, python3-torchaudio, python3-numpy), with the stand-in
# demucs package installed into it and a stand-in torch version file that
# says which torch build the runtime has.
#
#   make_test_stem_runtime.sh RUNTIME_DIR [cpu|cuda]
#
# RUNTIME_DIR becomes a runtime folder as the program expects it beside
# itself (<program folder>/stem-runtime): venv/bin/python, RUNTIME_VERSION,
# torch/. Point a program at it by placing or linking it there. Model
# weights are not included: the program downloads them (the fake studio
# server serves them), or a test puts a file larger than 1,000,000 bytes in
# torch/hub/checkpoints/.
set -euo pipefail
dir=${1:?usage: make_test_stem_runtime.sh RUNTIME_DIR [cpu|cuda]}
build=${2:-cpu}
here=$(cd "$(dirname "$0")" && pwd)
# Debian's own interpreter: the one its torch packages are built for.
python=/usr/bin/python3

# Found, not imported: importing torch reads hundreds of megabytes, which
# the runtime's own users do anyway, and took most of a minute here on a
# loaded machine.
"$python" -c 'import importlib.util as u, sys; sys.exit(not all(u.find_spec(m) for m in ("torch", "torchaudio", "numpy")))' || {
  echo "make_test_stem_runtime: python3-torch, python3-torchaudio and python3-numpy are needed" >&2
  exit 1
}
rm -rf "$dir.tmp"
mkdir -p "$dir.tmp"
"$python" -m venv --system-site-packages --without-pip "$dir.tmp/venv"
site=$("$dir.tmp/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
cp -r "$here/stem_standin/demucs" "$site/demucs"
# Only the version file: without __init__.py this folder never hides the
# system's torch, while the program reads the build from it.
mkdir -p "$site/torch"
case $build in
  cpu) printf "__version__ = '2.6.0+cpu'\ncuda = None\n" >"$site/torch/version.py" ;;
  cuda)
    printf "__version__ = '2.6.0+cu124'\ncuda = '12.4'\n" >"$site/torch/version.py"
    mkdir -p "$site/torch/lib" && : >"$site/torch/lib/libtorch_cuda.so"
    ;;
  *) echo "make_test_stem_runtime: build is cpu or cuda" >&2 && exit 2 ;;
esac
echo "test-runtime-1" >"$dir.tmp/RUNTIME_VERSION"
mkdir -p "$dir.tmp/torch/hub/checkpoints"
rm -rf "$dir"
mv "$dir.tmp" "$dir"
