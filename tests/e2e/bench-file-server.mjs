// Benchmark of the window's thread and the program's memory while the local
// file server and the lyric export meet slow or hostile files: the longest
// gap between the page's frames and the slowest get_version answer while a
// link the page fetches is flipped between a song and a pipe nobody writes
// to, and while an export writes its recording into a slow folder (a FUSE
// folder whose every write waits); the program's memory while 2 GB are
// posted without the token, and a body of the server's largest size with it.
// Then the page's local files under attack by another program on the
// machine: 70 and 300 connections without the token that send a byte a
// second, 70 whole requests without it that declare a body and send a byte
// of it a second (each reopened when the server closes it), and 70
// transfers of a 200 MB file with the token that nobody reads; the time the
// page's fetch and an <audio> load take meanwhile, beside the goal of under
// a second.
// And the page's fetch of 100 small local files, one after another and all
// at once (the medians of its rounds), with what the answers say of their
// connection; against another build (KORVAL_BENCH_PROGRAM,
// KORVAL_BENCH_PART=smallFiles), one that closes each connection after its
// answer, say, it compares the two.
// Prints figures; asserts nothing. KORVAL_BENCH_PROGRAM names another build
// of the program to measure (an older one, for a comparison).
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import { makeTmp, sleep, BUILD } from "./lib/harness.mjs";
import { runBench } from "./lib/bench-run.mjs";
import { RATE, wav } from "./lib/stem-audio.mjs";

const PROGRAM =
  process.env.KORVAL_BENCH_PROGRAM || path.join(BUILD, "korval-tonvera");
const SYSTEM_PYTHON = "/usr/bin/python3";

// Starts recording, on the page, the longest gap between two frames and the
// slowest get_version answer (asked one after another).
async function startWatch(app) {
  await app.exec(`
    const w = (window.__benchWatch = { frameGap: 0, call: 0, on: true });
    let last = performance.now();
    const frame = (now) => {
      w.frameGap = Math.max(w.frameGap, now - last);
      last = now;
      if (w.on) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    (async () => {
      while (w.on) {
        const t0 = performance.now();
        await window.__KORVAL__.invoke('get_version');
        w.call = Math.max(w.call, performance.now() - t0);
        await new Promise((r) => setTimeout(r, 20));
      }
    })();`);
}

async function stopWatch(app) {
  return app.exec(
    `const w = window.__benchWatch; w.on = false; return { frameGap: w.frameGap, call: w.call };`,
  );
}

function report(what, { frameGap, call }) {
  console.log(
    `${what}: longest frame gap ${frameGap.toFixed(0)} ms, slowest get_version ${call.toFixed(0)} ms`,
  );
}

// A link flipped between a song and a pipe as fast as the shell can, while
// the page fetches it one time after another for `seconds`; then a writer
// opens the pipe and goes, which frees whatever waits on it.
async function fifoSwap(ctx) {
  const dir = makeTmp("korval-bench-fifo-");
  const song = path.join(dir, "song.wav");
  fs.writeFileSync(song, Buffer.alloc(1 << 20, 7));
  const fifo = path.join(dir, "pipe.wav");
  execFileSync("mkfifo", [fifo]);
  const link = path.join(dir, "flipped.wav");
  fs.symlinkSync(song, link);
  const app = await ctx.launch({ program: PROGRAM });
  await startWatch(app);
  const flipper = spawn(
    "bash",
    [
      "-c",
      `cd '${dir}'; while :; do ln -sfn pipe.wav n && mv -T n flipped.wav; ln -sfn song.wav n && mv -T n flipped.wav; done`,
    ],
    { stdio: "ignore" },
  );
  await app.exec(
    `const url = window.__KORVAL__.localFileUrl(arguments[0]);
     window.__benchFetches = { done: 0, on: true };
     (async () => {
       while (window.__benchFetches.on) {
         await fetch(url).then((r) => r.arrayBuffer()).catch(() => {});
         window.__benchFetches.done++;
       }
     })();`,
    link,
  );
  await sleep(10000);
  flipper.kill("SIGKILL");
  // Whoever waits in an open of the pipe gets it, and its end at once.
  const writer = spawn("bash", ["-c", `exec 3>'${fifo}'; sleep 0.2`], {
    stdio: "ignore",
  });
  const fetches = await app.exec(
    `window.__benchFetches.on = false; return window.__benchFetches.done;`,
  );
  writer.kill("SIGKILL");
  report(
    `FIFO swap on the file server (10 s, ${fetches} fetches)`,
    await stopWatch(app),
  );
  await app.close();
  fs.rmSync(dir, { recursive: true, force: true });
}

