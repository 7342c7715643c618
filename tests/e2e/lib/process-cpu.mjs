// CPU time of one process, read from /proc/<pid>/stat (user and system
// time, in clock ticks), and the process of a program that runs its page.
import fs from "node:fs";
import { descendants } from "./process-memory.mjs";

// Linux's clock ticks a second (USER_HZ), the unit of /proc's times.
const TICKS = 100;

export function cpuSeconds(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  // utime and stime are the 14th and 15th fields, 12th and 13th after the name.
  return (Number(fields[11]) + Number(fields[12])) / TICKS;
}

// The web process (WebKitWebProcess) among the program's processes.
export function webProcessOf(pid) {
  return descendants(pid).find((p) => {
    try {
      return fs
        .readFileSync(`/proc/${p}/cmdline`, "utf8")
        .includes("WebKitWebProcess");
    } catch (_) {
      return false;
    }
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The process's use of the CPU over `spanMs`, in steps of `stepMs`: each
// step's share of one core (1 = one core busy for the whole step).
export async function cpuSteps(pid, spanMs, stepMs = 250) {
  const steps = [];
  let before = cpuSeconds(pid);
  let at = performance.now();
  for (let t = 0; t < spanMs; t += stepMs) {
    await sleep(stepMs);
    const cpu = cpuSeconds(pid);
    const now = performance.now();
    steps.push({ at: t + stepMs, cores: (cpu - before) / ((now - at) / 1000) });
    before = cpu;
    at = now;
  }
  return steps;
}
