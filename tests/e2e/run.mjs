// Runs the end-to-end specs against the real program under Xvfb.
// Usage: node tests/e2e/run.mjs [filter]   (only spec files whose name contains filter)
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  BUILD,
  FAKE,
  FAKE_PORT,
  ROOT,
  fakeControl,
  launchApp,
  makeTmp,
  sleep,
  startPrivateXvfb,
} from "./lib/harness.mjs";

const filter = process.argv[2] || "";
const children = [];

function cleanup() {
  for (const c of children) {
    try {
      c.kill("SIGTERM");
    } catch (_) {}
  }
}
process.on("exit", cleanup);
process.on("SIGINT", () => process.exit(130));

async function startXvfb() {
  if (process.env.KORVAL_E2E_DISPLAY) {
    process.env.DISPLAY = process.env.KORVAL_E2E_DISPLAY;
    return;
  }
  const { xvfb, display } = await startPrivateXvfb();
  children.push(xvfb);
  process.env.DISPLAY = display;
}

async function fakeUp() {
  try {
    const r = await fetch(`${FAKE}/__fake/health`);
    return r.ok;
  } catch (_) {
    return false;
  }
}

async function startFakeServer() {
  if (await fakeUp()) return true;
  const bin = path.join(BUILD, "korval-fake-studio");
  if (!fs.existsSync(bin)) return false;
  const p = spawn(bin, ["--port", FAKE_PORT], {
    stdio: ["ignore", "ignore", "pipe"],
  });
  children.push(p);
  let stderr = "";
  p.stderr.on("data", (d) => (stderr += d));
  for (let i = 0; i < 100; i++) {
    if (await fakeUp()) return true;
    // It ended: the port is busy or it failed otherwise, as it says.
    if (p.exitCode !== null) break;
    await sleep(100);
  }
  throw new Error(
    `the fake studio server did not start${stderr ? `: ${stderr.trim()}` : ""}`,
  );
}

const specDir = path.join(ROOT, "tests", "e2e", "specs");
const files = fs
  .readdirSync(specDir)
  .filter((f) => f.endsWith(".e2e.mjs") && f.includes(filter))
  .sort();

await startXvfb();
const haveFake = await startFakeServer();

let passed = 0;
let failed = 0;
let skipped = 0;
const screenshots = path.join(BUILD, "screenshots");
for (const file of files) {
  const mod = await import(path.join(specDir, file));
  for (const test of mod.tests || []) {
    const apps = [];
    const t = {
      assert,
      fake: FAKE,
      fakeControl,
      haveFake,
      screenshots,
      tmp: makeTmp,
      launch: async (opts) => {
        const app = await launchApp(opts);
        apps.push(app);
        return app;
      },
    };
    const label = `${file} › ${test.name}`;
    if (test.needsFake && !haveFake) {
      skipped++;
      console.log(`SKIP ${label} (no fake studio server in this build)`);
      continue;
    }
    if (haveFake) await fakeControl("reset").catch(() => {});
    const started = Date.now();
    try {
      await test.run(t);
      passed++;
      console.log(`ok   ${label} (${Date.now() - started} ms)`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${label}\n     ${(e && e.stack) || e}`);
    } finally {
      for (const app of apps) {
        if (!app.closed) await app.kill().catch(() => {});
      }
    }
  }
}
console.log(
  `e2e: ${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped` : ""}`,
);
cleanup();
process.exit(failed ? 1 : 0);
