// Benchmarks of the shell, measured through the real program under Xvfb,
// side by side with a plain web-view binding (bench/plain_binding) built
// against the same WebKitGTK and driven by the same page scripts. Prints
// figures and goals; asserts nothing.
import fs from "node:fs";
import path from "node:path";
import { BUILD, makeTmp, sleep } from "./lib/harness.mjs";
import { runBench } from "./lib/bench-run.mjs";
import { descendants, memoryOfTree, running } from "./lib/process-memory.mjs";

// The raw measurements behind the figures (every launch's time, each
// program's whole record) are printed only when asked for: they would bury
// the figures.
const printRaw = (line) => {
  if (process.env.KORVAL_BENCH_RAW === "1") console.log(line);
};

const PLAIN = path.join(BUILD, "bench", "korval-plain-binding");
const CALLS = 1000;
const WARM_UP = 100;
// A burst long enough to time with the page's clock, which counts whole
// milliseconds: 2,000 events reached the page in about 20 ms.
const EVENTS = 20000;
const EVENT_PINGS = 300;
// The size of one clip's "preview-done" event.
const PREVIEW_DONE = {
  index: 17,
  file_name: "第十七首 - 夜行列车 (Demo Mix).mp3",
  preview_path:
    "/home/user/音乐/作品集/夜行列车/preview/第十七首 - 夜行列车 (Demo Mix).mp3",
  success: true,
  error: null,
};

// What differs between the two programs; every measurement below is one page
// script run against `api` (invoke and listen) in either.
const OURS = {
  name: "ours",
  api: "window.__KORVAL__",
  emit: "plugin:automation|emit_events",
  launch: (ctx) => ctx.launch(),
  // The page holds a Uint8Array; the bridge sends it as bytes.
  transfers: [{ label: "Uint8Array", encode: "data" }],
};
const PLAIN_BINDING = {
  name: "plain binding",
  api: "window.plain",
  emit: "emit_events",
  launch: async (ctx) => {
    const app = await ctx.launch({ program: PLAIN, waitForBoot: false });
    for (let i = 0; i < 200; i++) {
      if (await app.exec("return !!window.plain").catch(() => false)) break;
      await sleep(50);
    }
    return app;
  },
  // Its JSON messages take bytes as a number array or a base64 string,
  // made from the same Uint8Array inside the timed span.
  transfers: [
    { label: "JSON number array", encode: "Array.from(data)" },
    {
      label: "base64 string",
      command: "write_file_base64",
      encode: `(() => {
        let s = '';
        for (let i = 0; i < data.length; i += 0x8000) s += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
        return btoa(s);
      })()`,
    },
  ],
};

async function startToFirstCall(app, api) {
  const startNs = BigInt(
    fs.readFileSync(path.join(app.runDir, "start-ns"), "utf8").trim(),
  );
  let first = null;
  for (let i = 0; i < 200 && first === null; i++) {
    first = await app
      .exec(`return ${api} ? ${api}.__firstInvokeAt() : null`)
      .catch(() => null);
    if (first === null) await sleep(50);
  }
  return first === null ? NaN : first - Number(startNs / 1000000n);
}

function memory(app) {
  return memoryOfTree(app.pid());
}

// Mean over the whole run: the page's clock is coarsened to whole
// milliseconds, so single calls only show in the median and p99. A run stops
// early after TIME_BOX ms (an animating page under software drawing can hold
// each call for a frame), and says how many calls it made.
const TIME_BOX = 20000;
async function roundTrips(app, api) {
  const times = await app.exec(`
    const api = ${api};
    const times = [];
    const warmUpEnd = performance.now() + ${TIME_BOX / 4};
    for (let i = 0; i < ${WARM_UP} && performance.now() < warmUpEnd; i++) await api.invoke('get_version');
    const start = performance.now();
    for (let i = 0; i < ${CALLS} && performance.now() - start < ${TIME_BOX}; i++) {
      const t0 = performance.now();
      await api.invoke('get_version');
      times.push(performance.now() - t0);
    }
    times.push(performance.now() - start);
    return times;`);
  const total = times.pop();
  times.sort((a, b) => a - b);
  const at = (p) =>
    times[Math.min(times.length - 1, Math.floor((p / 100) * times.length))];
  return {
    mean: total / times.length,
    median: at(50),
    p99: at(99),
    calls: times.length,
  };
}

