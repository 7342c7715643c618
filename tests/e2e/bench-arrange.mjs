// Benchmark of the auto-arrange page in the real web view: arrangements built
// from a generated library after a 3-minute and a 10-minute reference, timed
// as a whole and in their render step (samples decoded and placed, MIDI
// voices, bus chains, master, five WAVs), as seconds of audio per second,
// with the longest time the page's progress stood still. Prints figures;
// asserts nothing.
import path from "node:path";
import { makeTmp } from "./lib/harness.mjs";
import { runBench } from "./lib/bench-run.mjs";
import { writeLibrary, writeReference } from "./lib/sample-library.mjs";
import {
  openPage,
  scanAndAnalyse,
  waitOrPageError,
} from "./specs/auto-arrange-helpers.mjs";

// The references, and what each took before its windows ran in runs on
// window workers (one window at a time on one thread).
const REFERENCES = [
  {
    seconds: 180,
    before:
      "50.3 s (44.4 s of it the reference's transcription); then 9.2 s for the transcription on fresh workers",
  },
  { seconds: 600, before: "progress at 33-35 % for about 2.5 minutes" },
];
// The render reports its first step within the same turn as the drum grid.
const RENDER_STEP = "解码采样";

// The page notes when its status first shows the render's decoding and when the
// mix card appears; the longest gap between the main thread's turns is kept.
const START_WATCH = `
  const step = arguments[0];
  const w = (window.__arrangeWatch = { renderAt: 0, doneAt: 0, maxStall: 0, renderStall: 0, stalls: [], last: performance.now(), on: true,
    progress: '', progressAt: performance.now(), progressGap: 0, progressGapAt: '', gaps: [] });
  const status = () => document.querySelector('[data-testid="aa-progress"]')?.textContent.trim().slice(0, 40) ?? '';
  // The longest time the progress (text or percent) stood still before the mix.
  const progressMoved = () => {
    const text = document.querySelector('[data-testid="aa-progress"]')?.textContent.trim() ?? '';
    if (text === w.progress || w.doneAt) return;
    const now = performance.now();
    if (now - w.progressAt > w.progressGap) { w.progressGap = now - w.progressAt; w.progressGapAt = w.progress.slice(0, 40); }
    if (now - w.progressAt > 500) w.gaps.push({ from: w.progressAt, ms: now - w.progressAt, text: w.progress.slice(0, 40) });
    w.progress = text;
    w.progressAt = now;
  };
  let before = status();
  const look = () => {
    const now = performance.now();
    w.maxStall = Math.max(w.maxStall, now - w.last);
    // The longest stalls, with the page's status before and after each.
    const after = status();
    if (now - w.last > 100) w.stalls.push({ from: w.last, ms: now - w.last, before, after });
    before = after;
    if (w.renderAt && w.last >= w.renderAt) w.renderStall = Math.max(w.renderStall, now - w.last);
    w.last = now;
    const panel = document.querySelector('[data-testid="aa-progress"]');
    if (!w.renderAt && panel && panel.textContent.includes(step)) w.renderAt = now;
    if (!w.doneAt && document.querySelector('[data-testid="aa-mix"]')) {
      progressMoved();
      w.doneAt = now;
    }
    // The watch goes on until the master and the four bus players are in.
    const players = document.querySelectorAll('[data-testid="aa-mix"] audio').length;
    if (w.on && players < 5) setTimeout(look, 5);
  };
  new MutationObserver(() => {
    progressMoved();
    const panel = document.querySelector('[data-testid="aa-progress"]');
    if (!w.renderAt && panel && panel.textContent.includes(step)) w.renderAt = performance.now();
  }).observe(document.body, { subtree: true, childList: true, characterData: true });
  w.startAt = performance.now();
  setTimeout(look, 5);`;

