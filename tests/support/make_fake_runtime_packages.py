#!/usr/bin/env python3
"""The runtime packages of the fake package site, made the same every time.

    make_fake_runtime_packages.py OUT_DIR

Writes the four torch packages the torch switch fetches (CPU and CUDA builds
of torch and torchaudio) into OUT_DIR and their digests into OUT_DIR/SHA256SUMS
("<sha256>  <file name>", as sha256sum writes them). Each is a wheel that pip
installs into a test runtime: torch/version.py with the build's version (and,
for the CUDA build, an empty torch/lib/libtorch_cuda.so), in a folder without
__init__.py, so the system's torch still loads. Each file is as large as the
program requires of a real package; the room before the archive is a hole
in the file (zip readers find an archive after any prefix), so the 800 MB of
the CUDA build take no disk space here. Same input, same bytes: the digests
are build settings of the development build.
"""
import base64
import hashlib
import os
import sys
import zipfile

PLATFORM = "cp311-cp311-manylinux_2_28_x86_64"
# Smallest sizes the program accepts, and a little more.
PACKAGES = [
    ("torch", "cpu", 50_000_000 + 4096),
    ("torchaudio", "cpu", 500_000 + 4096),
    ("torch", "cu124", 800_000_000 + 4096),
    ("torchaudio", "cu124", 500_000 + 4096),
]
STAMP = (2024, 1, 1, 0, 0, 0)


def wheel_members(package, build):
    version = "2.6.0+" + build
    files = {}
    if package == "torch":
        cuda = "'12.4'" if build != "cpu" else "None"
        files["torch/version.py"] = ("__version__ = '%s'\ncuda = %s\n" % (version, cuda)).encode()
        if build != "cpu":
            files["torch/lib/libtorch_cuda.so"] = b""
    else:
        files["torchaudio/version.py"] = ("__version__ = '%s'\n" % version).encode()
    dist = package + "-2.6.0.dist-info"
    files[dist + "/METADATA"] = ("Metadata-Version: 2.1\nName: %s\nVersion: 2.6.0\n" % package).encode()
    files[dist + "/WHEEL"] = (
        "Wheel-Version: 1.0\nGenerator: korval-fake-site\nRoot-Is-Purelib: false\nTag: %s\n" % PLATFORM
    ).encode()
    record = []
    for name, data in files.items():
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        record.append("%s,sha256=%s,%d" % (name, digest, len(data)))
    record.append(dist + "/RECORD,,")
    files[dist + "/RECORD"] = ("\n".join(record) + "\n").encode()
    return files


def write_package(out_dir, package, build, size):
    name = "%s-2.6.0+%s-%s.whl" % (package, build, PLATFORM)
    path = os.path.join(out_dir, name)
    archive_path = path + ".zip"
    with zipfile.ZipFile(archive_path, "w", zipfile.ZIP_STORED) as z:
        for member, data in wheel_members(package, build).items():
            info = zipfile.ZipInfo(member, STAMP)
            info.external_attr = 0o644 << 16
            z.writestr(info, data)
    with open(archive_path, "rb") as f:
        archive = f.read()
    os.unlink(archive_path)
    prefix = size - len(archive)
    digest = hashlib.sha256()
    zeros = bytes(1 << 20)
    left = prefix
    while left > 0:
        digest.update(zeros[: min(left, len(zeros))])
        left -= len(zeros)
    digest.update(archive)
    with open(path + ".part", "wb") as f:
        f.truncate(prefix)
        f.seek(prefix)
        f.write(archive)
    os.replace(path + ".part", path)
    return name, digest.hexdigest()


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_fake_runtime_packages.py OUT_DIR")
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    lines = []
    for package, build, size in PACKAGES:
        name, digest = write_package(out_dir, package, build, size)
        lines.append("%s  %s\n" % (digest, name))
    with open(os.path.join(out_dir, "SHA256SUMS.part"), "w") as f:
        f.writelines(lines)
    os.replace(os.path.join(out_dir, "SHA256SUMS.part"), os.path.join(out_dir, "SHA256SUMS"))


if __name__ == "__main__":
    main()
