"""Stands in for midi_lm.py in tests of the native side's half of its
protocol: prints exactly what the test asks for.

The test writes plan.json beside this file:
  lines        lines printed on standard output, in order
  stderr       text written to standard error (also very much of it)
  code         the exit code (default 0)
  write_model  training writes model.pt and meta.json into --out-dir
  wait_file    before exiting, wait until this file exists (a training that
               is still running while the test asks for another)
Every start appends its arguments as one JSON line to argv.log beside it.
"""
import json
import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "plan.json"), encoding="utf-8") as f:
    plan = json.load(f)
with open(os.path.join(here, "argv.log"), "a", encoding="utf-8") as f:
    f.write(json.dumps(sys.argv[1:]) + "\n")

for line in plan.get("lines", []):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()
if plan.get("stderr"):
    sys.stderr.write(plan["stderr"])
    sys.stderr.flush()
out = next((a[len("--out-dir="):] for a in sys.argv if a.startswith("--out-dir=")), None)
if plan.get("write_model") and out:
    with open(os.path.join(out, "model.pt"), "wb") as f:
        f.write(b"standin")
    with open(os.path.join(out, "meta.json"), "w", encoding="utf-8") as f:
        json.dump({"standin": True}, f)
wait_file = plan.get("wait_file")
if wait_file:
    deadline = time.time() + 30
    while not os.path.exists(wait_file) and time.time() < deadline:
        time.sleep(0.02)
sys.exit(plan.get("code", 0))
