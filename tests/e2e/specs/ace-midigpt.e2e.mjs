// The generation pages of the ACE-Step service and the MIDI model in the
// real program against the fake studio server: an administrator uploads a
// song made by Debian's ffmpeg as the reference (converted, ticketed and
// sent to the fake node by the native command), generates a cover, follows
// the job and plays the finished audio; a four-track MIDI is written by the
// model, shown in the piano roll, exported through the save dialog and read
// back by an independent parser.
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { execFileSync } from "node:child_process";
import { ROOT } from "../lib/harness.mjs";
import {
  acceptLegal,
  errorSeenInWindow,
  eventually,
  recordedRequests,
  screenshot,
  signIn,
  signInToDashboard,
  unstartableFlStudio,
} from "./frame-helpers.mjs";
import { startDialogPortal } from "./dialog-portal.mjs";
import { topsSeen, watchTopBelow } from "../lib/layout-watch.mjs";

const require = createRequire(path.join(ROOT, "web", "package.json"));
const { parseMidi } = require("midi-file");

// A header the fake server recorded ([name, value] pairs).
const headerOf = (req, name) =>
  req.headers.find(([n]) => n.toLowerCase() === name)?.[1];

const ADMIN = { username: "admin", password: "tonvera-admin-1" };
const C_MINOR = new Set([0, 2, 3, 5, 7, 8, 10]);

function makeSong(dir, seconds = 20) {
  const song = path.join(dir, "生成的歌.mp3");
  execFileSync(
    "ffmpeg",
    [
      "-nostdin",
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      `sine=frequency=330:duration=${seconds}`,
      "-ac",
      "2",
      song,
    ],
    { stdio: "ignore" },
  );
  return song;
}

async function signInAsAdmin(app) {
  await signIn(app, ADMIN);
  await app.waitFor('[data-testid="dashboard"]');
  if (await app.exists('[data-testid="legal-dialog"][data-forced="true"]'))
    await acceptLegal(app);
}

async function openAcePage(app) {
  await app.click('[data-testid="nav-ace-step"]');
  await app.waitFor('[data-testid="ace-page"]');
  await app.waitFor('[data-testid="ace-ready"]', { text: "就绪" });
}

// Buttons below the fold of the page's own scroller are pressed by script.
const press = (app, id) =>
  app.exec(`document.querySelector('[data-testid="${id}"]').click()`);

// The progress events the native upload sends, as the page hears them.
const RECORD_PROGRESS = `
  window.__aceSteps = [];
  await window.__KORVAL__.listen('ace-cover-progress', (e) =>
    window.__aceSteps.push(e.payload.phase + ' ' + e.payload.percent));`;