async function transfer(app, api, target, { command, encode }) {
  const ms = await app.exec(
    `const data = new Uint8Array(32 << 20);
     for (let i = 0; i < data.length; i += 4096) data[i] = i & 255;
     const t0 = performance.now();
     await ${api}.invoke('${command || "write_file_bytes"}', { filePath: arguments[0], data: ${encode} });
     return performance.now() - t0;`,
    target,
  );
  const size = fs.statSync(target).size;
  fs.rmSync(target);
  if (size !== 32 << 20) throw new Error(`wrote ${size} bytes, not 32 MiB`);
  return ms;
}

// Events per second of a burst sent from a native thread, and the time from
// asking for one event to its arrival.
async function events(app, api, emit) {
  return app.exec(
    `const api = ${api};
     const payload = arguments[0];
     let got = 0;
     let wake = null;
     await api.listen('bench-event', () => {
       got++;
       if (wake) wake();
     });
     const until = (n) => new Promise((resolve) => {
       wake = () => { if (got >= n) { wake = null; resolve(); } };
       wake();
     });
     const t0 = performance.now();
     await api.invoke('${emit}', { event: 'bench-event', count: ${EVENTS}, payload });
     await until(${EVENTS});
     const burst = performance.now() - t0;
     const t1 = performance.now();
     for (let i = 1; i <= ${EVENT_PINGS}; i++) {
       api.invoke('${emit}', { event: 'bench-event', count: 1, payload });
       await until(${EVENTS} + i);
     }
     return { perSecond: ${EVENTS} / (burst / 1000), delay: (performance.now() - t1) / ${EVENT_PINGS} };`,
    PREVIEW_DONE,
  );
}

// The sign-in page as it is drawn: its markup and every style rule, so the
// plain binding's page can run the same animations.
const SNAPSHOT = `return {
  html: document.body.innerHTML,
  htmlClass: document.documentElement.className,
  bodyClass: document.body.className,
  css: Array.from(document.styleSheets).map((s) => {
    try { return Array.from(s.cssRules).map((r) => r.cssText).join('\\n'); } catch (_) { return ''; }
  }).join('\\n'),
};`;
const PAUSE_ANIMATIONS = `const s = document.createElement('style');
  s.textContent = '*, *::before, *::after { animation: none !important; transition: none !important; }';
  document.head.appendChild(s);`;

async function measure(ctx, program, signInSnapshot) {
  const app = await program.launch(ctx);
  const out = { transfers: {} };
  // The binding's 32 MiB number array takes longer than a test's script
  // may; the client waits up to two minutes for any answer.
  await app.client.setTimeouts(undefined, undefined, 115000);
  out.startup = await startToFirstCall(app, program.api);
  await sleep(1500);
  out.memory = memory(app);
  if (signInSnapshot) {
    out.idle = await roundTrips(app, program.api);
    await app.exec(
      `const snap = arguments[0];
       const style = document.createElement('style');
       style.textContent = snap.css;
       document.head.appendChild(style);
       document.documentElement.className = snap.htmlClass;
       document.body.className = snap.bodyClass;
       document.body.innerHTML = snap.html;`,
      signInSnapshot,
    );
    await sleep(1500);
    out.animating = await roundTrips(app, program.api);
    out.memoryShowingSignIn = memory(app);
    await app.exec(PAUSE_ANIMATIONS);
    await sleep(300);
  } else {
    // The sign-in page animates; under software drawing each paint holds
    // the page's event loop for a frame.
    out.snapshot = await app.exec(SNAPSHOT);
    out.animating = await roundTrips(app, program.api);
    out.memoryShowingSignIn = memory(app);
    await app.exec(PAUSE_ANIMATIONS);
    await sleep(300);
    out.idle = await roundTrips(app, program.api);
  }
  out.events = await events(app, program.api, program.emit);
  for (const t of program.transfers) {
    const target = path.join(app.home, "bench-32MiB.bin");
    out.transfers[t.label] = await transfer(app, program.api, target, t);
  }
  // The first program is gone before the second is measured.
  await app.close().catch(() => {});
  printRaw(
    `${program.name}: ${JSON.stringify({ ...out, snapshot: undefined })}`,
  );
  return out;
}

