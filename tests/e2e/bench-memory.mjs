// Benchmark of the program's memory after large answers, and of the window
// while a very long track list is asked for: a 20 MB file read as Base64 35
// times, a sample index of 100,000 items loaded 10 times, a ZIP of 100,000
// names read as a track list 10 times, and once an archive of 1,000,000
// entries. The program's memory is its resident size (/proc/<pid>/status);
// the web process's, which holds the page and its copies of the answers, is
// printed beside it, apart. Each figure is printed beside its goal; nothing
// is asserted. KORVAL_BENCH_PROGRAM names another build of the program to
// measure (an older one, for a comparison).
import fs from "node:fs";
import path from "node:path";
import { makeTmp, sleep, BUILD } from "./lib/harness.mjs";
import { runBench } from "./lib/bench-run.mjs";
import { descendants } from "./lib/process-memory.mjs";

const PROGRAM =
  process.env.KORVAL_BENCH_PROGRAM || path.join(BUILD, "korval-tonvera");

function statusMiB(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  const kb = (name) =>
    Number((status.match(new RegExp(`${name}:\\s+(\\d+)`)) || [0, 0])[1]);
  return { rss: kb("VmRSS") / 1024, peak: kb("VmHWM") / 1024 };
}

// The program's web processes (the page's, and any other).
function webProcesses(pid) {
  return descendants(pid).filter((p) => {
    try {
      return /^Name:\s+WebKitWebProces/m.test(
        fs.readFileSync(`/proc/${p}/status`, "utf8"),
      );
    } catch (_) {
      return false; // ended while it was read
    }
  });
}

// Their resident size together.
function webProcessMiB(pid) {
  return webProcesses(pid).reduce((sum, p) => sum + statusMiB(p).rss, 0);
}

// The processor time a process's main thread has had, in milliseconds: the
// program's is the window's thread, a web process's the page's.
function mainThreadMs(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/task/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
  } catch (_) {
    return 0;
  }
}

function threadTimes(pid) {
  return {
    window: mainThreadMs(pid),
    page: webProcesses(pid).reduce((sum, p) => sum + mainThreadMs(p), 0),
  };
}

// The peak resident size counts from here (the kernel's own high-water mark).
function resetPeak(pid) {
  fs.writeFileSync(`/proc/${pid}/clear_refs`, "5");
}

const mib = (v) => `${v.toFixed(0)} MiB`;

// Asks `command` `times` times, one after another, on the page, keeping
// nothing of the answers but a size (a text's or a list's length, or the
// number of items); meanwhile the longest gap between the
// page's frames is recorded. Answers the page's figures and the program's
// peak resident size over the calls.
async function callsOnPage(app, command, args, times) {
  const pid = app.pid();
  resetPeak(pid);
  const t0 = Date.now();
  const busy0 = threadTimes(pid);
  await app.exec(
    `const [command, args, times] = arguments;
     const size = (v) => (typeof v === 'string' || Array.isArray(v) ? v.length : v?.items?.length);
     const w = (window.__benchCalls = { frameGap: 0, done: 0, size: 0, error: null, end: false });
     let last = performance.now();
     const frame = (now) => {
       w.frameGap = Math.max(w.frameGap, now - last);
       last = now;
       if (!w.end) requestAnimationFrame(frame);
     };
     requestAnimationFrame(frame);
     (async () => {
       for (let i = 0; i < times; i++, w.done++)
         w.size = size(await window.__KORVAL__.invoke(command, args));
     })().then(() => (w.end = true), (e) => ((w.error = String(e)), (w.end = true)));`,
    command,
    args,
    times,
  );
  let state;
  for (;;) {
    await sleep(100);
    state = await app.exec("return window.__benchCalls");
    if (state.end) break;
  }
  const busy = threadTimes(pid);
  return {
    ...state,
    seconds: (Date.now() - t0) / 1000,
    peak: statusMiB(pid).peak,
    windowMs: (busy.window - busy0.window) / times,
    pageMs: (busy.page - busy0.page) / times,
  };
}

// A ZIP of empty stored entries named `name(i)`, with the ZIP64 end records
// that more than 65,535 entries need.
function writeZip(file, count, name) {
  const locals = [];
  const central = [];
  let offset = 0;
  for (let i = 0; i < count; i++) {
    const n = Buffer.from(name(i));
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6);
    local.writeUInt16LE(0x21, 12);
    local.writeUInt16LE(n.length, 26);
    locals.push(local, n);
    const rec = Buffer.alloc(46);
    rec.writeUInt32LE(0x02014b50, 0);
    rec.writeUInt16LE(20, 4);
    rec.writeUInt16LE(20, 6);
    rec.writeUInt16LE(0x0800, 8);
    rec.writeUInt16LE(0x21, 14);
    rec.writeUInt16LE(n.length, 28);
    rec.writeUInt32LE(offset, 42);
    central.push(rec, n);
    offset += 30 + n.length;
  }
  const cdSize = central.reduce((s, b) => s + b.length, 0);
  const end64 = Buffer.alloc(56 + 20 + 22);
  end64.writeUInt32LE(0x06064b50, 0);
  end64.writeBigUInt64LE(44n, 4);
  end64.writeUInt16LE(45, 12);
  end64.writeUInt16LE(45, 14);
  end64.writeBigUInt64LE(BigInt(count), 24);
  end64.writeBigUInt64LE(BigInt(count), 32);
  end64.writeBigUInt64LE(BigInt(cdSize), 40);
  end64.writeBigUInt64LE(BigInt(offset), 48);
  end64.writeUInt32LE(0x07064b50, 56);
  end64.writeBigUInt64LE(BigInt(offset + cdSize), 64);
  end64.writeUInt32LE(1, 72);
  end64.writeUInt32LE(0x06054b50, 76);
  end64.writeUInt16LE(0xffff, 84);
  end64.writeUInt16LE(0xffff, 86);
  end64.writeUInt32LE(0xffffffff, 88);
  end64.writeUInt32LE(0xffffffff, 92);
  const fd = fs.openSync(file, "w");
  for (const list of [locals, central])
    for (let i = 0; i < list.length; i += 65536)
      fs.writeSync(fd, Buffer.concat(list.slice(i, i + 65536)));
  fs.writeSync(fd, end64);
  fs.closeSync(fd);
}

