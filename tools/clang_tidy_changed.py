#!/usr/bin/env python3
"""Runs clang-tidy (with the checks of .clang-tidy) over the native sources of
src/ and tools/, in parallel, and fails on any finding.

The build compiles its sources a few at a time in unity units; each source
is checked alone, by its unit's compile command (a target's sources share
their flags), so that every function of it is analysed as the main file's.

A source whose inputs did not change since its last clean run is skipped:
the inputs are the checks, the compile command, the source and every header
the compiler read for it (from the build's dependency files). A first run
checks everything; later runs check what an edit touched.

The record of clean runs is kept in the user's cache folder, not in the
build, and names the checkout's and the build's files relative to them, by
content: a fresh clone or another worktree with the same sources skips what
any of them already found clean, as a shared compiler cache would.

    clang_tidy_changed.py <build dir> [jobs]
"""
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ("src/", "tools/")


_NINJA_DEPS = {}


def ninja_deps(build):
    """Every object's recorded inputs, by object: Ninja reads the compiler's
    dependency files into its own log and deletes them."""
    if build not in _NINJA_DEPS:
        found = {}
        try:
            out = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True).stdout
        except OSError:
            out = ""
        obj = None
        for line in out.splitlines():
            if line and not line[0].isspace():
                name, _, state = line.partition(":")
                obj = name if state.rstrip().endswith("(VALID)") else None
                if obj is not None:
                    found[obj] = []
            elif obj is not None and line.strip():
                found[obj].append(line.strip())
        _NINJA_DEPS[build] = found
    return _NINJA_DEPS[build]


UNIT_MEMBER = re.compile(r'^#include "(.+)"$', re.M)


def unit_members(entry):
    """The sources a unity unit includes, or None for a source compiled alone."""
    if "/Unity/unity_" not in entry["file"]:
        return None
    try:
        with open(entry["file"], encoding="utf-8") as f:
            return UNIT_MEMBER.findall(f.read())
    except OSError:
        return None


def each_source(entries):
    """The entries with every unity unit replaced by one entry per source it
    includes: the unit's command, compiling that source."""
    for e in entries:
        members = unit_members(e)
        if members is None:
            yield e
            continue
        command = e.get("command", " ".join(shlex.quote(a) for a in e.get("arguments", [])))
        for m in members:
            yield {
                "directory": e["directory"],
                "file": m,
                "command": command.replace(" -c " + e["file"], " -c " + m),
                "unit": e,
                "others": [o for o in members if o != m],
            }


def depfile_inputs(entry):
    """The headers the compiler read for this source: from its .o.d file, or
    from Ninja's log where Ninja has taken the file in. A source of a unity
    unit has its unit's, less the unit's other sources."""
    unit = entry.get("unit", entry)
    args = shlex.split(unit["command"]) if "command" in unit else unit["arguments"]
    try:
        obj = args[args.index("-o") + 1]
    except (ValueError, IndexError):
        return None
    path = os.path.join(unit["directory"], obj + ".d")
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read().replace("\\\n", " ")
        _, _, deps = text.partition(":")
        deps = deps.split()
    except OSError:
        deps = ninja_deps(unit["directory"]).get(obj)
        if not deps:
            return None
    # Not inputs of this source: the unit's other sources, and the unit's own
    # file, which only names them by absolute path (every checkout's would
    # differ).
    skip = {os.path.normpath(o) for o in entry.get("others", [])}
    if unit is not entry:
        skip.add(os.path.normpath(unit["file"]))
    found = [os.path.normpath(os.path.join(unit["directory"], d)) for d in deps]
    return [d for d in found if d not in skip]


def relative_to_checkout(text, build):
    """The text with the build's and the checkout's folders named by place
    holders, so two checkouts of the same sources give the same text."""
    return text.replace(build + os.sep, "<build>/").replace(ROOT + os.sep, "<root>/")


def tidy_configs(source):
    """The .clang-tidy files that apply to a source: one in its folder or any
    folder above it, up to the checkout."""
    found = []
    folder = os.path.dirname(source)
    while folder.startswith(ROOT):
        config = os.path.join(folder, ".clang-tidy")
        if os.path.exists(config):
            found.append(config)
        if folder == ROOT:
            break
        folder = os.path.dirname(folder)
    return found


def fingerprint(entry, common, build):
    inputs = depfile_inputs(entry)
    if inputs is None:
        return None
    h = hashlib.sha256(common)
    command = entry.get("command", " ".join(entry.get("arguments", [])))
    h.update(relative_to_checkout(command, build).encode())
    h.update(relative_to_checkout(entry["file"], build).encode())
    for path in tidy_configs(os.path.normpath(entry["file"])) + inputs:
        h.update(relative_to_checkout(path, build).encode())
        try:
            if path.startswith((ROOT + os.sep, build + os.sep)):
                # The project's own files and the build's generated ones by
                # content: a checkout or rebase that leaves them unchanged
                # keeps their results.
                with open(path, "rb") as f:
                    h.update(hashlib.sha256(f.read()).digest())
            else:
                # The system's headers change only with their packages.
                st = os.stat(path)
                h.update(f"{st.st_size}:{st.st_mtime_ns}".encode())
        except OSError:
            return None
    return h.hexdigest()


def passed_folder():
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(cache, "korval-tonvera-dev", "clang-tidy-passed")


def main():
    build = os.path.abspath(sys.argv[1])
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count() or 2
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    entries = [e for e in each_source(entries) if os.path.relpath(e["file"], ROOT).startswith(FOLDERS)]

    version = subprocess.run(["clang-tidy", "--version"], capture_output=True, text=True).stdout
    common = version.encode()
    stamps = passed_folder()
    os.makedirs(stamps, exist_ok=True)

    todo = []
    for e in entries:
        key = fingerprint(e, common, build)
        if key is None or not os.path.exists(os.path.join(stamps, key)):
            todo.append((e, key))

    # clang-tidy reads each source's command from a database of its own: the
    # build's names the units, not their sources.
    database = os.path.join(build, "clang-tidy-commands")
    os.makedirs(database, exist_ok=True)
    with open(os.path.join(database, "compile_commands.json"), "w", encoding="utf-8") as f:
        json.dump([{k: e[k] for k in ("directory", "file", "command")} for e, _ in todo], f, indent=1)

    # When builds run side by side, each check waits for a build slot, after
    # the compiles that wait for one (tools/build_slot.py).
    launcher = []
    env = dict(os.environ)
    if env.get("KORVAL_BUILD_SLOTS"):
        launcher = [sys.executable, os.path.join(ROOT, "tools", "build_slot.py")]
        env["KORVAL_BUILD_SLOT_PRIORITY"] = "2"

    def check(item):
        entry, key = item
        r = subprocess.run(launcher + ["clang-tidy", "-p", database, "--quiet", entry["file"]], capture_output=True,
                           text=True, env=env)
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
