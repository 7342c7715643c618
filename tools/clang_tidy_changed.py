#!/usr/bin/env python3
"""Runs clang-tidy (with the checks of the checkout's .clang-tidy) over the
native sources of src/ and tools/, in parallel, and fails on any finding.

The build compiles its sources a few at a time in unity units. clang-tidy
checks each unit as one file that holds its sources' text one after another
(build/clang-tidy-units/), by the unit's compile command: the static
analyser follows paths only through functions of the main file, so a unit
that only #includes its sources would have none of them analysed, and
checking each source alone parsed the same system headers again for every
source (three quarters of clang-tidy's time, 1,860 CPU-seconds for the
233 sources, against about 480 by unit). A finding names the source and its
own line.

A unit whose inputs did not change since its last clean run is skipped: the
inputs are the checks, the compile command, the sources and every header
the compiler read for them (from the build's dependency files). A first run
checks everything; later runs check the units an edit touched.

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
import shutil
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


def each_unit(entries):
    """The entries with their sources: a unity unit's, or the one source of
    an entry compiled alone."""
    for e in entries:
        members = unit_members(e)
        yield dict(e, sources=[e["file"]] if members is None else members, unity=members is not None)


def command_line(entry):
    """The entry's compile command as one line (CMake writes "command"; a
    database may give "arguments" instead)."""
    return entry["command"] if "command" in entry else shlex.join(entry.get("arguments", []))


def depfile_inputs(entry):
    """The files the compiler read for this entry: from its .o.d file, or
    from Ninja's log where Ninja has taken the file in. A unity unit's own
    file is left out: it only names its sources by absolute path (every
    checkout's would differ), and they are inputs themselves."""
    args = shlex.split(command_line(entry))
    try:
        obj = args[args.index("-o") + 1]
    except (ValueError, IndexError):
        return None
    path = os.path.join(entry["directory"], obj + ".d")
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read().replace("\\\n", " ")
        _, _, deps = text.partition(":")
        deps = deps.split()
    except OSError:
        deps = ninja_deps(entry["directory"]).get(obj)
        if not deps:
            return None
    found = [os.path.normpath(os.path.join(entry["directory"], d)) for d in deps]
    return [d for d in found if d != os.path.normpath(entry["file"])]


def relative_to_checkout(text, build):
    """The text with the build's and the checkout's folders named by place
    holders, so two checkouts of the same sources give the same text."""
    return text.replace(build + os.sep, "<build>/").replace(ROOT + os.sep, "<root>/")


# The checks of the checkout, wherever the build (and with it the units' files)
# is: clang-tidy would look for them in the folders above the file it checks.
CONFIG = os.path.join(ROOT, ".clang-tidy")


def fingerprint(entry, common, build):
    inputs = depfile_inputs(entry)
    if inputs is None:
        return None
    h = hashlib.sha256(common)
    h.update(relative_to_checkout(command_line(entry), build).encode())
    for source in entry["sources"]:
        h.update(relative_to_checkout(source, build).encode())
    for path in [CONFIG] + inputs:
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


class Unit:
    """A unit's sources written one after another into one file, with where
    each source's lines begin in it."""

    def __init__(self, entry, folder):
        self.entry = entry
        self.path = None  # None for a source compiled alone: checked as it is
        self.starts = []  # (first line in the file, source)
        if entry["unity"]:
            # src/api/CMakeFiles/korval_api.dir/Unity/unity_0_cxx.cxx -> src_api_korval_api_unity_0.cpp
            name = os.path.relpath(entry["file"], entry["directory"])
            name = re.sub(r"/CMakeFiles/([^/]+)\.dir/Unity/", r"/\1_", name)
            name = re.sub(r"_(cxx|c)\.(cxx|c)$", "", name).replace(os.sep, "_")
            self.path = os.path.join(folder, name + (".c" if entry["file"].endswith(".c") else ".cpp"))

    def write(self):
        if self.path is None:
            return
        parts, line = [], 1
        for source in self.entry["sources"]:
            with open(source, encoding="utf-8") as f:
                text = f.read()
            if not text.endswith("\n"):
                text += "\n"
            header = f"// {os.path.relpath(source, ROOT)}\n"
            self.starts.append((line + 1, source))
            parts.append(header + text)
            line += 1 + text.count("\n")
        with open(self.path, "w", encoding="utf-8") as f:
            f.write("".join(parts))

    def command(self):
        """The unit's command compiling this file; a source's quoted
        includes are also looked for in its own folder, as when it is
        compiled where it lies."""
        e = self.entry
        command = command_line(e)
        if self.path is None:
            return command
        command = command.replace(" -c " + e["file"], " -c " + self.path)
        folders = sorted({os.path.dirname(s) for s in e["sources"]})
        return command + "".join(" -iquote " + shlex.quote(f) for f in folders)

    def file(self):
        return self.path or self.entry["file"]

    def place(self, line):
        """The source and its line for a line of this file."""
        for first, source in reversed(self.starts):
            if line >= first:
                return source, line - first + 1
        return self.file(), line

    def name_places(self, text):
        """clang-tidy's output with this file's places named by source."""
        if self.path is None:
            return text

        def named(m):
            source, line = self.place(int(m.group(1)))
            return f"{os.path.relpath(source, ROOT)}:{line}:"

        return re.sub(re.escape(self.path) + r":(\d+):", named, text)


def main():
    build = os.path.abspath(sys.argv[1])
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count() or 2
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    entries = [e for e in each_unit(entries) if os.path.relpath(e["sources"][0], ROOT).startswith(FOLDERS)]

    version = subprocess.run(["clang-tidy", "--version"], capture_output=True, text=True).stdout
    common = version.encode()
    stamps = passed_folder()
    os.makedirs(stamps, exist_ok=True)

    units_folder = os.path.join(build, "clang-tidy-units")
    shutil.rmtree(units_folder, ignore_errors=True)
    os.makedirs(units_folder)
    todo = []
    for e in entries:
        key = fingerprint(e, common, build)
        if key is None or not os.path.exists(os.path.join(stamps, key)):
            unit = Unit(e, units_folder)
            unit.write()
            todo.append((unit, key))
    # The largest first, so that none is left running alone at the end.
    todo.sort(key=lambda item: -sum(os.path.getsize(s) for s in item[0].entry["sources"]))

    # clang-tidy reads each file's command from a database of its own: the
    # build's names the units' files, which only include their sources.
    database = os.path.join(build, "clang-tidy-commands")
    os.makedirs(database, exist_ok=True)
    with open(os.path.join(database, "compile_commands.json"), "w", encoding="utf-8") as f:
        json.dump([{"directory": u.entry["directory"], "file": u.file(), "command": u.command()} for u, _ in todo], f,
                  indent=1)

    # When builds run side by side, each check waits for a build slot, after
    # the compiles that wait for one (tools/build_slot.py).
    launcher = []
    env = dict(os.environ)
    if env.get("KORVAL_BUILD_SLOTS"):
        launcher = [sys.executable, os.path.join(ROOT, "tools", "build_slot.py")]
        env["KORVAL_BUILD_SLOT_PRIORITY"] = "2"

    def check(item):
        unit, key = item
        r = subprocess.run(launcher + ["clang-tidy", "-p", database, f"--config-file={CONFIG}", "--quiet", unit.file()],
                           capture_output=True, text=True, env=env)
        # clang-tidy exits non-zero on findings made errors by WarningsAsErrors.
        if r.returncode == 0 and key is not None:
            open(os.path.join(stamps, key), "w").close()
        return unit, r.returncode, unit.name_places(r.stdout)

    start = time.monotonic()
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for unit, code, out in pool.map(check, todo):
            if code != 0:
                # The files the findings name, or the unit's sources when
                # none is named (clang-tidy itself failed).
                named = sorted(set(re.findall(r"^(\S+?):\d+:\d+: error:", out, re.M)))
                failed.extend(named or [os.path.relpath(s, ROOT) for s in unit.entry["sources"]])
                sys.stdout.write(out)
    took = time.monotonic() - start
    checked = sum(len(u.entry["sources"]) for u, _ in todo)
    total = sum(len(e["sources"]) for e in entries)
    print(f"clang-tidy: {checked} of {total} sources checked, in {len(todo)} of {len(entries)} units, "
          f"in {took:.0f} s with {jobs} jobs")
    if failed:
        print("clang-tidy found faults in:\n  " + "\n  ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