const f = (v, digits = 3) => (Number.isFinite(v) ? v.toFixed(digits) : "—");
function row(label, ours, theirs, unit, digits, goal) {
  const ratio = ours / theirs;
  const verdict = goal
    ? `; goal ${goal.text}: ${goal.met(ratio) ? "met" : "NOT met"}`
    : "";
  console.log(
    `  ${label}: ours ${f(ours, digits)} ${unit}, plain binding ${f(theirs, digits)} ${unit}, ratio ${f(ratio, 2)}${verdict}`,
  );
}
const atMost = (x) => ({ text: `ratio at most ${x}`, met: (r) => r <= x });
const atLeast = (x) => ({ text: `ratio at least ${x}`, met: (r) => r >= x });

const median = (list) =>
  [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

// How far the ratio of the two medians can be trusted: the launches of both
// programs resampled (a fixed seed: the same launches give the same interval),
// the middle 95% of the ratios. Where it holds 1, the two starts are level.
function ratioInterval(ours, theirs, resamples = 4000) {
  let seed = 0x6b6f7276;
  const random = () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const resample = (list) =>
    list.map(() => list[Math.floor(random() * list.length)]);
  const ratios = [];
  for (let i = 0; i < resamples; i++)
    ratios.push(median(resample(ours)) / median(resample(theirs)));
  ratios.sort((a, b) => a - b);
  return [
    ratios[Math.floor(resamples * 0.025)],
    ratios[Math.floor(resamples * 0.975)],
  ];
}

// Start to first command, each program launched in turn: one launch each to
// warm the system's caches (whichever program went first paid for loading
// WebKit from disk), then the median of twenty-five launches each (one launch
// varies by 100 ms or more on its own). Both are watched the same way while
// they start: the driver's scripts run in the page being loaded, so neither
// waits for its page to finish before the first command's time is read.
// Each launch starts once every process of the one before has ended (a web
// view's web and network processes outlive their program by a second or
// two, ending while the next one starts), and the two take turns at going
// first, so neither starts beside the other's leftovers more often.
// Measured twice: in a session without a message bus (as under Xvfb here and
// in CI), and with one, as on a desktop.
const STARTS = 25;
async function untilEnded(pids) {
  for (let i = 0; i < 200 && pids.some(running); i++) await sleep(25);
}
async function startups(ctx, env) {
  const times = { ours: [], plain: [] };
  const programs = [
    ["ours", OURS, {}],
    ["plain", PLAIN_BINDING, { program: PLAIN }],
  ];
  for (let round = 0; round <= STARTS; round++) {
    const order = round % 2 === 0 ? programs : [...programs].reverse();
    for (const [key, program, options] of order) {
      const app = await ctx.launch({ ...options, env, waitForBoot: false });
      const ms = await startToFirstCall(app, program.api);
      const tree = descendants(app.pid());
      await app.close().catch(() => {});
      await untilEnded(tree);
      if (round > 0) times[key].push(ms);
    }
  }
  printRaw(`start to first command, ms: ${JSON.stringify(times)}`);
  return {
    ours: median(times.ours),
    plain: median(times.plain),
    interval: ratioInterval(times.ours, times.plain),
  };
}

await runBench(async (ctx) => {
  const startedWithoutBus = await startups(ctx, {
    // Unset (the launcher passes no such variable on), and a runtime folder
    // without a bus socket.
    DBUS_SESSION_BUS_ADDRESS: undefined,
    XDG_RUNTIME_DIR: makeTmp("korval-bench-run-"),
  });
  const startedWithBus = await startups(ctx, {
    DBUS_SESSION_BUS_ADDRESS: await ctx.sessionBus(),
  });
  const ours = await measure(ctx, OURS, null);
  const plain = await measure(ctx, PLAIN_BINDING, ours.snapshot);
  console.log(
    "bridge: ours beside the plain binding (same WebKitGTK, same display, same page scripts)",
  );
  row(
    "round trip, page idle (mean)",
    ours.idle.mean,
    plain.idle.mean,
    "ms",
    3,
    atMost(0.5),
  );
  row(
    "round trip, sign-in page animating (mean)",
    ours.animating.mean,
    plain.animating.mean,
    "ms",
    3,
    atMost(1),
  );
  for (const k of ["idle", "animating"])
    console.log(
      `    ${k}: calls ${ours[k].calls}/${plain[k].calls}; median/p99 ours ${f(ours[k].median, 0)}/${f(ours[k].p99, 0)} ms, plain ${f(plain[k].median, 0)}/${f(plain[k].p99, 0)} ms (clock in whole ms)`,
    );
  const bytes = ours.transfers.Uint8Array;
  for (const [label, ms] of Object.entries(plain.transfers))
    row(
      `32 MiB page to native: our Uint8Array against its ${label}`,
      bytes,
      ms,
      "ms",
      0,
      label.startsWith("JSON")
        ? { text: "at least 15 times faster", met: (r) => r <= 1 / 15 }
        : { text: "at least 5 times faster", met: (r) => r <= 1 / 5 },
    );
  for (const [where, started] of [
    ["in a session without a message bus", startedWithoutBus],
    ["with a session bus, as on a desktop", startedWithBus],
  ]) {
    row(
      `start to first command ${where} (median of ${STARTS} launches each, after one to warm up)`,
      started.ours,
      started.plain,
      "ms",
      0,
      atMost(1),
    );
    console.log(
      `    95% interval of the ratio (launches resampled): ${f(started.interval[0], 2)} to ${f(started.interval[1], 2)}`,
    );
  }
  // Memory is compared with both showing the same sign-in page (its markup,
  // styles and animations, as for the animating round trip): what the
  // program and its bridge cost beside a plain binding. Ours carries its
  // page's scripts on top. Against the binding's own tiny page the figure
  // also holds what our page costs (its fonts, styles and scripts).
  row(
    "memory of all processes, both showing the sign-in page (distinct physical pages)",
    ours.memoryShowingSignIn.distinctMiB,
    plain.memoryShowingSignIn.distinctMiB,
    "MiB",
    1,
    atMost(1.1),
  );
  console.log(
    `    PSS ours ${f(ours.memoryShowingSignIn.pssMiB, 1)} MiB over ${ours.memoryShowingSignIn.names.join(", ")}; plain ${f(plain.memoryShowingSignIn.pssMiB, 1)} MiB over ${plain.memoryShowingSignIn.names.join(", ")}`,
  );
  row(
    "    the same with the binding showing its own tiny page (our page's cost included)",
    ours.memory.distinctMiB,
    plain.memory.distinctMiB,
    "MiB",
    1,
  );
  row(
    'events/s of "preview-done"-sized payloads',
    ours.events.perSecond,
    plain.events.perSecond,
    "/s",
    0,
    atLeast(1),
  );
  row(
    "one event, asked for to arrived (mean)",
    ours.events.delay,
    plain.events.delay,
    "ms",
    3,
    atMost(1),
  );
});
