// Drives the real program under Xvfb through WebKitWebDriver. Each launch
// gets its own WebKitWebDriver process, so the program starts with a private
// HOME (its configuration, key file and web-view profile) that a later
// launch can keep to test what survives a restart.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";

const require = createRequire(
  new URL("../../../web/package.json", import.meta.url),
);
// The driver's packages log each connection at "info" (a line per launch
// that buries the benchmarks' figures and the tests' own output); warnings
// and errors still show, and a failed command throws with its own message.
// Read when the packages load, so set before they do.
process.env.WDIO_LOG_LEVEL ??= "warn";
const { default: WebDriver } = await import(require.resolve("webdriver"));

export const ROOT = path.resolve(new URL("../../..", import.meta.url).pathname);
export const BUILD = path.resolve(
  process.env.KORVAL_BUILD_DIR || path.join(ROOT, "build"),
);
// The fake studio server this build was configured to talk to: every
// checkout may use its own port (KORVAL_FAKE_PORT), so two test runs on one
// machine never share a server.
function configuredServerUrl() {
  try {
    const cache = fs.readFileSync(path.join(BUILD, "CMakeCache.txt"), "utf8");
    const m = cache.match(
      /^KORVAL_SERVER_URL:[A-Z]+=(http:\/\/127\.0\.0\.1:\d+)$/m,
    );
    if (m) return m[1];
  } catch (_) {
    // not configured yet: the default below
  }
  return "http://127.0.0.1:18080";
}
export const FAKE = configuredServerUrl();
export const FAKE_PORT = new URL(FAKE).port;

// A wait for a condition ends as soon as it holds; its limit only bounds a
// test that fails. On a loaded machine (CI beside other work, files run side
// by side) a page that loads or plays late is still right, so no wait gives
// up sooner than this.
export const WAIT_FLOOR_MS =
  Number(process.env.KORVAL_E2E_WAIT_FLOOR_MS) || 60000;
export const waitLimit = (ms) => Math.max(ms, WAIT_FLOOR_MS);

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on("error", reject);
  });
}

async function waitForPort(port, timeoutMs) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, "127.0.0.1", () => {
        s.destroy();
        resolve(true);
      });
      s.on("error", () => resolve(false));
    });
    if (ok) return;
    await sleep(50);
  }
  throw new Error(`port ${port} did not open`);
}

// Every folder made here is removed when the run ends: a run starts hundreds
// of programs, each with a home of its own, some with a copy of the program.
const madeFolders = [];
process.on("exit", () => {
  for (const dir of madeFolders)
    fs.rmSync(dir, { recursive: true, force: true });
});

// Helpers a test brings up around the program (the stand-in file portal's
// session bus) that must outlive the test's own clean-up: a test stops them in
// its `finally`, which runs before the runner keeps what a failed test's window
// showed, and the program ends with its session bus (GLib raises SIGTERM when
// the bus goes), so the picture, the page's text and the driver's connection
// went with it. Under the runner, such a stop waits until the window was kept
// and the program ended; elsewhere (benchmarks) it happens at once.
let afterTestStops = null;
export function stopAfterTest(stop) {
  if (afterTestStops) afterTestStops.push(stop);
  else stop();
}
export function collectAfterTestStops() {
  afterTestStops = [];
}
export function runAfterTestStops() {
  const stops = afterTestStops ?? [];
  afterTestStops = null;
  for (const stop of stops.reverse()) stop();
}

export function makeTmp(prefix = "korval-e2e-") {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  madeFolders.push(dir);
  return dir;
}

// A wrapper that records the program's exit status, since WebKitWebDriver
// is the program's parent and would not tell it.
function writeLauncher(dir, program) {
  const launcher = path.join(dir, "launch.sh");
  fs.writeFileSync(
    launcher,
    `#!/bin/sh\ndate +%s%N > "${dir}/start-ns"\n"${program}" "$@" &\necho $! > "${dir}/pid"\nwait $!\necho $? > "${dir}/exit-status"\n`,
    { mode: 0o755 },
  );
  return launcher;
}

