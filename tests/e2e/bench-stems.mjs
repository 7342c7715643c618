// Benchmarks of the stem page in the real web view: song analysis of a
// 4-minute song (the analysis worker on Essentia) and transcription of a
// 60-second stem (basic-pitch on TensorFlow.js), as seconds of audio per
// second, with the longest stall of the page's main thread while each runs.
// Prints figures; asserts nothing.
import fs from "node:fs";
import path from "node:path";
import { makeTmp } from "./lib/harness.mjs";
import { runBench } from "./lib/bench-run.mjs";
import { clicks, melodyNotes, tones, writeWav } from "./lib/stem-audio.mjs";
import { signInToDashboard } from "./specs/frame-helpers.mjs";
import {
  compareNotes,
  referenceNotes,
} from "../../web/tests/support/transcriptionReference.js";

const SONG_SECONDS = 240;
const STEM_SECONDS = 60;

// The page's main thread is sampled by a timer loop; the longest gap
// between its turns is the longest stall.
const START_STALL_WATCH = `
  const w = (window.__stallWatch = { max: 0, stalls: [], startAt: performance.now(), last: performance.now(), on: true });
  const status = () => document.querySelector('[data-testid="stem-progress"]')?.textContent.trim().slice(0, 40) ?? '';
  let before = status();
  const tick = () => {
    const now = performance.now();
    w.max = Math.max(w.max, now - w.last);
    // The longest stalls, with the page's status before and after each.
    const after = status();
    if (now - w.last > 100) w.stalls.push({ from: w.last, ms: now - w.last, before, after });
    before = after;
    w.last = now;
    if (w.on) setTimeout(tick, 5);
  };
  setTimeout(tick, 5);`;
const STOP_STALL_WATCH = `window.__stallWatch.on = false; return window.__stallWatch.max;`;

// The notes the transcription worker answers the page with, kept as they
// arrive (every worker's message handler is wrapped).
const KEEP_TRANSCRIBED = `
  window.__transcribed = [];
  let proto = Worker.prototype;
  while (proto && !Object.getOwnPropertyDescriptor(proto, 'onmessage')) proto = Object.getPrototypeOf(proto);
  const handler = Object.getOwnPropertyDescriptor(proto, 'onmessage');
  Object.defineProperty(Worker.prototype, 'onmessage', {
    configurable: true,
    get() { return handler.get.call(this); },
    set(fn) {
      handler.set.call(this, fn && function (event) {
        if (event.data?.type === 'done' && Array.isArray(event.data.notes)) window.__transcribed.push(event.data.notes);
        return fn.call(this, event);
      });
    },
  });`;

// Where the time went: the page's own phase marks (User Timing measures)
// since the watch started and its longest stalls, in seconds from the start.
async function printWhere(app) {
  const { phases, stalls, startAt } = await app.exec(`
    const w = window.__stallWatch;
    const phases = performance.getEntriesByType("measure")
      .filter((m) => m.startTime >= w.startAt)
      .map((m) => ({ name: m.name, start: m.startTime, ms: m.duration }));
    return { phases, stalls: w.stalls, startAt: w.startAt };`);
  const at = (t) => ((t - startAt) / 1000).toFixed(2);
  for (const p of phases)
    console.log(
      `  phase ${p.name}: ${(p.ms / 1000).toFixed(2)} s (from ${at(p.start)} s)`,
    );
  for (const st of [...stalls].sort((a, b) => b.ms - a.ms).slice(0, 6))
    console.log(
      `  stall ${st.ms.toFixed(0)} ms at ${at(st.from)} s: "${st.before}" -> "${st.after}"`,
    );
}

async function benchStems(ctx) {
  await ctx.fakeServer();
  const folder = path.join(makeTmp("korval-bench-stems-"), "bench");
  fs.mkdirSync(folder);
  const song = clicks(128, SONG_SECONDS);
  tones(melodyNotes([45, 45, 41, 43], SONG_SECONDS), SONG_SECONDS, song);
  writeWav(path.join(folder, "Bass.wav"), song);
  const vocals = path.join(folder, "Vocals.wav");
  writeWav(
    vocals,
    tones(
      melodyNotes([64, 67, 69, 72, 69, 67, 64, 62], STEM_SECONDS),
      STEM_SECONDS,
    ),
  );
  const portal = await ctx.dialogPortal();
  const app = await ctx.launch({ env: portal.env });
  await signInToDashboard(app);
  await app.click('[data-testid="nav-stem-separate"]');
  await app.waitFor('[data-testid="stem-page"]');

  // Importing the folder analyses the bass stem, the 4-minute song.
  portal.choose(folder);
  await app.exec(START_STALL_WATCH);
  let t0 = Date.now();
  await app.click('[data-testid="stem-import-folder"]');
  await app.waitFor('[data-testid="stem-analysis"]', { timeout: 600000 });
  let seconds = (Date.now() - t0) / 1000;
  let stall = await app.exec(STOP_STALL_WATCH);
  console.log(
    `song analysis of a ${SONG_SECONDS / 60}-minute song (decode, worker, structure): ${seconds.toFixed(1)} s, ` +
      `${(SONG_SECONDS / seconds).toFixed(1)} s of audio per second; longest main-thread stall ${stall.toFixed(0)} ms`,
  );
  await printWhere(app);

  // The vocal stem is selected by default.
  await app.exec(KEEP_TRANSCRIBED);
  await app.exec(START_STALL_WATCH);
  t0 = Date.now();
  await app.click('[data-testid="stem-generate"]');
  await app.waitFor('[data-testid="stem-toast"]', {
    text: "Vocals 已生成",
    timeout: 600000,
  });
  seconds = (Date.now() - t0) / 1000;
  stall = await app.exec(STOP_STALL_WATCH);
  console.log(
    `transcription of a ${STEM_SECONDS}-second stem (decode, basic-pitch, clean-up): ${seconds.toFixed(1)} s, ` +
      `${(STEM_SECONDS / seconds).toFixed(1)} s of audio per second (before: 16.7 s, 3.6, one window at a time ` +
      `on one thread; then 6.9 s, 8.7, windows in runs of four on fresh workers); ` +
      `longest main-thread stall ${stall.toFixed(0)} ms`,
  );
  await printWhere(app);
  // The page's notes against those of the model run one window at a time.
  const [got] = await app.exec(`return window.__transcribed;`);
  const same = compareNotes(got ?? [], await referenceNotes(vocals, "vocal"));
  console.log(
    `  notes against one window at a time: ${same.count} of ${same.wanted}, ` +
      `${same.samePitches ? "the same pitches" : "OTHER PITCHES"}, ` +
      `onsets at most ${same.apart.toFixed(2)} frames apart`,
  );
}

await runBench(benchStems);