// A folder whose every write waits `delay` seconds, for the recording files
// (the program's temporary folder).
async function slowFolder(ctx, delay) {
  const back = makeTmp("korval-bench-slow-back-");
  const mount = makeTmp("korval-bench-slow-");
  const fuse = spawn(
    SYSTEM_PYTHON,
    [
      path.join(import.meta.dirname, "tools", "slow_folder.py"),
      back,
      mount,
      String(delay),
    ],
    {
      stdio: "ignore",
    },
  );
  ctx.onEnd(async () => {
    try {
      execFileSync("umount", ["-l", mount]);
    } catch (_) {}
    fuse.kill("SIGKILL");
    fs.rmSync(back, { recursive: true, force: true });
  });
  for (let i = 0; i < 100; i++) {
    if (fs.readFileSync("/proc/self/mounts", "utf8").includes(` ${mount} fuse`))
      return mount;
    await sleep(100);
  }
  throw new Error(
    "the slow folder could not be mounted (FUSE and python3-fusepy)",
  );
}

async function exportToSlowFolder(ctx) {
  const tmp = await slowFolder(ctx, 0.005);
  const app = await ctx.launch({ program: PROGRAM, env: { TMPDIR: tmp } });
  await startWatch(app);
  const t0 = Date.now();
  // As the page writes a recording: 64 KiB pieces through the command, then
  // larger pieces posted to the recording's local address.
  await app.exec(`
    const state = (window.__benchExport = { pieces: 0, done: false, error: null });
    (async () => {
      const path = await window.__KORVAL__.invoke('lyric_export_open', {});
      const piece = new Uint8Array(65536).fill(1);
      for (let i = 0; i < 32; i++, state.pieces++)
        await window.__KORVAL__.invoke('lyric_export_write', { path, data: piece });
      const url = window.__KORVAL__.localFileUrl(path);
      if (url.startsWith('http:')) {
        const big = new Blob([new Uint8Array(1 << 20).fill(2)]);
        for (let i = 0; i < 2; i++, state.pieces++) {
          const r = await fetch(url, { method: 'POST', body: big });
          if (!r.ok) throw new Error(await r.text());
        }
      }
    })().then(() => (state.done = true), (e) => ((state.error = String(e)), (state.done = true)));`);
  let state;
  for (let i = 0; i < 600; i++) {
    state = await app.exec("return window.__benchExport");
    if (state.done) break;
    await sleep(500);
  }
  const pieces = state.pieces;
  report(
    `export of ${pieces} pieces into a slow folder (5 ms a write, ${((Date.now() - t0) / 1000).toFixed(1)} s)`,
    await stopWatch(app),
  );
  await app.close();
}

function memoryMiB(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  const kb = (name) =>
    Number((status.match(new RegExp(`${name}:\\s+(\\d+)`)) || [0, 0])[1]);
  return { rss: kb("VmRSS") / 1024, peak: kb("VmHWM") / 1024 };
}

// Sends `length` bytes (zeros) as one POST and answers its status (0: the
// connection ended without one); the program's memory is sampled meanwhile.
function post(url, length, headers, pid) {
  return new Promise((resolve) => {
    let peak = 0;
    const sampler = setInterval(
      () => (peak = Math.max(peak, memoryMiB(pid).rss)),
      100,
    );
    const piece = Buffer.alloc(1 << 20);
    let sent = 0;
    const t0 = Date.now();
    const done = (status) => {
      clearInterval(sampler);
      resolve({
        status,
        sentMiB: sent / (1 << 20),
        seconds: (Date.now() - t0) / 1000,
        peak,
      });
    };
    const req = http.request(
      url,
      { method: "POST", headers: { ...headers, "Content-Length": length } },
      (res) => {
        res.resume();
        res.on("end", () => done(res.statusCode));
      },
    );
    req.on("error", () => done(0));
    const pump = () => {
      while (sent < length) {
        const n = Math.min(piece.length, length - sent);
        sent += n;
        if (!req.write(n === piece.length ? piece : piece.subarray(0, n)))
          return req.once("drain", pump);
      }
      req.end();
    };
    pump();
  });
}