export class App {
  constructor(client, driverProc, home, runDir) {
    this.client = client;
    this.driverProc = driverProc;
    this.home = home;
    this.runDir = runDir;
    this.closed = false;
  }

  async exec(source, ...args) {
    // Scripts may return a Promise; the async form waits for it.
    const wrapped = `const done = arguments[arguments.length - 1];
      const args = Array.prototype.slice.call(arguments, 0, -1);
      Promise.resolve().then(() => (async function () { ${source} }).apply(null, args))
        .then((v) => done({ ok: true, v: v === undefined ? null : v }),
              (e) => done({ ok: false, e: typeof e === 'string' ? e : (e && e.message) || String(e) }))`;
    const r = await this.client.executeAsyncScript(wrapped, args);
    if (!r.ok) throw new Error(r.e);
    return r.v;
  }

  async invoke(cmd, args = {}) {
    return this.exec(
      "return window.__KORVAL__.invoke(arguments[0], arguments[1])",
      cmd,
      args,
    );
  }

  async url() {
    return this.client.getUrl();
  }

  async title() {
    return this.client.getTitle();
  }

  async find(selector) {
    const el = await this.client.findElement("css selector", selector);
    if (!el || el.error) return null;
    return el["element-6066-11e4-a52e-4f735466cecf"];
  }

  async exists(selector) {
    return this.exec("return !!document.querySelector(arguments[0])", selector);
  }

  async waitFor(selector, { timeout = 10000, text } = {}) {
    const end = Date.now() + waitLimit(timeout);
    let last = "";
    while (Date.now() < end) {
      last = await this.exec(
        "const el = document.querySelector(arguments[0]); return el ? el.textContent : null",
        selector,
      );
      if (last !== null && (text === undefined || last.includes(text)))
        return last;
      await sleep(100);
    }
    throw new Error(
      `timed out waiting for ${selector}${text ? ` with text "${text}"` : ""} (last: ${last})`,
    );
  }

  async click(selector) {
    await this.waitFor(selector);
    const id = await this.find(selector);
    await this.client.elementClick(id);
  }

  async type(selector, text) {
    await this.waitFor(selector);
    const id = await this.find(selector);
    await this.client.elementClear(id);
    await this.client.elementSendKeys(id, text);
  }

  async text(selector) {
    return this.exec(
      "const el = document.querySelector(arguments[0]); return el ? el.textContent : null",
      selector,
    );
  }

  // WebKitGTK takes the screenshot from the next frame it draws, and a page
  // at rest draws none: a pixel in the page's own colour flickers between
  // two shades that cannot be told apart until the shot is taken.
  async screenshot(file) {
    await this.exec(`
      const dot = document.createElement('div');
      dot.style.cssText = 'position:fixed;left:0;bottom:0;width:1px;height:1px;z-index:2147483647;pointer-events:none';
      document.body.appendChild(dot);
      let n = 0;
      const tick = () => {
        dot.style.background = n++ % 2 ? 'rgba(5,5,7,0.99)' : 'rgb(5,5,7)';
        if (n < 300) requestAnimationFrame(tick);
        else dot.remove();
      };
      requestAnimationFrame(tick);`);
    const data = await this.client.takeScreenshot();
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, Buffer.from(data, "base64"));
  }

  // Closes the window; resolves to the program's exit status. A program
  // that does not exit is killed and the failure thrown; the driver is ended
  // either way, as a driver left running keeps the test process alive.
  async close() {
    if (this.closed) return this.exitStatus();
    this.closed = true;
    try {
      await this.client.closeWindow();
    } catch (_) {
      // the session may end with the window
    }
    try {
      return await this.exitStatus();
    } catch (e) {
      this.killProgram();
      throw e;
    } finally {
      try {
        await this.client.deleteSession();
      } catch (_) {}
      this.driverProc.kill("SIGTERM");
    }
  }

  // The program's process id, written by its launcher.
  pid() {
    return Number(
      fs.readFileSync(path.join(this.runDir, "pid"), "utf8").trim(),
    );
  }

  killProgram(signal = "SIGKILL") {
    try {
      const pid = this.pid();
      if (pid > 0) process.kill(pid, signal);
    } catch (_) {
      // never started, or already gone
    }
  }

  async exitStatus(timeoutMs = 15000) {
    const file = path.join(this.runDir, "exit-status");
    const end = Date.now() + waitLimit(timeoutMs);
    while (Date.now() < end) {
      if (fs.existsSync(file)) {
        const text = fs.readFileSync(file, "utf8").trim();
        if (text !== "") return Number(text);
      }
      await sleep(100);
    }
    throw new Error("the program did not exit");
  }

  // Ends a program a test left running: asked as the system asks, and
  // killed if it does not end; the driver alone going would leave it running.
  async kill() {
    this.closed = true;
    try {
      await this.client.deleteSession();
    } catch (_) {}
    if (!fs.existsSync(path.join(this.runDir, "exit-status"))) {
      this.killProgram("SIGTERM");
      await this.exitStatus(5000).catch(() => this.killProgram());
    }
    this.driverProc.kill("SIGKILL");
  }
}

