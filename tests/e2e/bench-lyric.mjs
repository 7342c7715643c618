// Benchmark of the lyric video export in the real web view: a 60-second song
// exported without footage (frames drawn, JPEG-encoded, written, muxed) and
// with a storyboard of footage (the picture export), as seconds of video
// per second. Prints figures; asserts nothing.
import fs from "node:fs";
import path from "node:path";
import { makeTmp } from "./lib/harness.mjs";
import { runBench } from "./lib/bench-run.mjs";
import { openLyricPage, writeFootage, writeSong } from "./lib/lyric-media.mjs";

const SONG_SECONDS = 60;

async function timedExport(app, portal, output) {
  portal.choose(output);
  const t0 = Date.now();
  await app.click('[data-testid="lyric-export"]');
  await app.waitFor('[data-testid="lyric-status"]', {
    text: `已导出 ${path.basename(output)}`,
    timeout: 900000,
  });
  return (Date.now() - t0) / 1000;
}

async function bench(ctx) {
  await ctx.fakeServer();
  const dir = makeTmp("korval-bench-lyric-");
  const song = path.join(dir, "bench.wav");
  writeSong(song, SONG_SECONDS);
  const footage = writeFootage(dir, 30);
  const portal = await ctx.dialogPortal();
  const app = await openLyricPage({
    launch: (options) => ctx.launch(options),
    installDir: makeTmp("korval-bench-install-"),
    portal,
  });
  portal.choose(song);
  await app.click('[data-testid="lyric-pick-audio"]');
  await app.waitFor('[data-testid="lyric-status"]', {
    text: "音频已读入",
    timeout: 60000,
  });
  await app.click('[data-testid="lyric-transcribe"]');
  await app.waitFor('[data-testid="lyric-status"]', {
    text: "已听完",
    timeout: 120000,
  });

  let seconds = await timedExport(app, portal, path.join(dir, "plain.mp4"));
  console.log(
    `lyric video export of a ${SONG_SECONDS}-second song without footage: ${seconds.toFixed(1)} s, ` +
      `${(SONG_SECONDS / seconds).toFixed(2)} s of video per second`,
  );

  portal.choose(...footage);
  await app.click('[data-testid="lyric-import-footage"]');
  await app.waitFor('[data-testid="lyric-status"]', {
    text: "条素材",
    timeout: 300000,
  });
  seconds = await timedExport(app, portal, path.join(dir, "pictures.mp4"));
  const pictures = await app.exec(
    `return document.querySelectorAll('[data-testid="lyric-picture"]').length`,
  );
  console.log(
    `lyric video export of a ${SONG_SECONDS}-second song with ${pictures} storyboard pictures: ${seconds.toFixed(1)} s, ` +
      `${(SONG_SECONDS / seconds).toFixed(2)} s of video per second`,
  );
  fs.rmSync(dir, { recursive: true, force: true });
}

await runBench(bench);
