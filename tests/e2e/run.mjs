// Runs the end-to-end specs against the real program under Xvfb.
// Usage: node tests/e2e/run.mjs [filter] [--jobs N]
//   filter   only test files whose name contains it
//   --jobs   test files run N at a time (default KORVAL_E2E_JOBS, else 1)
//
// With more than one job, each worker runs whole test files, one after the
// other, in a network namespace of its own (`unshare --net`, as root) with
// its own display, fake studio server and temporary folder: the program
// talks to the one server address it was built with, and specs reset the
// server and look at the temporary folder, so two files at once must never
// share them. Where no namespace can be made, the files run one at a time.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import {
  BUILD,
  FAKE,
  collectAfterTestStops,
  FAKE_PORT,
  ROOT,
  fakeControl,
  launchApp,
  makeTmp,
  runAfterTestStops,
  sleep,
  startPrivateXvfb,
} from "./lib/harness.mjs";

const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  if (i < 0) return undefined;
  const [, value] = args.splice(i, 2);
  return value;
};
const isWorker = args.includes("--worker");
if (isWorker) args.splice(args.indexOf("--worker"), 1);
const jobsOption = option("--jobs") ?? process.env.KORVAL_E2E_JOBS ?? "1";
const filter = args[0] || "";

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
process.on("SIGTERM", () => process.exit(143));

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
  // A loaded machine may take a while to start it; it answers or ends.
  for (let i = 0; i < 600; i++) {
    if (await fakeUp()) return true;
    // It ended: the port is busy or it failed otherwise, as it says.
    if (p.exitCode !== null) break;
    await sleep(50);
  }
  throw new Error(
    `the fake studio server did not start${stderr ? `: ${stderr.trim()}` : ""}`,
  );
}

const specDir = path.join(ROOT, "tests", "e2e", "specs");
const screenshots = path.join(BUILD, "screenshots");

// What each window of a failed test showed, kept beside the screenshots:
// a picture and the page's text, each given up after a while when the
// program no longer answers.
async function keepWhatTheWindowShowed(apps, file) {
  const within = (promise) =>
    Promise.race([
      promise,
      new Promise((_, reject) =>
        setTimeout(() => reject(new Error("no answer")), 10000),
      ),
    ]);
  for (const [n, app] of apps.entries()) {
    if (app.closed) continue;
    const base = path.join(
      screenshots,
      `FAILED-${path.basename(file, ".e2e.mjs")}-${n + 1}`,
    );
    try {
      fs.mkdirSync(screenshots, { recursive: true });
      // Written first: when the driver or the program has gone, how it
      // ended and what they printed is what tells why.
      fs.writeFileSync(`${base}.driver.txt`, app.driverReport?.() ?? "");
      await within(app.screenshot(`${base}.png`));
      const text = await within(
        app.exec("return document.body ? document.body.innerText : ''"),
      );
      fs.writeFileSync(`${base}.txt`, String(text));
      console.log(
        `     the window showed: ${base}.png, ${base}.txt, ${base}.driver.txt`,
      );
    } catch (e) {
      console.log(
        `     the window could not be kept: ${e.message} (${base}.driver.txt)`,
      );
    }
  }
}

// The raw texts of the page's failures (an engine's words behind a
// "…失败，请重试"), which the page reports to the studio server and shows
// no one: the fake server keeps them, and a failed test keeps them beside
// its windows.
async function keepThePageErrorReports(file) {
  const base = path.join(
    screenshots,
    `FAILED-${path.basename(file, ".e2e.mjs")}`,
  );
  try {
    const state = await (await fetch(`${FAKE}/__fake/state`)).json();
    const reports = state.client_errors ?? [];
    if (!reports.length) return;
    fs.mkdirSync(screenshots, { recursive: true });
    fs.writeFileSync(`${base}.reports.json`, JSON.stringify(reports, null, 2));
    console.log(`     the page reported: ${base}.reports.json`);
  } catch (e) {
    console.log(`     the page's reports could not be kept: ${e.message}`);
  }
}

