#!/usr/bin/env python3
"""Runs a compile (or a link) once one of the machine's build slots is free,
so that builds started side by side run no more jobs at once than there are
cores.

    build_slot.py <command> [args...]

KORVAL_BUILD_SLOTS names a folder that holds one lock file per slot; the
number of slots is KORVAL_BUILD_SLOT_COUNT. Without them the command runs at
once. The slot is a lock on its file, held by the descriptor the command
inherits, so it is free again the moment the command and its children end,
however they end.

The two sanitized builds of a test run each start as many jobs as there are
cores. Run side by side, 24 compilers on 8 cores took 37 % more CPU time
than the same compiles one build after another (each compiler's caches were
lost at every switch); with the slots, what one build leaves idle (while it
links, or configures) the other takes.
"""
import fcntl
import os
import sys
import time

LOOK_EVERY = 0.05  # seconds between a waiting job's looks


def try_slots(folder, count):
    for i in range(count):
        fd = os.open(os.path.join(folder, str(i)), os.O_RDWR | os.O_CREAT, 0o644)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(fd)
            continue
        return fd
    return None


def take_slot(folder, count):
    while True:
        fd = try_slots(folder, count)
        if fd is not None:
            return fd
        time.sleep(LOOK_EVERY)


def main():
    command = sys.argv[1:]
    if not command:
        print("usage: build_slot.py <command> [args...]", file=sys.stderr)
        return 2
    folder = os.environ.get("KORVAL_BUILD_SLOTS")
    if folder:
        try:
            count = max(1, int(os.environ.get("KORVAL_BUILD_SLOT_COUNT", "")))
        except ValueError:
            count = os.cpu_count() or 1
        os.makedirs(folder, exist_ok=True)
        fd = take_slot(folder, count)
        os.set_inheritable(fd, True)
    try:
        os.execvp(command[0], command)
    except OSError as e:
        print(f"build_slot.py: cannot run {command[0]}: {e.strerror}", file=sys.stderr)
        return 127


if __name__ == "__main__":
    sys.exit(main())