async function postMemory(ctx) {
  const app = await ctx.launch({ program: PROGRAM });
  const pid = app.pid();
  const recording = await app.invoke("lyric_export_open", {});
  const address = await app.exec(
    "return window.__KORVAL__.localFileUrl(arguments[0])",
    recording,
  );
  if (!address.startsWith("http:")) {
    console.log("the program serves no local files: no POST measured");
    return;
  }
  const before = memoryMiB(pid).rss;
  const wrong = address.replace(
    /\/([0-9a-f])([0-9a-f]{63})\//,
    (_, a, b) => `/${a === "0" ? "1" : "0"}${b}/`,
  );
  const refused = await post(
    wrong,
    2 << 30,
    { Origin: "korval://localhost" },
    pid,
  );
  const after = memoryMiB(pid).rss;
  console.log(
    `2 GB POST without the token: status ${refused.status} after ${refused.seconds.toFixed(1)} s (${refused.sentMiB.toFixed(0)} MiB sent); ` +
      `program memory ${before.toFixed(0)} MiB before, ${refused.peak.toFixed(0)} MiB at most, ${after.toFixed(0)} MiB after`,
  );
  const cap = 64 << 20;
  const taken = await post(address, cap, { Origin: "korval://localhost" }, pid);
  console.log(
    `64 MiB POST with the token: status ${taken.status} after ${taken.seconds.toFixed(1)} s; ` +
      `program memory ${after.toFixed(0)} MiB before, ${taken.peak.toFixed(0)} MiB at most, ${memoryMiB(pid).rss.toFixed(0)} MiB after`,
  );
  await app.close();
}

const PAGE_WAIT_MS = 40000;

// Asks, on the page, for `url` by fetch and then (with `audio`) by an
// <audio> element; answers the milliseconds each took.
async function pageTimes(app, url, audio = true) {
  await app.exec(
    `const url = arguments[0], limit = arguments[1], audio = arguments[2];
     const t = (window.__benchTimes = { fetch: -1, audio: -1, done: false });
     const timed = (work) => {
       const t0 = performance.now();
       return Promise.race([
         work().then(() => performance.now() - t0),
         new Promise((r) => setTimeout(() => r(-1), limit)),
       ]).catch(() => -2);
     };
     (async () => {
       t.fetch = await timed(() => fetch(url + '?f=' + Math.random()).then((r) => r.arrayBuffer()));
       if (audio)
         t.audio = await timed(() => new Promise((resolve, reject) => {
           const a = new Audio();
           a.preload = 'auto';
           a.oncanplay = () => resolve();
           a.onerror = () => reject(new Error('audio error'));
           a.src = url + '?a=' + Math.random();
         }));
       t.done = true;
     })();`,
    url,
    PAGE_WAIT_MS,
    audio,
  );
  for (;;) {
    const t = await app.exec("return window.__benchTimes");
    if (t.done) return t;
    await sleep(100);
  }
}

// -1: no answer within the wait; -2: it failed.
const shown = (ms) =>
  ms === -1
    ? `no answer within ${PAGE_WAIT_MS / 1000} s`
    : ms === -2
      ? "failed"
      : `${ms.toFixed(0)} ms`;

// `count` connections that each send `first` and then a byte a second,
// reopened whenever the server closes one, until stop().
function slowConnections(port, count, first) {
  let on = true;
  const sockets = new Set();
  const open = () => {
    if (!on) return;
    const s = net.connect(port, "127.0.0.1", () => s.write(first));
    sockets.add(s);
    const timer = setInterval(() => s.writable && s.write("a"), 1000);
    s.on("data", () => {});
    s.on("error", () => {});
    s.on("close", () => {
      clearInterval(timer);
      sockets.delete(s);
      setTimeout(open, 10);
    });
  };
  for (let i = 0; i < count; i++) open();
  return () => {
    on = false;
    for (const s of sockets) s.destroy();
  };
}

// `count` requests with the token whose answers are never read.
function unreadTransfers(port, count, head) {
  const sockets = [];
  for (let i = 0; i < count; i++) {
    const s = net.connect(port, "127.0.0.1", () => s.write(head));
    s.on("error", () => {});
    s.pause();
    sockets.push(s);
  }
  return () => sockets.forEach((s) => s.destroy());
}