const trackName = (i) =>
  `Album ${i % 97}/Artist ${i} - Title of the song number ${i} (Club Mix) ${80 + (i % 90)}bpm.mp3`;

// A sample index of `count` items, as a scan writes it, in the data folder
// of the program's home.
function writeSampleIndex(home, count) {
  const dir = path.join(home, ".local", "share", "KORVAL", "sample-index");
  fs.mkdirSync(dir, { recursive: true });
  const lines = [];
  for (let i = 0; i < count; i++) {
    const relpath = `Pack ${i % 300}/Drums/Kicks/Kick number ${i} Deep House Am 124bpm.wav`;
    lines.push(
      JSON.stringify({
        id: (i * 2654435761).toString(16).padStart(16, "0"),
        relpath,
        pack: `Pack ${i % 300}`,
        genre: "House",
        type: "Kick",
        key_name: "Am",
        key_pc: 9,
        scale: "minor",
        bpm: 124,
        is_loop: "false",
        size: 100000 + i,
        mtime: 1700000000 + i,
        ext: "wav",
      }),
    );
  }
  fs.writeFileSync(path.join(dir, "items.jsonl"), lines.join("\n") + "\n");
  const manifest = {
    index_version: 1,
    library_root: path.join(home, "音色库"),
    generated_at: "1700000000",
    counts: { files_scanned: count, indexed: count },
    packs: Array.from({ length: 300 }, (_, i) => `Pack ${i}`),
    type_stats: { Kick: count },
  };
  fs.writeFileSync(
    path.join(dir, "manifest.json"),
    JSON.stringify(manifest, null, 2),
  );
}

function report(what, before, result, after, web, goal) {
  const error = result.error ? ` (answered: ${result.error})` : "";
  console.log(
    `${what}: ${result.seconds.toFixed(1)} s, program memory ${mib(before)} before, ${mib(result.peak)} at most, ` +
      `${mib(after)} after, ${after - before >= 0 ? "+" : ""}${mib(after - before)} (goal: ${goal}); ` +
      `longest frame gap ${result.frameGap.toFixed(0)} ms; a call kept the window's thread busy ` +
      `${result.windowMs.toFixed(0)} ms and the page's ${result.pageMs.toFixed(0)} ms; web process ${mib(web)}${error}`,
  );
}

// Memory a moment after the calls: what the program still holds, not what
// it is giving back.
async function settled(pid) {
  await sleep(1000);
  return statusMiB(pid).rss;
}

await runBench(async (ctx) => {
  await ctx.fakeServer();
  const portal = await ctx.dialogPortal();
  const dir = makeTmp("korval-bench-memory-");
  ctx.onEnd(() => fs.rmSync(dir, { recursive: true, force: true }));
  const song = path.join(dir, "song.bin");
  fs.writeFileSync(song, Buffer.alloc(20 * 1000 * 1000, 0x5a));
  const names = path.join(dir, "names.zip");
  writeZip(names, 100000, trackName);
  const huge = path.join(dir, "million.zip");
  writeZip(huge, 1000000, trackName);
  const home = makeTmp("korval-home-");
  ctx.onEnd(() => fs.rmSync(home, { recursive: true, force: true }));
  writeSampleIndex(home, 100000);

  const app = await ctx.launch({ program: PROGRAM, home, env: portal.env });
  const pid = app.pid();
  await sleep(2000);
  const start = statusMiB(pid).rss;
  console.log(
    `program memory after the start: ${mib(start)}; web process ${mib(webProcessMiB(pid))}`,
  );

  const files = await callsOnPage(
    app,
    "read_file_base64",
    { filePath: song },
    35,
  );
  const afterFiles = await settled(pid);
  report(
    `35 × read_file_base64 of a 20 MB file (answer ${mib(files.size / (1 << 20))})`,
    start,
    files,
    afterFiles,
    webProcessMiB(pid),
    "after within 256 MiB of the start",
  );

  const beforeIndex = statusMiB(pid).rss;
  const index = await callsOnPage(app, "load_sample_index", {}, 10);
  report(
    `10 × load_sample_index of ${index.size} items`,
    beforeIndex,
    index,
    await settled(pid),
    webProcessMiB(pid),
    "after within 50 MiB of before",
  );

  for (let i = 0; i < 10; i++) portal.choose(names);
  const beforeZip = statusMiB(pid).rss;
  const zip = await callsOnPage(app, "parse_tracks_from_archive", {}, 10);
  report(
    `10 × parse_tracks_from_archive of a ZIP of 100,000 names (${zip.size} tracks)`,
    beforeZip,
    zip,
    await settled(pid),
    webProcessMiB(pid),
    "after within 50 MiB of before",
  );

  portal.choose(huge);
  const beforeHuge = statusMiB(pid).rss;
  const million = await callsOnPage(app, "parse_tracks_from_archive", {}, 1);
  report(
    `parse_tracks_from_archive of a ZIP of 1,000,000 entries (${million.error ? "refused" : `${million.size} tracks`})`,
    beforeHuge,
    million,
    await settled(pid),
    webProcessMiB(pid),
    "peak under 1024 MiB, longest frame gap under 250 ms",
  );
  await app.close();
});