// Runs every test of one spec file, printing a line for each; answers the
// counts and the labels of the tests that failed.
async function runSpecFile(file, haveFake) {
  const result = { passed: 0, failed: 0, skipped: 0, failures: [] };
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
      result.skipped++;
      console.log(`SKIP ${label} (no fake studio server in this build)`);
      continue;
    }
    if (haveFake) await fakeControl("reset").catch(() => {});
    const started = Date.now();
    collectAfterTestStops();
    try {
      await test.run(t);
      result.passed++;
      console.log(`ok   ${label} (${Date.now() - started} ms)`);
    } catch (e) {
      result.failed++;
      result.failures.push(label);
      console.log(`FAIL ${label}\n     ${(e && e.stack) || e}`);
      await keepWhatTheWindowShowed(apps, file);
      if (haveFake) await keepThePageErrorReports(file);
    } finally {
      for (const app of apps) {
        if (!app.closed) await app.kill().catch(() => {});
      }
      runAfterTestStops();
    }
  }
  return result;
}

// A worker's messages to the runner are lines of their own on its output,
// marked so that no spec's output is taken for one.
const MARK = "\u001ekorval-e2e ";
const tell = (message) =>
  process.stdout.write(`${MARK}${JSON.stringify(message)}\n`);

// A worker: sets up its display and server, then runs each spec file named
// on its input, telling the runner when it is ready and when a file is done.
async function worker() {
  let haveFake;
  try {
    await startXvfb();
    haveFake = await startFakeServer();
  } catch (e) {
    console.log(`the worker could not start: ${(e && e.stack) || e}`);
    process.exit(1);
  }
  tell({ ready: true });
  for await (const line of readline.createInterface({
    input: process.stdin,
  })) {
    const file = line.trim();
    if (!file) continue;
    let result;
    try {
      result = await runSpecFile(file, haveFake);
    } catch (e) {
      // The file itself would not load.
      console.log(`FAIL ${file}\n     ${(e && e.stack) || e}`);
      result = { passed: 0, failed: 1, skipped: 0, failures: [file] };
    }
    tell({ done: file, ...result });
  }
  process.exit(0);
}

// Each file's running time of the last run, so the next run starts the
// longest first and no long file is left to run alone at the end. Only the
// order depends on it.
const durationsFile = path.join(
  process.env.XDG_CACHE_HOME || path.join(os.homedir(), ".cache"),
  "korval-tonvera-dev",
  "e2e-durations.json",
);

function readDurations() {
  try {
    return JSON.parse(fs.readFileSync(durationsFile, "utf8"));
  } catch (_) {
    return {};
  }
}

function saveDurations(measured) {
  try {
    const all = { ...readDurations(), ...measured };
    fs.mkdirSync(path.dirname(durationsFile), { recursive: true });
    const tmp = `${durationsFile}.${process.pid}`;
    fs.writeFileSync(tmp, JSON.stringify(all, null, 1));
    fs.renameSync(tmp, durationsFile);
  } catch (_) {
    // the order is only a hint
  }
}

// Files never timed come first: a new file may be a long one.
function longestFirst(files) {
  const known = readDurations();
  const time = (f) => known[f] ?? Infinity;
  return [...files].sort((a, b) => time(b) - time(a) || a.localeCompare(b));
}

// Whether this process may run a program in a network namespace of its own
// with its loopback up.
function namespacesWork() {
  const r = spawnSync("unshare", ["--net", "ip", "link", "set", "lo", "up"], {
    stdio: "ignore",
  });
  return r.status === 0;
}