export const tests = [
  {
    name: "ace-step: an administrator uploads a reference, generates a cover and plays it",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      const song = makeSong(t.tmp("korval-ace-song-"));
      const portal = await startDialogPortal();
      try {
        const app = await t.launch({ env: portal.env });
        await signInAsAdmin(app);
        await openAcePage(app);
        await app.waitFor('[data-testid="ace-history"]', {
          text: "还没有记录",
        });

        await app.click('[data-testid="ace-tab-cover"]');
        portal.choose(song);
        await app.click('[data-testid="ace-pick"]');
        await app.waitFor('[data-testid="ace-pick"]', { text: "生成的歌.mp3" });
        await app.waitFor('[data-testid="ace-duration"]');
        await eventually(
          () =>
            app.exec(
              `return document.querySelector('[data-testid="ace-duration"]').placeholder`,
            ),
          { what: "the reference's length" },
        ).then((p) => assert.equal(p, "原曲约 20 秒"));

        await app.exec(RECORD_PROGRESS);
        await app.click('[data-testid="ace-upload"]');
        await app.waitFor('[data-testid="ace-upload-note"]', {
          text: "原曲已传到出曲节点，可以开始翻唱",
          timeout: 60000,
        });
        await app.waitFor('[data-testid="ace-notice"]', {
          text: "原曲已上传，可以开始翻唱",
        });
        assert.deepEqual(await app.exec("return window.__aceSteps"), [
          "convert 12",
          "convert 40",
          "ticket 48",
          "upload 62",
          "done 100",
        ]);
        const [node] = await recordedRequests(t, "POST", "/ace-node/source");
        assert.ok(node, "the node received the reference");
        assert.ok(headerOf(node, "x-ace-ticket"), "with the ticket's headers");

        await app.type(
          '[data-testid="ace-caption"]',
          "改成 Reggae，保留原曲人声",
        );
        await press(app, "ace-generate");
        await app.waitFor('[data-testid="ace-job"]', { text: "正在出曲" });
        await watchTopBelow(app, {
          notice: '[data-testid="ace-notice"]',
          below: '[data-testid="ace-result"]',
        });
        await app.waitFor('[data-testid="ace-notice"]', {
          text: "成片已就绪",
          timeout: 40000,
        });
        await app.waitFor('[data-testid="ace-audio"]');
        // The result shows its length before it is played.
        await eventually(
          async () => {
            const time = (
              await app.text(
                '[data-testid="ace-result"] [data-testid="player-time"]',
              )
            )?.trim();
            return /^0:00 \/ \d+:\d\d$/.test(time) && time !== "0:00 / 0:00";
          },
          { what: "the result's length before it is played" },
        );
        // The notice goes after a few seconds and moves nothing below it.
        await eventually(
          async () => !(await app.exists('[data-testid="ace-notice"]')),
          { what: "the notice to go" },
        );
        const tops = await topsSeen(app);
        assert.ok(tops.withNotice.length > 0, JSON.stringify(tops));
        assert.deepEqual(tops.without, tops.withNotice);
        await app.waitFor('[data-testid="ace-history-item"]', {
          text: "已完成",
        });
        const [generate] = await recordedRequests(
          t,
          "POST",
          "/api/veltrane/ace/generate",
        );
        const body = JSON.parse(generate.body);
        assert.equal(body.taskType, "cover");
        assert.equal(body.coverStrength, 0.85);
        assert.equal(body.keepVocal, true);
        assert.equal(body.srcAudioName, "生成的歌.mp3");
        assert.match(body.srcAudioId, /^src-/);

        // The finished audio arrived as bytes through the page's own fetch
        // and plays.
        const played = await app.exec(`
          const a = document.querySelector('[data-testid="ace-audio"]');
          if (a.readyState < 1) await new Promise((r) => a.addEventListener('loadedmetadata', r, { once: true }));
          a.muted = true;
          await a.play();
          const end = Date.now() + 20000;
          while (a.currentTime === 0 && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
          const seen = { duration: a.duration, time: a.currentTime, src: a.src.slice(0, 5) };
          a.pause();
          return seen;`);
        assert.equal(played.src, "blob:");
        assert.ok(Math.abs(played.duration - 1) < 0.05, `${played.duration}`);
        assert.ok(played.time > 0, "the audio played");
        const [audio] = await recordedRequests(
          t,
          "POST",
          "/api/veltrane/ace/audio",
        );
        const header = (name) => headerOf(audio, name);
        assert.match(header("authorization"), /^Bearer /);
        assert.equal(header("origin"), "korval://localhost");
        await screenshot(app, t, "ace-step-page.png");
      } finally {
        portal.stop();
      }
    },
  },
  {
    name: "ace-step: unsafe tickets, bad audio replies and non-audio references leave the page usable",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      const dir = t.tmp("korval-ace-bad-");
      const song = makeSong(dir, 3);
      const notAudio = path.join(dir, "notes.mp3");
      fs.writeFileSync(notAudio, "这不是音频");
      const portal = await startDialogPortal();
      try {
        const app = await t.launch({ env: portal.env });
        await signInAsAdmin(app);
        await openAcePage(app);
        await app.click('[data-testid="ace-tab-cover"]');

        // A file ffmpeg cannot read: the Part's text with ffmpeg's reason.
        portal.choose(notAudio);
        await app.click('[data-testid="ace-pick"]');
        await app.waitFor('[data-testid="ace-pick"]', { text: "notes.mp3" });
        await app.click('[data-testid="ace-upload"]');
        await app.waitFor('[data-testid="ace-error"]', {
          text: "原曲转 wav 失败：",
          timeout: 30000,
        });

        // A ticket that names a plain-http remote node: nothing is sent there.
        await t.fakeControl("faults", {
          path: "/api/veltrane/ace/source-ticket",
          action: "answer",
          status: 200,
          body: JSON.stringify({
            code: 200,
            data: { uploadUrl: "http://node.example.com/upload", headers: {} },
          }),
        });
        portal.choose(song);
        await app.click('[data-testid="ace-pick"]');
        await app.waitFor('[data-testid="ace-pick"]', { text: "生成的歌.mp3" });
        await app.click('[data-testid="ace-upload"]');
        await app.waitFor('[data-testid="ace-error"]', {
          text: "原曲传到出曲节点失败：",
          timeout: 30000,
        });
        assert.equal(
          (await app.text('[data-testid="ace-upload-note"]')).trim(),
          "选完原曲后先点上传，再开始翻唱",
        );
        // The page stays usable: the next upload goes through.
        await app.click('[data-testid="ace-upload"]');
        await app.waitFor('[data-testid="ace-upload-note"]', {
          text: "原曲已传到出曲节点，可以开始翻唱",
          timeout: 30000,
        });

        // A finished job whose audio comes back as an HTML page is refused.
        await app.click('[data-testid="ace-tab-create"]');
        await t.fakeControl("faults", {
          path: "/api/veltrane/ace/audio",
          action: "answer",
          status: 200,
          content_type: "text/html",
          body: `<html>${"x".repeat(3000)}</html>`,
          times: 5,
        });
        await press(app, "ace-generate");
        await app.waitFor('[data-testid="ace-error"]', {
          text: "无法获取成片",
          timeout: 40000,
        });
        assert.equal(await app.exists('[data-testid="ace-audio"]'), false);
        assert.equal(
          await app.exec(
            `return document.querySelector('[data-testid="ace-generate"]').disabled`,
          ),
          false,
        );
      } finally {
        portal.stop();
      }
    },
  },
  {
    name: "midi-gpt: a four-track MIDI is generated, shown in the piano roll, exported, and a failed sending shown in view",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      const dir = t.tmp("korval-midigpt-");
      const exported = path.join(dir, "多轨.mid");
      const portal = await startDialogPortal();
      try {
        const app = await t.launch({
          env: { ...portal.env, FL_STUDIO_PATH: unstartableFlStudio(dir) },
        });
        await signInToDashboard(app);
        await app.click('[data-testid="nav-midi-gpt"]');
        await app.waitFor('[data-testid="midigpt-page"]');

        await press(app, "midigpt-health");
        await app.waitFor('[data-testid="midigpt-health-text"]', {
          text: "主站 → B 节点 MIDI-GPT 就绪",
        });

        // Four tracks: the melody is left out.
        await press(app, "midigpt-track-enabled-4");
        await app.waitFor('[data-testid="midigpt-generate"]', {
          text: "生成 MIDI（4 轨）",
        });
        await press(app, "midigpt-generate");
        await app.waitFor('[data-testid="midigpt-notice"]', {
          text: "MIDI-GPT 已生成（无鼓轨）",
          timeout: 60000,
        });
        const summary = await app.text('[data-testid="midigpt-summary"]');
        assert.match(
          summary,
          /^Bass \d+ · Chords \d+ · Pad \d+ · Arp \d+ · 点轨名切换预览/,
        );
        await app.waitFor('[data-testid="roll-status"]', { text: "个音符" });
        const generates = await recordedRequests(
          t,
          "POST",
          "/api/veltrane/midigpt/generate",
        );
        assert.equal(
          generates.length,
          4,
          "one request per track of the one window",
        );
        assert.deepEqual(
          generates.map((g) =>
            JSON.parse(g.body).request.tracks.findIndex(
              (x) => x.autoregressive,
            ),
          ),
          [0, 1, 2, 3],
        );
        await app.exec(
          `document.querySelector('[data-testid="midigpt-result"]').scrollIntoView()`,
        );
        await screenshot(app, t, "midi-gpt-page.png");

        portal.choose(exported);
        await press(app, "midigpt-export");
        await app.waitFor('[data-testid="midigpt-notice"]', {
          text: "已导出 MIDI",
        });
        assert.equal(portal.calls().at(-1).name, "midi-gpt.mid");
        const midi = parseMidi(fs.readFileSync(exported));
        const ranges = [
          [28, 52],
          [48, 72],
          [48, 76],
          [55, 84],
        ];
        const tracks = midi.tracks
          .map((tr) => tr.filter((e) => e.type === "noteOn" && e.velocity > 0))
          .filter((notes) => notes.length > 0);
        assert.equal(tracks.length, 4);
        tracks.forEach((notes, i) => {
          for (const n of notes) {
            assert.ok(
              C_MINOR.has(n.noteNumber % 12),
              `track ${i}: ${n.noteNumber} in C minor`,
            );
            assert.ok(
              n.noteNumber >= ranges[i][0] && n.noteNumber <= ranges[i][1],
              `track ${i}: ${n.noteNumber} in range`,
            );
          }
        });

        // Sent to an FL Studio that cannot start, with the result card in
        // view: the failure is read there, not above the window's edge.
        await app.exec(
          `document.querySelector('[data-testid="midigpt-result"]').scrollIntoView()`,
        );
        await app.click('[data-testid="midigpt-send-fl"]');
        assert.match(
          await errorSeenInWindow(app, assert, '[data-testid="midigpt-error"]'),
          /FL Studio/,
        );
        await screenshot(app, t, "midi-gpt-send-failed.png");
      } finally {
        portal.stop();
      }
    },
  },
];
