// The lyric video page in the real program: a generated song transcribed by
// the transcription script on a stand-in faster_whisper (lines arrive while
// it runs), a line edited, generated footage imported and laid out as a
// storyboard, and the video exported through the save dialog and read back
// by ffprobe; then the same song exported without footage (the simple mux).
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { openLyricPage, writeFootage, writeSong } from "../lib/lyric-media.mjs";
import { eventually, screenshot, seenInWindow } from "./frame-helpers.mjs";
import { startDialogPortal } from "./dialog-portal.mjs";
import { expectPlaying, mediaState } from "../lib/playback.mjs";

const SONG_SECONDS = 14;

function probe(file) {
  return JSON.parse(
    execFileSync("ffprobe", [
      "-v",
      "error",
      "-show_entries",
      "format=duration:stream=codec_type,codec_name,width,height,pix_fmt,r_frame_rate",
      "-of",
      "json",
      file,
    ]).toString(),
  );
}

function checkVideo(assert, file) {
  const info = probe(file);
  const video = info.streams.find((s) => s.codec_type === "video");
  const audio = info.streams.find((s) => s.codec_type === "audio");
  assert.ok(
    video && audio,
    `video and audio streams: ${JSON.stringify(info.streams)}`,
  );
  assert.equal(video.codec_name, "h264");
  assert.equal(audio.codec_name, "aac");
  assert.equal(`${video.width}x${video.height}`, "1280x720");
  assert.equal(video.pix_fmt, "yuv420p");
  assert.equal(video.r_frame_rate, "30/1");
  const seconds = Number(info.format.duration);
  assert.ok(Math.abs(seconds - SONG_SECONDS) < 0.6, `length ${seconds} s`);
}

// The frames the video stream holds, counted by decoding it.
function frameCount(file) {
  return Number(
    execFileSync("ffprobe", [
      "-v",
      "error",
      "-count_frames",
      "-select_streams",
      "v:0",
      "-show_entries",
      "stream=nb_read_frames",
      "-of",
      "csv=p=0",
      file,
    ])
      .toString()
      .trim(),
  );
}

// Pixel statistics of one frame of a video, at a time: mean brightness.
function frameBrightness(file, at) {
  const raw = execFileSync("ffmpeg", [
    "-v",
    "error",
    "-ss",
    String(at),
    "-i",
    file,
    "-frames:v",
    "1",
    "-vf",
    "scale=64:36,format=gray",
    "-f",
    "rawvideo",
    "-",
  ]);
  return raw.reduce((s, v) => s + v, 0) / raw.length;
}

const listRows = (app) =>
  app.exec(
    `return [...document.querySelectorAll('[data-testid="lyric-list-row"]')].map((e) => e.textContent.trim())`,
  );
const count = (app, id) =>
  app.exec(`return document.querySelectorAll('[data-testid="${id}"]').length`);
const status = (app) => app.text('[data-testid="lyric-status"]');

// The song's folder must not be named like the program's own recording
// folders ("korval-lyric-…" in the temporary folder): the program removes
// those at its start once they are five seconds old, and on a loaded machine
// it took the song with them.
const songFolder = (t) => t.tmp("lyric-song-");

// Each test's song in a folder of its own, the dialog portal, and the
// program on the lyric page, the stand-in transcription giving a line every
// `lineDelay` seconds; the portal is stopped however the test ends.
async function onLyricPage(t, lineDelay, body) {
  const dir = songFolder(t);
  const song = path.join(dir, "我的歌.wav");
  writeSong(song, SONG_SECONDS);
  const portal = await startDialogPortal();
  try {
    const app = await openLyricPage({
      launch: (options) => t.launch(options),
      installDir: t.tmp("korval-install-"),
      portal,
      env: { KORVAL_WHISPER_STANDIN_DELAY: lineDelay },
    });
    await body({ app, portal, dir, song });
  } finally {
    portal.stop();
  }
}

// The page's song element, kept by the test so that it can be read while the
// page is hidden (out of the document), and the plays it starts from then on.
const KEEP_SONG = `
  const el = document.querySelector('[data-testid="lyric-page"] audio');
  window.__e2eSong = el;
  window.__e2eSongPlays = 0;
  el.addEventListener('play', () => window.__e2eSongPlays++);`;
