#!/usr/bin/env python3
"""Runs a compile (or a link, or a clang-tidy check) once one of the machine's
build slots is free, so that builds started side by side run no more jobs at
once than there are cores.

    build_slot.py <command> [args...]

KORVAL_BUILD_SLOTS names a folder that holds one lock file per slot; the
number of slots is KORVAL_BUILD_SLOT_COUNT. Without them the command runs at
once. The slot is a lock on its file, held by the descriptor the command
inherits, so it is free again the moment the command and its children end,
however they end.

The program's own build, the sanitized builds and clang-tidy each start as
many jobs as there are cores. Run side by side, 24 compilers on 8 cores took
37 % more CPU time than the same compiles one build after another (each
compiler's caches were lost at every switch); with the slots, what one build
leaves idle (while it links, or waits for the page) the others take.

KORVAL_BUILD_SLOT_PRIORITY (0 first, the default) orders the waiting jobs: a
job takes a free slot only while no job of a higher priority waits for one.
The program's build goes first, so the tests that need it start sooner.
"""
import fcntl
import os
import sys
import time

LOOK_EVERY = 0.05  # seconds between a waiting job's looks


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def higher_priority_waits(waiting, priority):
    """Whether a job of a higher priority than this one waits: each waiting
    job has a file <priority>-<pid> in the folder while it waits (one left by
    a job that was killed is passed over)."""
    for name in os.listdir(waiting):
        level, _, pid = name.partition("-")
        if level.isdigit() and pid.isdigit() and int(level) < priority and alive(int(pid)):
            return True
    return False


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


def take_slot(folder, count, priority):
    waiting = os.path.join(folder, "waiting")
    os.makedirs(waiting, exist_ok=True)
    mark = os.path.join(waiting, f"{priority}-{os.getpid()}")
    open(mark, "w").close()
    try:
        while True:
            if priority == 0 or not higher_priority_waits(waiting, priority):
                fd = try_slots(folder, count)
                if fd is not None:
                    return fd
            time.sleep(LOOK_EVERY)
    finally:
        os.unlink(mark)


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
        try:
            priority = max(0, int(os.environ.get("KORVAL_BUILD_SLOT_PRIORITY", "0")))
        except ValueError:
            priority = 0
        os.makedirs(folder, exist_ok=True)
        fd = take_slot(folder, count, priority)
        os.set_inheritable(fd, True)
    try:
        os.execvp(command[0], command)
    except OSError as e:
        print(f"build_slot.py: cannot run {command[0]}: {e.strerror}", file=sys.stderr)
        return 127


if __name__ == "__main__":
    sys.exit(main())
