"""Stands in for the separation script in tests of the native side's half of
the protocol: it prints exactly the lines a test asks for.

The test writes protocol.json into $TORCH_HOME:
  startup      lines printed before anything is read (daemon mode)
  requests     per request (in order; the last repeats): {"lines": [...],
               "then": "stay" | "exit" | "hang"}
  startup_then "stay" (default), "exit" or "hang" after the startup lines
  close_stdin  the daemon closes its input before it says anything
  oneshot      {"lines": [...], "stderr": text, "code": n, "hang": bool,
               "beat": {"line": text, "every": seconds}}: with "beat", it
               hangs printing that line again and again
Every raw request line is appended to requests.log beside it, and every
start to starts.log ("<pid> <what standard input is> <arguments>").
"""
import json
import os
import sys
import time

home = os.environ["TORCH_HOME"]
with open(os.path.join(home, "protocol.json"), encoding="utf-8") as f:
    plan = json.load(f)
with open(os.path.join(home, "starts.log"), "a", encoding="utf-8") as f:
    f.write("{} {} {}\n".format(os.getpid(), os.readlink("/proc/self/fd/0"), " ".join(sys.argv[1:])))


def say(lines):
    for line in lines:
        sys.stdout.write(line + "\n")
    sys.stdout.flush()


def act(then):
    if then == "exit":
        os._exit(0)
    if then == "hang":
        while True:
            time.sleep(60)


if "--daemon" in sys.argv:
    if plan.get("close_stdin"):
        os.close(0)
    say(plan.get("startup", []))
    act(plan.get("startup_then", "stay"))
    requests = plan.get("requests", [{"lines": []}])
    count = 0
    for raw in sys.stdin:
        with open(os.path.join(home, "requests.log"), "a", encoding="utf-8") as f:
            f.write(raw)
        if raw.strip() == '{"cmd":"quit"}':
            break
        step = requests[min(count, len(requests) - 1)]
        count += 1
        say(step.get("lines", []))
        act(step.get("then", "stay"))
else:
    one = plan.get("oneshot", {})
    say(one.get("lines", []))
    sys.stderr.write(one.get("stderr", ""))
    sys.stderr.flush()
    beat = one.get("beat")
    while beat:
        say([beat["line"]])
        time.sleep(float(beat["every"]))
    if one.get("hang"):
        act("hang")
    sys.exit(one.get("code", 0))
