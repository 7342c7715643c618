// Benchmark of the sign-in page left idle: the processor time the program
// and the processes it started (the web process above all) spend while the
// page only shows itself, beside the dashboard, which draws nothing while
// idle. Both measured under software drawing, in one run. Prints figures;
// asserts nothing.
import fs from "node:fs";
import { sleep } from "./lib/harness.mjs";
import { runBench } from "./lib/bench-run.mjs";
import { descendants } from "./lib/process-memory.mjs";
import { signInToDashboard } from "./specs/frame-helpers.mjs";

const WINDOW_MS = 10000;
// The entering animations (at most 0.55 s late and 0.85 s long) are over.
const SETTLE_MS = 2500;
const TICKS_PER_SECOND = 100; // USER_HZ on Linux

// Processor ticks (user and system) of each process of the program's tree, by name.
function ticksByName(pid) {
  const out = new Map();
  for (const p of descendants(pid)) {
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, "utf8");
      const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      out.set(
        `${name} ${p}`,
        Number(fields[11]) + Number(fields[12]), // utime, stime
      );
    } catch (_) {
      // the process ended while it was read
    }
  }
  return out;
}

// Percent of one core per process over the window, and their sum.
async function cpuOver(pid, ms) {
  const before = ticksByName(pid);
  const t0 = process.hrtime.bigint();
  await sleep(ms);
  const after = ticksByName(pid);
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  const parts = [];
  let total = 0;
  for (const [key, ticks] of after) {
    const used = (ticks - (before.get(key) ?? 0)) / TICKS_PER_SECOND;
    const percent = (100 * used) / seconds;
    total += percent;
    parts.push(`${key.split(" ")[0]} ${percent.toFixed(1)}%`);
  }
  return { total, parts };
}

async function benchSignIn(ctx) {
  await ctx.fakeServer();
  const app = await ctx.launch();
  await app.waitFor('[data-testid="login-view"]');
  await sleep(SETTLE_MS);
  const signInPage = await cpuOver(app.pid(), WINDOW_MS);

  await signInToDashboard(app);
  await sleep(SETTLE_MS);
  const dashboard = await cpuOver(app.pid(), WINDOW_MS);

  console.log(
    `sign-in page left idle, CPU of the program and its processes (software drawing, ${WINDOW_MS / 1000} s): ` +
      `${signInPage.total.toFixed(1)}% of one core (${signInPage.parts.join(", ")}); ` +
      `the dashboard ${dashboard.total.toFixed(1)}% (${dashboard.parts.join(", ")}); goal at most 15%: ` +
      `${signInPage.total <= 15 ? "met" : "NOT met"}`,
  );
}

await runBench(benchSignIn);
