#!/usr/bin/env python3
"""Runs a compile (or a link, or a clang-tidy check) once one of the machine's
build slots is free, so that builds started side by side run no more jobs at
once than there are cores.

    build_slot.py <command> [args...]
    build_slot.py --hold <count>

With --hold, it takes that many slots (all of them at most) as they come
free and keeps them until its input ends or the process that started it
does: a test step of `./dev test` holds the slots its tests keep busy (it
starts the holder beside its tests, on a pipe that ends with the step), and
the builds still running beside it take only the others. The tests start at
once: while the holder still waits, no build job takes a freed slot.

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
import select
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


def settings():
    """The slots' folder, their number and this job's priority, or None
    when no slots are set."""
    folder = os.environ.get("KORVAL_BUILD_SLOTS")
    if not folder:
        return None
    try:
        count = max(1, int(os.environ.get("KORVAL_BUILD_SLOT_COUNT", "")))
    except ValueError:
        count = os.cpu_count() or 1
    try:
        priority = max(0, int(os.environ.get("KORVAL_BUILD_SLOT_PRIORITY", "0")))
    except ValueError:
        priority = 0
    os.makedirs(folder, exist_ok=True)
    return folder, count, priority


def step_ended(parent, wait):
    """Whether the holder's input ended, or the step's shell that started it
    did (a child of a test that outlived it may still hold the pipe open),
    looking for up to `wait` seconds."""
    ready, _, _ = select.select([sys.stdin], [], [], wait)
    if ready and not os.read(sys.stdin.fileno(), 4096):
        return True
    return os.getppid() != parent


def hold(wanted):
    parent = os.getppid()
    found = settings()
    if found is None:
        while not step_ended(parent, 1.0):
            pass
        return 0
    folder, count, _ = found
    wanted = min(wanted, count)
    waiting = os.path.join(folder, "waiting")
    os.makedirs(waiting, exist_ok=True)
    # A test step goes before any build job that waits.
    mark = os.path.join(waiting, f"0-{os.getpid()}")
    open(mark, "w").close()
    held = []
    try:
        while len(held) < wanted:
            fd = try_slots(folder, count)
            if fd is not None:
                held.append(fd)
            elif step_ended(parent, LOOK_EVERY):
                return 0
    finally:
        os.unlink(mark)
    while not step_ended(parent, 1.0):
        pass
    return 0


def main():
    command = sys.argv[1:]
    if command[:1] == ["--hold"]:
        try:
            return hold(max(0, int(command[1])))
        except (IndexError, ValueError):
            command = []
    if not command:
        print("usage: build_slot.py <command> [args...] | --hold <count>", file=sys.stderr)
        return 2
    found = settings()
    if found is not None:
        fd = take_slot(*found)
        os.set_inheritable(fd, True)
    try:
        os.execvp(command[0], command)
    except OSError as e:
        print(f"build_slot.py: cannot run {command[0]}: {e.strerror}", file=sys.stderr)
        return 127


if __name__ == "__main__":
    sys.exit(main())
