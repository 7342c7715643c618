// Memory of a program with all the processes it started (web and network
// processes), counted as distinct physical pages: a page that several of them
// map counts once, and pages shared with other programs (another WebKit
// program on the machine) count in full, so the figure does not move with
// what else runs. Physical page numbers need root; without them the figure
// falls back to the sum of proportional sizes (PSS). The process tree it
// walks is read the same way by the benchmark and the tests.
import fs from "node:fs";

const PAGE = 4096;

// The process and every process it started, by the parent ids in /proc.
export function descendants(pid) {
  const children = new Map();
  for (const d of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch (_) {}
  }
  const out = [pid];
  for (let i = 0; i < out.length; i++)
    out.push(...(children.get(out[i]) || []));
  return out;
}

// Whether a process is still running (an ended one not yet reaped is not).
export function running(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch (_) {
    return false;
  }
}

// Mapped ranges that hold resident pages.
function residentRanges(pid) {
  const ranges = [];
  let current = null;
  for (const line of fs
    .readFileSync(`/proc/${pid}/smaps`, "utf8")
    .split("\n")) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) /.exec(line);
    if (head) {
      current = { start: BigInt("0x" + head[1]), end: BigInt("0x" + head[2]) };
      continue;
    }
    const rss = /^Rss:\s+(\d+) kB/.exec(line);
    if (rss && current && Number(rss[1]) > 0) ranges.push(current);
  }
  return ranges;
}

function addPhysicalPages(pid, frames) {
  const fd = fs.openSync(`/proc/${pid}/pagemap`, "r");
  let unreadable = 0;
  try {
    for (const { start, end } of residentRanges(pid)) {
      const first = start / BigInt(PAGE);
      const count = Number((end - start) / BigInt(PAGE));
      const buf = Buffer.alloc(count * 8);
      fs.readSync(fd, buf, 0, buf.length, Number(first * 8n));
      for (let i = 0; i < count; i++) {
        const entry = buf.readBigUInt64LE(i * 8);
        if (!(entry >> 63n)) continue; // not present
        const frame = entry & ((1n << 55n) - 1n);
        if (frame === 0n) unreadable++;
        else frames.add(Number(frame));
      }
    }
  } finally {
    fs.closeSync(fd);
  }
  return unreadable;
}

export function memoryOfTree(pid) {
  const frames = new Set();
  let pss = 0;
  let unreadable = 0;
  const names = [];
  for (const p of descendants(pid)) {
    try {
      const status = fs.readFileSync(`/proc/${p}/status`, "utf8");
      const rollup = fs.readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      pss += Number((rollup.match(/Pss:\s+(\d+)/) || [0, 0])[1]);
      unreadable += addPhysicalPages(p, frames);
      names.push((status.match(/Name:\s+(\S+)/) || [0, "?"])[1]);
    } catch (_) {
      // the process ended while it was read
    }
  }
  const pssMiB = pss / 1024;
  const distinctMiB = unreadable > 0 ? NaN : (frames.size * PAGE) / (1 << 20);
  return { distinctMiB, pssMiB, names };
}