// Runs the files on `jobs` workers; each file's output is printed whole
// when the file is done, so the lines of files run at once never mix.
async function runParallel(files, jobs) {
  const queue = longestFirst(files);
  const totals = { passed: 0, failed: 0, skipped: 0, failures: [] };
  const durations = {};
  let startFailure = null;

  const startWorker = () =>
    new Promise((resolve) => {
      const tmpdir = fs.mkdtempSync(path.join(os.tmpdir(), "korval-e2e-w-"));
      const proc = spawn(
        "unshare",
        [
          "--net",
          "sh",
          "-c",
          'ip link set lo up && exec "$@" 2>&1',
          "sh",
          process.execPath,
          process.argv[1],
          "--worker",
        ],
        {
          env: { ...process.env, TMPDIR: tmpdir },
          stdio: ["pipe", "pipe", "inherit"],
        },
      );
      children.push(proc);
      const w = { proc, ready: false, file: null, output: [], started: 0 };
      const next = () => {
        w.output = [];
        w.file = queue.shift() ?? null;
        if (w.file === null) {
          proc.stdin.end();
          return;
        }
        w.started = Date.now();
        proc.stdin.write(`${w.file}\n`);
      };
      readline.createInterface({ input: proc.stdout }).on("line", (line) => {
        if (!line.startsWith(MARK)) {
          w.output.push(line);
          return;
        }
        const message = JSON.parse(line.slice(MARK.length));
        if (message.ready) w.ready = true;
        if (message.done) {
          durations[message.done] = Date.now() - w.started;
          if (w.output.length) console.log(w.output.join("\n"));
          for (const key of ["passed", "failed", "skipped"])
            totals[key] += message[key];
          totals.failures.push(...message.failures);
        }
        next();
      });
      proc.on("close", (code, signal) => {
        fs.rmSync(tmpdir, { recursive: true, force: true });
        const ended = `the worker ended with ${signal || code}`;
        if (!w.ready) {
          startFailure ??= [...w.output, `${ended} before it was ready`].join(
            "\n",
          );
        } else if (w.file !== null) {
          console.log(
            [
              ...w.output,
              `FAIL ${w.file} (${ended} before the file was done)`,
            ].join("\n"),
          );
          totals.failed++;
          totals.failures.push(w.file);
        }
        resolve();
      });
    });

  await Promise.all(
    Array.from({ length: Math.min(jobs, files.length) }, startWorker),
  );
  if (startFailure) {
    console.log(startFailure);
    totals.failed++;
    totals.failures.push("(a worker could not start)");
  }
  // Files no worker took: every worker ended early.
  for (const file of queue) {
    console.log(`FAIL ${file} (not run: no worker was left)`);
    totals.failed++;
    totals.failures.push(file);
  }
  saveDurations(durations);
  return totals;
}

async function runSerial(files) {
  // A temporary folder of the run's own, as a worker has: specs look for
  // what the program left there, and tests running beside them (ctest)
  // write there too.
  const tmpdir = fs.mkdtempSync(path.join(os.tmpdir(), "korval-e2e-w-"));
  process.on("exit", () => fs.rmSync(tmpdir, { recursive: true, force: true }));
  process.env.TMPDIR = tmpdir;
  await startXvfb();
  const haveFake = await startFakeServer();
  const totals = { passed: 0, failed: 0, skipped: 0, failures: [] };
  for (const file of files) {
    const r = await runSpecFile(file, haveFake);
    for (const key of ["passed", "failed", "skipped"]) totals[key] += r[key];
    totals.failures.push(...r.failures);
  }
  return totals;
}

if (isWorker) await worker();

const files = fs
  .readdirSync(specDir)
  .filter((f) => f.endsWith(".e2e.mjs") && f.includes(filter))
  .sort();
let jobs = Math.max(1, Number.parseInt(jobsOption, 10) || 1);
if (jobs > 1 && process.env.KORVAL_E2E_DISPLAY) {
  console.log("one display was named (KORVAL_E2E_DISPLAY): one file at a time");
  jobs = 1;
}
if (jobs > 1 && files.length > 1 && !namespacesWork()) {
  console.log(
    "no network namespace could be made (unshare --net needs root): one file at a time",
  );
  jobs = 1;
}
const parallel = jobs > 1 && files.length > 1;
const started = Date.now();
const totals = parallel
  ? await runParallel(files, jobs)
  : await runSerial(files);
if (totals.failures.length)
  console.log(`failed:\n  ${totals.failures.join("\n  ")}`);
console.log(
  `${files.length} test files in ${Math.round((Date.now() - started) / 1000)} s, ${parallel ? `${Math.min(jobs, files.length)} at a time` : "one at a time"}`,
);
console.log(
  `e2e: ${totals.passed} passed, ${totals.failed} failed${totals.skipped ? `, ${totals.skipped} skipped` : ""}`,
);
cleanup();
process.exit(totals.failed ? 1 : 0);