async function arrangeAfter(ctx, portal, root, { seconds, before }) {
  const reference = path.join(makeTmp("korval-bench-ref-"), "reference.wav");
  writeReference(reference, seconds);
  const app = await ctx.launch({ env: portal.env });
  await openPage(app);
  await scanAndAnalyse(app, portal, root, reference, {
    analyseTimeout: 600000,
  });
  const bars = await app.exec(
    `return document.querySelector('[data-testid="aa-bars"]').value`,
  );
  await app.exec(START_WATCH, RENDER_STEP);
  await app.click('[data-testid="aa-build"]');
  await waitOrPageError(app, '[data-testid="aa-mix"]', 900000);
  await app.waitFor('[data-testid="aa-bus-player-fx"]');
  const w = await app.exec(`const w = window.__arrangeWatch; w.on = false;
      if (!w.doneAt) w.doneAt = performance.now(); return w;`);
  const whole = (w.doneAt - w.startAt) / 1000;
  const render = (w.doneAt - (w.renderAt || w.startAt)) / 1000;
  console.log(
    `arrangement of ${bars} bars from a ${seconds / 60}-minute reference: ` +
      `build ${whole.toFixed(1)} s (index, ranking, reference lines, render; before: ${before}); ` +
      `longest main-thread stall ${w.maxStall.toFixed(0)} ms; ` +
      `progress stood still at most ${(w.progressGap / 1000).toFixed(1)} s (at "${w.progressGapAt}")`,
  );
  // The rendered length, read from the master WAV's header (a read of tens
  // of megabytes: on a loaded machine it may outlast the script's time).
  const audioSeconds = await app
    .exec(
      `const url = document.querySelector('[data-testid="aa-master-player"]').src;
      const wav = new DataView(await (await fetch(url)).arrayBuffer());
      return (wav.byteLength - 44) / wav.getUint32(28, true);`,
    )
    .catch(() => NaN);
  console.log(
    `  ${audioSeconds.toFixed(1)} s of audio, ${(audioSeconds / whole).toFixed(1)} s of audio per second`,
  );
  console.log(
    `render step alone (drum grid, samples decoded and placed, MIDI voices, bus chains, master, five WAVs): ` +
      `${render.toFixed(1)} s, ${(audioSeconds / render).toFixed(1)} s of audio per second; ` +
      `longest main-thread stall ${w.renderStall.toFixed(0)} ms`,
  );
  // Where the time went: the page's own phase marks (User Timing measures)
  // and the longest stalls of its main thread, in seconds from the click.
  const phases = await app.exec(
    `return performance.getEntriesByType("measure")
       .filter((m) => m.startTime >= arguments[0])
       .map((m) => ({ name: m.name, start: m.startTime, ms: m.duration }));`,
    w.startAt,
  );
  const at = (t) => ((t - w.startAt) / 1000).toFixed(2);
  for (const p of phases)
    console.log(
      `  phase ${p.name}: ${(p.ms / 1000).toFixed(2)} s (from ${at(p.start)} s)`,
    );
  const longest = [...w.stalls].sort((a, b) => b.ms - a.ms).slice(0, 6);
  for (const st of longest)
    console.log(
      `  stall ${st.ms.toFixed(0)} ms at ${at(st.from)} s: "${st.before}" -> "${st.after}"`,
    );
  // Where the progress stood still longest: the text it showed meanwhile.
  const stills = [...w.gaps].sort((a, b) => b.ms - a.ms).slice(0, 6);
  for (const g of stills)
    console.log(
      `  progress still ${(g.ms / 1000).toFixed(2)} s at ${at(g.from)} s: "${g.text}"`,
    );
  await app.close();
}

async function benchArrange(ctx) {
  await ctx.fakeServer();
  const root = path.join(makeTmp("korval-bench-lib-"), "lib");
  writeLibrary(root);
  const portal = await ctx.dialogPortal();
  // KORVAL_BENCH_REFERENCE=600 runs the 10-minute reference alone.
  const only = Number(process.env.KORVAL_BENCH_REFERENCE) || 0;
  for (const reference of REFERENCES.filter((r) => !only || r.seconds === only))
    await arrangeAfter(ctx, portal, root, reference);
}

await runBench(benchArrange);