const keptSong = (app) =>
  app.exec(`const el = window.__e2eSong;
    return { paused: el.paused, currentTime: el.currentTime, plays: window.__e2eSongPlays };`);

async function chooseAndTranscribe(app, portal, song, assert) {
  portal.choose(song);
  await app.click('[data-testid="lyric-pick-audio"]');
  await app.waitFor('[data-testid="lyric-audio-name"]', { text: "我的歌.wav" });
  await app.waitFor('[data-testid="lyric-status"]', {
    text: "音频已读入",
    timeout: 30000,
  });

  await app.click('[data-testid="lyric-transcribe"]');
  // Lines show while the transcription still runs.
  const live = await eventually(
    async () => {
      const rows = await listRows(app);
      const busy = await app.exists('[data-testid="lyric-busy"]');
      return rows.length > 0 && rows.length < 4 && busy && rows;
    },
    { timeout: 30000, what: "lines to arrive while transcribing" },
  );
  assert.match(live[0], /^0:00第一句歌词在这里$/);
  await app.waitFor('[data-testid="lyric-status"]', {
    text: "已听完 4 句",
    timeout: 30000,
  });
}

export const tests = [
  {
    name: "lyric video: transcribe live, edit a line, storyboard of footage, export with pictures",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      await onLyricPage(t, "0.6", async ({ app, portal, dir, song }) => {
        const footage = writeFootage(dir);
        const output = path.join(dir, "导出", "我的歌-歌词视频.mp4");
        fs.mkdirSync(path.dirname(output));
        await chooseAndTranscribe(app, portal, song, assert);
        assert.ok(
          (await count(app, "lyric-section")) >= 1,
          "sections are laid out",
        );
        assert.equal(await count(app, "lyric-block"), 4);

        // Edit the second line: its text and its words follow.
        await app.exec(
          `document.querySelectorAll('[data-testid="lyric-list-row"]')[1].click()`,
        );
        await app.waitFor('[data-testid="lyric-line-editor"]');
        await app.exec(`
          const area = document.querySelector('[data-testid="lyric-line-text"]');
          area.value = '风吹过 热闹的街';
          area.dispatchEvent(new Event('input', { bubbles: true }));`);
        await eventually(
          async () => (await listRows(app))[1]?.endsWith("风吹过 热闹的街"),
          {
            what: "the edited line in the list",
          },
        );
        // Backspace while typing edits text and deletes no line.
        await app.exec(`
          const area = document.querySelector('[data-testid="lyric-line-text"]');
          area.focus();
          area.dispatchEvent(new KeyboardEvent('keydown', { key: 'Backspace', bubbles: true }));`);
        assert.equal((await listRows(app)).length, 4);

        // Footage: indexed natively, measured and cut into shots in the page.
        portal.choose(...footage);
        await app.click('[data-testid="lyric-import-footage"]');
        await eventually(async () => /条素材/.test(await status(app)), {
          timeout: 60000,
          what: "the footage summary",
        });
        const shots = Number(
          (await app.text('[data-testid="lyric-shot-count"]')).replace(
            /\D/g,
            "",
          ),
        );
        assert.ok(shots >= 2, `shots in the library: ${shots}`);
        await app.click('[data-testid="lyric-auto-storyboard"]');
        await eventually(async () => (await count(app, "lyric-picture")) > 0, {
          what: "storyboard pictures",
        });
        assert.equal(
          await app.text('[data-testid="lyric-side-title"]'),
          "镜头",
        );
        assert.ok((await count(app, "lyric-shot-tile")) >= 2);
        // At the window's default size the side card shows what it holds
        // without being scrolled: the shot card whole, and beside it every
        // line of the list and the shot strip, each within reach of a press.
        await screenshot(app, t, "lyric-video-storyboard.png");
        assert.deepEqual(
          await app.exec("return [innerWidth, innerHeight]"),
          [1280, 800],
        );
        const seen = async (id, at) =>
          seenInWindow(app, `[data-testid="${id}"]`, at);
        const card = [
          ...(await seen("lyric-picture-inspector", [0.5, 0.03])),
          ...(await seen("lyric-picture-inspector", [0.5, 0.97])),
        ];
        const [list] = await seen("lyric-list");
        const rows = await seen("lyric-list-row");
        const [strip] = await seen("lyric-shot-strip");
        const side = JSON.stringify({ card, list, rows, strip });
        assert.ok(
          card.every((c) => c.inWindow && c.reached),
          `shot card: ${side}`,
        );
        assert.ok(list.left >= card[0].right, `list beside the card: ${side}`);
        assert.equal(rows.length, 4);
        assert.ok(
          rows.every((r) => r.inWindow && r.reached),
          `lyric rows: ${side}`,
        );
        assert.ok(strip.inWindow && strip.reached, `shot strip: ${side}`);

        // Export with pictures, through the save dialog.
        portal.choose(output);
        await app.click('[data-testid="lyric-export"]');
        await app.waitFor('[data-testid="lyric-status"]', {
          text: `已导出 ${path.basename(output)}`,
          timeout: 180000,
        });
        const save = portal.calls().at(-1);
        assert.equal(save.method, "SaveFile");
        assert.equal(save.name, "我的歌-歌词视频.mp4");
        checkVideo(assert, output);
        execFileSync("ffmpeg", [
          "-v",
          "error",
          "-y",
          "-ss",
          "2",
          "-i",
          output,
          "-frames:v",
          "1",
          path.join(t.screenshots, "lyric-video-export-frame.png"),
        ]);
        // The time the playhead had before the export comes back.
        await app.waitFor('[data-testid="lyric-time"]', { text: "/ 0:14.0" });
      });
    },
  },
  {
    name: "lyric video: export without footage is the simple mux of the drawn frames",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      await onLyricPage(t, "0.6", async ({ app, portal, dir, song }) => {
        const output = path.join(dir, "无画面.mp4");
        await chooseAndTranscribe(app, portal, song, assert);
        assert.equal(await count(app, "lyric-picture"), 0);
        await screenshot(app, t, "lyric-video-timeline.png");

        // A cancelled save dialog changes nothing.
        portal.cancelNext();
        await app.click('[data-testid="lyric-export"]');
        await eventually(async () => portal.calls().length >= 2, {
          what: "the save dialog",
        });
        assert.match(await status(app), /^已听完/);

        portal.choose(output);
        await app.click('[data-testid="lyric-export"]');
        await app.waitFor('[data-testid="lyric-status"]', {
          text: "已导出 无画面.mp4",
          timeout: 180000,
        });
        checkVideo(assert, output);
        // Every drawn frame is there, once: 30 a second.
        assert.equal(frameCount(output), SONG_SECONDS * 30);
        // The glow backdrop fills the frame: not black.
        assert.ok(frameBrightness(output, 1) > 3, "the backdrop is drawn");
        execFileSync("ffmpeg", [
          "-v",
          "error",
          "-y",
          "-ss",
          "4",
          "-i",
          output,
          "-frames:v",
          "1",
          path.join(t.screenshots, "lyric-video-export-glow-frame.png"),
        ]);
      });
    },
  },
  {
    name: "lyric video: the song plays, and its lines and edits stay across a visit to the dashboard",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      await onLyricPage(t, "0.6", async ({ app, portal, song }) => {
        await chooseAndTranscribe(app, portal, song, assert);
        await app.exec(
          `document.querySelectorAll('[data-testid="lyric-list-row"]')[2].click()`,
        );
        await app.waitFor('[data-testid="lyric-line-editor"]');
        await app.exec(`
          const area = document.querySelector('[data-testid="lyric-line-text"]');
          area.value = '改过的第三句';
          area.dispatchEvent(new Event('input', { bubbles: true }));`);
        const edited = await eventually(
          async () => {
            const rows = await listRows(app);
            return rows[2]?.endsWith("改过的第三句") && rows;
          },
          { what: "the edited line in the list" },
        );

        // The song plays from its local file: stopped first if the
        // transcription's play-along still runs, then started by a click.
        const audio = '[data-testid="lyric-page"] audio';
        if ((await app.text('[data-testid="lyric-play"]')).trim() === "暂停")
          await app.click('[data-testid="lyric-play"]');
        await eventually(async () => (await mediaState(app, audio)).paused, {
          what: "the song to pause",
        });
        // From the first line (its click seeks there), so the song still
        // plays when the page is left.
        await app.exec(
          `document.querySelectorAll('[data-testid="lyric-list-row"]')[0].click()`,
        );
        await eventually(
          async () => (await mediaState(app, audio)).currentTime < 1,
          { what: "the song to go back to its start" },
        );
        await app.click('[data-testid="lyric-play"]');
        await expectPlaying(app, assert, {
          selector: audio,
          seconds: SONG_SECONDS,
        });
        await screenshot(app, t, "lyric-video-playing.png");

        // To the dashboard and back: the page is the same, song, lines and
        // edit included, and it stopped playing while away.
        await app.click('[data-testid="nav-dashboard"]');
        await app.waitFor('[data-testid="dashboard"]');
        assert.equal(await app.exists(audio), false);
        await app.click('[data-testid="nav-lyric-video"]');
        await app.waitFor('[data-testid="lyric-page"]');
        assert.equal(
          (await app.text('[data-testid="lyric-audio-name"]')).trim(),
          "我的歌.wav",
        );
        assert.deepEqual(await listRows(app), edited);
        const back = await mediaState(app, audio);
        assert.ok(
          back.paused && back.currentTime < SONG_SECONDS - 1,
          `the song stopped where the page was left: ${JSON.stringify(back)}`,
        );
        assert.equal(await count(app, "lyric-block"), 4);
        await screenshot(app, t, "lyric-video-after-dashboard.png");
      });
    },
  },
  {
    name: "lyric video: a transcription's play-along stays silent while the page is hidden, and is paused where it was left on return",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      // Lines come slowly: the page is left while most are still to come.
      await onLyricPage(t, "2", async ({ app, portal, song }) => {
        portal.choose(song);
        await app.click('[data-testid="lyric-pick-audio"]');
        await app.waitFor('[data-testid="lyric-status"]', {
          text: "音频已读入",
          timeout: 30000,
        });
        await app.click('[data-testid="lyric-transcribe"]');
        await eventually(async () => (await listRows(app)).length > 0, {
          timeout: 30000,
          what: "the first line",
        });
        // The song plays along as far as the lines go.
        const audio = '[data-testid="lyric-page"] audio';
        await eventually(
          async () => {
            const s = await mediaState(app, audio);
            return !s.paused && s.currentTime > 0.3;
          },
          { timeout: 20000, what: "the play-along to play" },
        );
        await app.exec(KEEP_SONG);
        await app.exec(
          `window.__e2eTranscribe = document.querySelector('[data-testid="lyric-transcribe"]')`,
        );

        await app.click('[data-testid="nav-dashboard"]');
        await app.waitFor('[data-testid="dashboard"]');
        const left = await keptSong(app);
        assert.ok(
          left.paused,
          `paused when the page was left: ${JSON.stringify(left)}`,
        );
        // The later lines and the end of the transcription arrive while the
        // page is hidden; the song stays where it was.
        const seen = [];
        await eventually(
          async () => {
            seen.push(await keptSong(app));
            return (
              (await app.exec(
                "return window.__e2eTranscribe.textContent.trim()",
              )) === "生成歌词"
            );
          },
          { timeout: 60000, what: "the transcription to end while hidden" },
        );
        await new Promise((r) => setTimeout(r, 1000));
        seen.push(await keptSong(app));
        for (const s of seen)
          assert.deepEqual(s, left, `the hidden song: ${JSON.stringify(seen)}`);

        // Back: the page says it is paused, at the time it was left.
        await app.click('[data-testid="nav-lyric-video"]');
        await app.waitFor('[data-testid="lyric-page"]');
        await app.waitFor('[data-testid="lyric-status"]', {
          text: "已听完 4 句",
        });
        assert.equal(
          (await app.text('[data-testid="lyric-play"]')).trim(),
          "播放",
        );
        const back = await mediaState(app, audio);
        assert.ok(back.paused, JSON.stringify(back));
        assert.equal(back.currentTime, left.currentTime);
      });
    },
  },
];
