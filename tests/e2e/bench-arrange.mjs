// Benchmark of the auto-arrange page in the real web view: arrangements built
// from a generated library after a 3-minute and a 10-minute reference, timed
// as a whole and in their render step (samples decoded and placed, MIDI
// voices, bus chains, master, five WAVs), as seconds of audio per second,
// with the longest time the page's progress stood still; the web process's
// CPU after the page is left in the middle of a 10-minute reference's build;
// and a reference's transcription started right after another's was
// abandoned, against the same alone. Prints figures; asserts nothing.
// KORVAL_BENCH_ARRANGE names the parts to run (build, leave, switch; all by
// default).
import path from "node:path";
import { makeTmp } from "./lib/harness.mjs";
import { cpuSteps, webProcessOf } from "./lib/process-cpu.mjs";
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

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function referenceFile(seconds, name = "reference.wav") {
  const file = path.join(makeTmp("korval-bench-ref-"), name);
  writeReference(file, seconds);
  return file;
}

// Below this share of one core the web process counts as idle (the
// dashboard it shows then draws nothing that moves).
const IDLE_CORES = 0.05;

// The build of a 10-minute reference, left when its progress shows `step`
// (the reference's transcription, or the mix's render): the web process's
// CPU for the second before and the five seconds after.
async function leaveMidBuild(ctx, portal, root, reference, step) {
  const app = await ctx.launch({ env: portal.env });
  await openPage(app);
  await scanAndAnalyse(app, portal, root, reference, {
    analyseTimeout: 600000,
  });
  const web = webProcessOf(app.pid());
  await app.click('[data-testid="aa-build"]');
  const shown = await app.waitFor('[data-testid="aa-progress"]', {
    text: step,
    timeout: 600000,
  });
  // A few seconds into the step: its workers are all at work.
  await sleep(3000);
  const [busy] = await cpuSteps(web, 1000, 1000);
  await app.click('[data-testid="nav-dashboard"]');
  const after = await cpuSteps(web, 5000, 250);
  const lastBusy = after.findLastIndex((s) => s.cores >= IDLE_CORES);
  const idle =
    lastBusy === after.length - 1
      ? "still busy 5 s after leaving"
      : `idle (below ${IDLE_CORES} cores) ${((lastBusy < 0 ? 0 : after[lastBusy].at) / 1000).toFixed(2)} s after leaving`;
  console.log(
    `left the page in the build of a 10-minute reference at "${shown.trim().slice(0, 30)}": ` +
      `web process ${busy.cores.toFixed(2)} cores the second before; ` +
      `${idle}; ` +
      `each quarter second after: ${after.map((s) => s.cores.toFixed(2)).join(" ")}`,
  );
  await app.close();
}

async function chooseAndAnalyse(app, portal, reference) {
  portal.choose(reference);
  await app.click('[data-testid="aa-pick-ref"]');
  await app.waitFor('[data-testid="aa-ref-name"]', {
    text: path.basename(reference),
  });
  const clickedAt = await app.exec("return performance.now()");
  await app.click('[data-testid="aa-analyse"]');
  await waitOrPageError(app, '[data-testid="aa-dna"]', 600000);
  return clickedAt;
}

// The last reference's transcription (started when its analysis ends):
// seconds from its start to its answer, waiting in line included. Each
// reference before it is analysed, and left 2 s into its transcription.
async function lastTranscription(ctx, portal, root, references) {
  const app = await ctx.launch({ env: portal.env });
  await openPage(app);
  const [first, ...rest] = references;
  await scanAndAnalyse(app, portal, root, first, { analyseTimeout: 600000 });
  let clickedAt = 0;
  for (const reference of rest) {
    await sleep(2000);
    clickedAt = await chooseAndAnalyse(app, portal, reference);
  }
  const end = Date.now() + 600000;
  let measure = null;
  while (!measure && Date.now() < end) {
    measure = await app.exec(
      `return performance.getEntriesByName("transcribe: worker")
         .filter((m) => m.startTime >= arguments[0])
         .map((m) => ({ start: m.startTime, ms: m.duration }))[0] ?? null;`,
      clickedAt,
    );
    if (!measure) await sleep(250);
  }
  await app.close();
  if (!measure) throw new Error("the reference's transcription did not end");
  return measure.ms / 1000;
}

// Alone and after an abandoned one, in turns, so that the machine's load
// weighs on both alike; each figure and the medians.
async function transcriptionAfterAbandoned(ctx, portal, root) {
  const abandoned = referenceFile(600, "abandoned.wav");
  const next = referenceFile(120, "next.wav");
  const alone = [];
  const after = [];
  for (let round = 0; round < 3; round++) {
    alone.push(await lastTranscription(ctx, portal, root, [next]));
    after.push(await lastTranscription(ctx, portal, root, [abandoned, next]));
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
  const list = (xs) => xs.map((x) => x.toFixed(1)).join(", ");
  console.log(
    `a 2-minute reference's transcription: alone ${median(alone).toFixed(1)} s (${list(alone)}); ` +
      `chosen 2 s into a 10-minute reference's transcription ${median(after).toFixed(1)} s (${list(after)})`,
  );
}

async function benchArrange(ctx) {
  await ctx.fakeServer();
  const root = path.join(makeTmp("korval-bench-lib-"), "lib");
  writeLibrary(root);
  const portal = await ctx.dialogPortal();
  const parts = (
    process.env.KORVAL_BENCH_ARRANGE || "build,leave,switch"
  ).split(",");
  if (parts.includes("build")) {
    // KORVAL_BENCH_REFERENCE=600 runs the 10-minute reference alone.
    const only = Number(process.env.KORVAL_BENCH_REFERENCE) || 0;
    for (const reference of REFERENCES.filter(
      (r) => !only || r.seconds === only,
    ))
      await arrangeAfter(ctx, portal, root, reference);
  }
  if (parts.includes("leave")) {
    const reference = referenceFile(600);
    for (const step of ["贝斯", "叠轨与演奏声部"])
      await leaveMidBuild(ctx, portal, root, reference, step);
  }
  if (parts.includes("switch"))
    await transcriptionAfterAbandoned(ctx, portal, root);
}

await runBench(benchArrange);
