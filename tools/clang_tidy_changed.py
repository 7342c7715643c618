#!/usr/bin/env python3
"""Runs clang-tidy (with the checks of .clang-tidy) over the native sources of
src/ and tools/, in parallel, and fails on any finding.

A source whose inputs did not change since its last clean run is skipped:
the inputs are the checks, the compile command, the source and every header
the compiler read for it (from the build's dependency files). A first run
checks everything; later runs check what an edit touched.

    clang_tidy_changed.py <build dir> [jobs]
"""
import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ("src/", "tools/")


def depfile_inputs(entry):
    """The headers the compiler read for this source, from its .o.d file."""
    args = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
    try:
        obj = args[args.index("-o") + 1]
    except (ValueError, IndexError):
        return None
    path = os.path.join(entry["directory"], obj + ".d")
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read().replace("\\\n", " ")
    except OSError:
        return None
    _, _, deps = text.partition(":")
    return [os.path.normpath(os.path.join(entry["directory"], d)) for d in deps.split()]


def fingerprint(entry, common):
    inputs = depfile_inputs(entry)
    if inputs is None:
        return None
    h = hashlib.sha256(common)
    h.update(entry.get("command", " ".join(entry.get("arguments", []))).encode())
    for path in inputs:
        h.update(path.encode())
        try:
            if path.startswith(ROOT + os.sep):
                # The project's own files by content: a checkout or rebase
                # that leaves them unchanged keeps their results.
                with open(path, "rb") as f:
                    h.update(hashlib.sha256(f.read()).digest())
            else:
                st = os.stat(path)
                h.update(f"{st.st_size}:{st.st_mtime_ns}".encode())
        except OSError:
            return None
    return h.hexdigest()


def main():
    build = os.path.abspath(sys.argv[1])
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count() or 2
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    entries = [e for e in entries if os.path.relpath(e["file"], ROOT).startswith(FOLDERS)]

    version = subprocess.run(["clang-tidy", "--version"], capture_output=True, text=True).stdout
    with open(os.path.join(ROOT, ".clang-tidy"), "rb") as f:
        common = version.encode() + f.read()
    stamps = os.path.join(build, "clang-tidy-passed")
    os.makedirs(stamps, exist_ok=True)

    todo = []
    for e in entries:
        key = fingerprint(e, common)
        if key is None or not os.path.exists(os.path.join(stamps, key)):
            todo.append((e, key))

    def check(item):
        entry, key = item
        r = subprocess.run(["clang-tidy", "-p", build, "--quiet", entry["file"]], capture_output=True, text=True)
        # clang-tidy exits non-zero on findings made errors by WarningsAsErrors.
        if r.returncode == 0 and key is not None:
            open(os.path.join(stamps, key), "w").close()
        return entry["file"], r.returncode, r.stdout

    start = time.monotonic()
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for path, code, out in pool.map(check, todo):
            if code != 0:
                failed.append(path)
                sys.stdout.write(out)
    took = time.monotonic() - start
    print(f"clang-tidy: {len(todo)} of {len(entries)} sources checked in {took:.0f} s with {jobs} jobs")
    if failed:
        print("clang-tidy found faults in:\n  " + "\n  ".join(os.path.relpath(p, ROOT) for p in failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