// Starts the program with a private HOME (or a kept one) and waits until the
// page has booted (window.__KORVAL__ present and the document loaded).
// `program` runs another copy of the program, such as one in a test's own
// install folder.
export async function launchApp({
  home,
  env = {},
  waitForBoot = true,
  program = path.join(BUILD, "korval-tonvera"),
} = {}) {
  const runDir = makeTmp("korval-run-");
  const appHome = home || makeTmp("korval-home-");
  const port = await freePort();
  const launcher = writeLauncher(runDir, program);
  const childEnv = {
    ...process.env,
    HOME: appHome,
    XDG_CONFIG_HOME: path.join(appHome, ".config"),
    XDG_DATA_HOME: path.join(appHome, ".local", "share"),
    XDG_CACHE_HOME: path.join(appHome, ".cache"),
    // GStreamer's list of plugins lives in the user's cache, so a private
    // HOME rebuilt it at every start (the page's first audio context waited
    // for the scan). Every start in one temporary folder (an end-to-end
    // worker's, or /tmp for a benchmark) shares one list, as a user's machine
    // keeps its own; GStreamer checks it against the installed plugins.
    GST_REGISTRY: path.join(
      os.tmpdir(),
      `korval-e2e-gst-registry-${os.userInfo().uid}.bin`,
    ),
    KORVAL_SOFTWARE_RENDERING: "1",
    ...env,
  };
  const driverProc = spawn(
    "WebKitWebDriver",
    [`--port=${port}`, "--host=127.0.0.1"],
    {
      env: childEnv,
      stdio: ["ignore", "ignore", "pipe"],
    },
  );
  let driverErr = "";
  driverProc.stderr.on("data", (d) => (driverErr += d));
  // How the driver ended, if it did before the test let it go: with its
  // output (the program's own included) kept beside a failed test's picture.
  let driverEnd = null;
  driverProc.on("exit", (code, signal) => {
    driverEnd = { code, signal, at: new Date().toISOString() };
  });
  await waitForPort(port, 10000);
  let client;
  try {
    client = await WebDriver.newSession({
      hostname: "127.0.0.1",
      port,
      logLevel: "warn",
      connectionRetryCount: 0,
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": {
            binary: launcher,
            args: ["--automation"],
          },
        },
        firstMatch: [{}],
      },
    });
  } catch (e) {
    driverProc.kill("SIGKILL");
    throw new Error(
      `could not start the program through WebKitWebDriver: ${e.message}\n${driverErr}`,
    );
  }
  const app = new App(client, driverProc, appHome, runDir);
  app.driverReport = () =>
    `${driverEnd ? `the driver ended: ${JSON.stringify(driverEnd)}` : "the driver runs"}\n${driverErr}`;
  if (waitForBoot) {
    const end = Date.now() + waitLimit(20000);
    let seen = "no answer from the page";
    for (;;) {
      const state = await client
        .executeScript(
          "return { bridge: !!window.__KORVAL__, readyState: document.readyState, url: location.href }",
          [],
        )
        .catch((e) => ({ error: e.message }));
      seen = JSON.stringify(state);
      if (state.bridge && state.readyState === "complete") break;
      if (Date.now() > end) {
        // What the page and the program said is the only trace of why: the
        // test ends here without an app to keep a picture of.
        const report = app.driverReport();
        await app.kill().catch(() => {});
        throw new Error(
          `the page did not boot (last seen: ${seen})\n${report.slice(-6000)}`,
        );
      }
      await sleep(100);
    }
  }
  return app;
}