async function starvation(ctx) {
  const dir = makeTmp("korval-bench-starve-");
  const song = path.join(dir, "song.wav");
  // A second of silence, for the <audio> element.
  fs.writeFileSync(song, wav(new Float32Array(RATE)));
  const big = path.join(dir, "big.wav");
  fs.writeFileSync(big, "");
  fs.truncateSync(big, 200 * 1000 * 1000);
  const app = await ctx.launch({ program: PROGRAM });
  const url = await app.exec(
    "return window.__KORVAL__.localFileUrl(arguments[0])",
    song,
  );
  const bigUrl = await app.exec(
    "return window.__KORVAL__.localFileUrl(arguments[0])",
    big,
  );
  if (!url.startsWith("http:")) {
    console.log("the program serves no local files: no attack measured");
    return;
  }
  const { port, pathname } = new URL(bigUrl);
  const quiet = await pageTimes(app, url);
  console.log(
    `local files, no attack: page fetch ${shown(quiet.fetch)}, <audio> load ${shown(quiet.audio)} (goal: under 1 s)`,
  );
  const attacks = [
    [
      "70 connections without the token, a byte a second",
      () => slowConnections(port, 70, "GET /"),
    ],
    [
      "300 connections without the token, a byte a second",
      () => slowConnections(port, 300, "GET /"),
    ],
    [
      "70 requests without the token that declare a body of a gigabyte, a byte of it a second",
      () =>
        slowConnections(
          port,
          70,
          `GET /nope HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Length: 1000000000\r\n\r\n`,
        ),
    ],
    [
      "70 transfers of a 200 MB file with the token, never read",
      () =>
        unreadTransfers(
          port,
          70,
          `GET ${pathname} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`,
        ),
    ],
  ];
  for (const [what, start] of attacks) {
    const stop = start();
    await sleep(3000);
    const under = await pageTimes(app, url);
    stop();
    const after = await pageTimes(app, url, false);
    console.log(
      `${what}: page fetch ${shown(under.fetch)}, <audio> load ${shown(under.audio)} (goal: under 1 s); ` +
        `first fetch after it ${shown(after.fetch)}`,
    );
    // The server lets go of what the attack left before the next one.
    await sleep(2000);
  }
  await app.close();
  fs.rmSync(dir, { recursive: true, force: true });
}

const SMALL_FILES = 100;
const SMALL_ROUNDS = 15;

async function smallFiles(ctx) {
  const dir = makeTmp("korval-bench-small-");
  const files = [];
  for (let i = 0; i < SMALL_FILES; i++) {
    const file = path.join(dir, `small-${i}.wav`);
    fs.writeFileSync(file, Buffer.alloc(4096, i));
    files.push(file);
  }
  const app = await ctx.launch({ program: PROGRAM });
  const urls = await app.exec(
    "return arguments[0].map((f) => window.__KORVAL__.localFileUrl(f))",
    files,
  );
  if (!urls[0].startsWith("http:")) {
    console.log("the program serves no local files: no fetches measured");
    return;
  }
  const connection = await new Promise((resolve) =>
    http
      .get(urls[0], (res) => {
        res.resume();
        resolve(res.headers.connection || "(nothing)");
      })
      .on("error", () => resolve("(no answer)")),
  );
  await app.exec(
    `const urls = arguments[0], rounds = arguments[1];
     const r = (window.__benchSmall = { serial: [], parallel: [], done: false, error: null });
     const get = (u) => fetch(u).then((x) => {
       if (!x.ok) throw new Error(u + ': ' + x.status);
       return x.arrayBuffer();
     });
     (async () => {
       for (let i = 0; i < rounds; i++) {
         let t0 = performance.now();
         for (const u of urls) await get(u);
         r.serial.push(performance.now() - t0);
         t0 = performance.now();
         await Promise.all(urls.map(get));
         r.parallel.push(performance.now() - t0);
       }
     })().then(() => (r.done = true), (e) => ((r.error = String(e)), (r.done = true)));`,
    urls,
    SMALL_ROUNDS,
  );
  let r;
  for (;;) {
    r = await app.exec("return window.__benchSmall");
    if (r.done) break;
    await sleep(200);
  }
  if (r.error) {
    console.log(
      `the page's fetch of ${SMALL_FILES} small local files failed: ${r.error}`,
    );
  } else {
    const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
    console.log(
      `the page's fetch of ${SMALL_FILES} small local files (4 KiB each; answers say "Connection: ${connection}"): ` +
        `one after another median ${median(r.serial).toFixed(0)} ms, all at once median ${median(r.parallel).toFixed(0)} ms ` +
        `(${SMALL_ROUNDS} rounds each)`,
    );
  }
  await app.close();
  fs.rmSync(dir, { recursive: true, force: true });
}

// KORVAL_BENCH_PART names one measurement to run alone (for a comparison).
const PARTS = {
  exportToSlowFolder,
  postMemory,
  fifoSwap,
  starvation,
  smallFiles,
};
const only = process.env.KORVAL_BENCH_PART;

await runBench(async (ctx) => {
  await ctx.fakeServer();
  for (const [name, part] of Object.entries(PARTS))
    if (!only || only === name) await part(ctx);
});
