// A copy of the program in a folder of its own, beside the test separation
// runtime (Debian's torch with a stand-in demucs) and the separation script,
// with model weights already in place. Throws where no runtime can be made.
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { BUILD, ROOT } from "./harness.mjs";

export function installWithTestRuntime(t) {
  const dir = t.tmp("korval-install-");
  const program = path.join(dir, "korval-tonvera");
  fs.copyFileSync(path.join(BUILD, "korval-tonvera"), program);
  fs.chmodSync(program, 0o755);
  fs.symlinkSync(path.join(ROOT, "scripts"), path.join(dir, "scripts"));
  const runtime = path.join(dir, "stem-runtime");
  execFileSync(
    path.join(ROOT, "tests", "support", "make_test_stem_runtime.sh"),
    [runtime, "cpu"],
    { stdio: "ignore" },
  );
  const checkpoints = path.join(runtime, "torch", "hub", "checkpoints");
  fs.mkdirSync(checkpoints, { recursive: true });
  fs.writeFileSync(
    path.join(checkpoints, "955717e8-8726e21a.th"),
    Buffer.alloc(1_100_000, 1),
  );
  return program;
}