export async function fakeControl(pathname, body = {}) {
  const res = await fetch(`${FAKE}/__fake/${pathname.replace(/^\//, "")}`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  const text = await res.text();
  try {
    return JSON.parse(text);
  } catch (_) {
    return text;
  }
}

// Whether a unix socket accepts a connection.
function socketAnswers(file) {
  return new Promise((resolve) => {
    const s = net.connect(file, () => {
      s.destroy();
      resolve(true);
    });
    s.on("error", () => resolve(false));
  });
}

// Waits until the Xvfb just started on display n listens, or has ended (the
// display was taken). The lock file is the claim: it holds across network
// namespaces, where the socket of another server of the same number may
// answer too, so the socket counts only once the lock names our process.
async function xvfbListening(x, n, timeoutMs) {
  const end = Date.now() + timeoutMs;
  while (x.exitCode === null && x.signalCode === null) {
    let owner = NaN;
    try {
      owner = Number(fs.readFileSync(`/tmp/.X${n}-lock`, "utf8").trim());
    } catch (_) {
      // not written yet
    }
    if (owner === x.pid && (await socketAnswers(`/tmp/.X11-unix/X${n}`)))
      return true;
    if (Date.now() > end) {
      x.kill("SIGKILL");
      throw new Error(`Xvfb :${n} did not start in ${timeoutMs} ms`);
    }
    await sleep(25);
  }
  return false;
}

// A display of its own: the Xvfb process (the caller kills it) and its name.
// It is returned once it listens: on a loaded machine Xvfb takes seconds to
// start, and a program started before would find no display.
export async function startPrivateXvfb({ timeoutMs = 60000 } = {}) {
  const first = 150 + Math.floor(Math.random() * 50);
  for (let n = first; n < first + 200; n++) {
    if (fs.existsSync(`/tmp/.X${n}-lock`)) continue;
    const x = spawn(
      "Xvfb",
      [`:${n}`, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
      { stdio: "ignore" },
    );
    x.on("error", () => {});
    if (x.pid === undefined) throw new Error("Xvfb could not be started");
    if (await xvfbListening(x, n, timeoutMs))
      return { xvfb: x, display: `:${n}` };
  }
  throw new Error("no free display for Xvfb");
}

// A display of its own for a benchmark run, made this process's display;
// the caller kills it.
export async function startBenchXvfb() {
  const { xvfb, display } = await startPrivateXvfb();
  process.env.DISPLAY = display;
  return xvfb;
}

// The fake studio server for a benchmark run: the one already answering on
// this checkout's port, else one started here. Answers the child to kill
// afterwards, or null.
export async function startBenchFakeServer() {
  const up = () =>
    fetch(`${FAKE}/__fake/health`).then(
      (r) => r.ok,
      () => false,
    );
  if (await up()) return null;
  const fake = spawn(
    path.join(BUILD, "korval-fake-studio"),
    ["--port", FAKE_PORT],
    { stdio: "ignore" },
  );
  for (let i = 0; i < 100 && !(await up()); i++) await sleep(100);
  return fake;
}
