// Benchmarks of the shell, measured through the real program under Xvfb.
// Prints figures; asserts nothing.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { launchApp, sleep, startBenchXvfb } from "./lib/harness.mjs";

function descendants(pid) {
  const parents = new Map();
  for (const d of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!parents.has(ppid)) parents.set(ppid, []);
      parents.get(ppid).push(Number(d));
    } catch (_) {}
  }
  const out = [pid];
  for (let i = 0; i < out.length; i++) out.push(...(parents.get(out[i]) || []));
  return out;
}

function memoryOf(pids) {
  let rss = 0;
  let pss = 0;
  const names = [];
  for (const pid of pids) {
    try {
      const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
      rss += Number((status.match(/VmRSS:\s+(\d+)/) || [0, 0])[1]);
      names.push((status.match(/Name:\s+(\S+)/) || [0, "?"])[1]);
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      pss += Number((rollup.match(/Pss:\s+(\d+)/) || [0, 0])[1]);
    } catch (_) {}
  }
  return { rssMiB: rss / 1024, pssMiB: pss / 1024, names };
}

const pct = (sorted, p) =>
  sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];

const xvfb = await startBenchXvfb();
const app = await launchApp();
try {
  // Time from process start to the page's first command.
  const startNs = BigInt(
    fs.readFileSync(path.join(app.runDir, "start-ns"), "utf8").trim(),
  );
  let firstInvoke = null;
  for (let i = 0; i < 100 && firstInvoke === null; i++) {
    firstInvoke = await app.exec("return window.__KORVAL__.__firstInvokeAt()");
    if (firstInvoke === null) await sleep(50);
  }
  const startupMs =
    firstInvoke === null ? NaN : firstInvoke - Number(startNs / 1000000n);
  console.log(
    `start-up: process start to the page's first command: ${startupMs.toFixed(0)} ms`,
  );

  await sleep(1000);
  const pid = Number(
    fs.readFileSync(path.join(app.runDir, "pid"), "utf8").trim(),
  );
  const mem = memoryOf(descendants(pid));
  console.log(
    `memory after the entry page loaded: RSS ${mem.rssMiB.toFixed(1)} MiB, PSS ${mem.pssMiB.toFixed(1)} MiB ` +
      `over ${mem.names.length} processes (${mem.names.join(", ")})`,
  );

  const roundTrips = async () => {
    const rt = await app.exec(`
      const times = [];
      for (let i = 0; i < 50; i++) await window.__KORVAL__.invoke('get_version');
      const start = performance.now();
      for (let i = 0; i < 1000; i++) {
        const t0 = performance.now();
        await window.__KORVAL__.invoke('get_version');
        times.push(performance.now() - t0);
      }
      times.push(performance.now() - start);
      return times;`);
    // The page's clock is coarsened to whole milliseconds: the mean over the
    // whole run shows what the median rounds away.
    const total = rt.pop();
    rt.sort((a, b) => a - b);
    return `median ${pct(rt, 50).toFixed(0)} ms (clock in whole ms), mean ${(total / 1000).toFixed(3)} ms, p99 ${pct(rt, 99).toFixed(0)} ms`;
  };
  // The sign-in page animates; under Xvfb's software rendering each paint
  // holds the page's event loop for a frame, so the bridge is measured both
  // as the user's page runs and with the animations paused.
  console.log(
    `invoke("get_version") round trip over 1000 calls, page animating: ${await roundTrips()}`,
  );
  await app.exec(`const s = document.createElement('style');
    s.textContent = '*, *::before, *::after { animation: none !important; transition: none !important; }';
    document.head.appendChild(s);`);
  await sleep(300);
  console.log(
    `invoke("get_version") round trip over 1000 calls, animations paused: ${await roundTrips()} (aim: median under 1 ms)`,
  );

  const target = path.join(app.home, "bench-32MiB.bin");
  const w = await app.exec(
    `const data = new Uint8Array(32 << 20);
     for (let i = 0; i < data.length; i += 4096) data[i] = i & 255;
     const t0 = performance.now();
     await window.__KORVAL__.invoke('write_file_bytes', { filePath: arguments[0], data });
     return performance.now() - t0;`,
    target,
  );
  const size = fs.statSync(target).size;
  console.log(
    `write_file_bytes of a 32 MiB Uint8Array: ${w.toFixed(0)} ms (${size} bytes written; aim: under 500 ms)`,
  );
} finally {
  await app.close().catch(() => {});
  xvfb.kill();
}
