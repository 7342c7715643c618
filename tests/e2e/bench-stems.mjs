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
  writeWav(
    path.join(folder, "Vocals.wav"),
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
      `on one thread); longest main-thread stall ${stall.toFixed(0)} ms`,
  );
  await printWhere(app);
}

await runBench(benchStems);
