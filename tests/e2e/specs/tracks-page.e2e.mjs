// The tracks page against the real program: a folder read through the
// program's folder dialog, the waveform of a source file, clips cut by the
// real ffmpeg, one clip played, the list exported and the page cleared.
import fs from "node:fs";
import path from "node:path";
import {
  expectPlaying,
  mediaState,
  watchMediaElements,
} from "../lib/playback.mjs";
import { startDialogPortal } from "./dialog-portal.mjs";
import { eventually, signInToDashboard } from "./frame-helpers.mjs";
import {
  audioSeconds,
  grabScreen,
  makeAudioFolder,
  makeZip,
} from "./tracks-fixtures.mjs";

const NAMES = [
  "Artist A - First Song.mp3",
  "B_-_Second (Club Mix) 128bpm.wav",
  "Third.flac",
];

async function rowStates(app) {
  return app.exec(
    `return [...document.querySelectorAll('[data-testid="track-row"]')].map((r) => r.dataset.clip)`,
  );
}

async function setNumber(app, selector, value) {
  await app.exec(
    `const el = document.querySelector(arguments[0]);
     el.value = arguments[1];
     el.dispatchEvent(new Event('input'));`,
    selector,
    String(value),
  );
}

export const tests = [
  {
    name: "tracks: read a folder, cut clips, play one, export and clear",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      const folder = makeAudioFolder(path.join(t.tmp(), "曲目 set"), NAMES);
      const previews = path.join(folder, "_previews");
      const portal = await startDialogPortal();
      try {
        const app = await t.launch({ env: portal.env });
        await signInToDashboard(app);
        await app.click('[data-testid="nav-tracks"]');
        await app.waitFor('[data-testid="tracks-empty"]', {
          text: "点击上方按钮从压缩包或文件夹解析曲目",
        });

        // A cancelled dialog is a failed read.
        portal.cancelNext();
        await app.click('[data-testid="tracks-parse-folder"]');
        await app.waitFor('[data-testid="tracks-parse-error"]', {
          text: "解析失败：未选择文件夹",
        });

        // An archive gives a list without sources: nothing to cut.
        const zip = makeZip(path.join(t.tmp(), "set.zip"), [
          "set/DJ X - Intro (Extended Mix).mp3",
          "__MACOSX/set/._a.mp3",
          "set/cover.jpg",
          "set/Y - Two.flac",
        ]);
        portal.choose(zip);
        await app.click('[data-testid="tracks-parse-archive"]');
        await app.waitFor('[data-testid="track-count"]', { text: "共 2 首" });
        await app.waitFor('[data-testid="tracks-archive-note"]');
        assert.equal(
          await app.exec(
            `return document.querySelector('[data-testid="tracks-cut"]').disabled`,
          ),
          true,
        );
        assert.equal(
          await app.exists('[data-testid="tracks-parse-error"]'),
          false,
        );

        portal.choose(folder);
        await app.click('[data-testid="tracks-parse-folder"]');
        await app.waitFor('[data-testid="track-count"]', { text: "共 3 首" });
        assert.deepEqual(
          portal.calls().map((c) => [c.title, c.directory]),
          [
            ["选择包含音频文件的文件夹", true],
            ["选择压缩包或文本文件", false],
            ["选择包含音频文件的文件夹", true],
          ],
        );
        assert.equal(
          await app.exists('[data-testid="tracks-archive-note"]'),
          false,
        );
        const titles = await app.exec(
          `return [...document.querySelectorAll('[data-testid="track-title"]')].map((i) => i.value)`,
        );
        assert.deepEqual(titles, ["First Song", "Second  128bpm", "Third"]);
        assert.equal(
          await app.text('[data-testid="tracks-outdir"]'),
          `${folder}/_previews`.trim(),
        );

        // The waveform of the first source, read through the local-file scheme.
        await app.waitFor(
          '[data-testid="waveform-picker"][data-ready="true"]',
          { timeout: 20000 },
        );
        assert.equal(
          (await app.text('[data-testid="waveform-label"]')).trim(),
          "参考：Artist A - First Song",
        );
        const firstDuration = await app.text(
          '[data-testid="track-row"] [data-testid="track-duration"]',
        );
        assert.equal(firstDuration.trim(), "0:12");

        // Edit a title inline; the export carries the edit.
        await app.type(
          '[data-testid="track-row"]:nth-child(3) [data-testid="track-title"]',
          "Third Edit",
        );

        // The user keeps a full song in the clip folder under the name the
        // third clip would take: it is neither replaced nor, later, deleted.
        makeAudioFolder(previews, ["Third.mp3"], 20);
        const usersSong = fs.readFileSync(path.join(previews, "Third.mp3"));

        // Cut 4 s clips from second 2 with the real ffmpeg.
        await setNumber(app, '[data-testid="tracks-start"]', 2);
        await setNumber(app, '[data-testid="tracks-duration"]', 4);
        await app.click('[data-testid="tracks-cut"]');
        await eventually(
          async () => (await rowStates(app)).every((s) => s === "ok"),
          { what: "every row to turn green", timeout: 60000 },
        );
        const message = await app.waitFor(
          '[data-testid="tracks-message"][data-good="true"]',
        );
        assert.equal(message.trim(), `已全部剪辑到本地：${previews}`);
        // The picker holds the clip at its shortest; durations below 5 s go as 5.
        assert.deepEqual(fs.readdirSync(previews).sort(), [
          "Artist A - First Song.mp3",
          "B_-_Second (Club Mix) 128bpm.mp3",
          "Third (2).mp3",
          "Third.mp3",
        ]);
        assert.ok(
          fs.readFileSync(path.join(previews, "Third.mp3")).equals(usersSong),
        );
        const clips = [
          "Artist A - First Song.mp3",
          "B_-_Second (Club Mix) 128bpm.mp3",
          "Third (2).mp3",
        ];
        for (const clip of clips) {
          const seconds = audioSeconds(path.join(previews, clip));
          assert.ok(
            seconds > 4.5 && seconds < 5.5,
            `${clip} lasts ${seconds} s`,
          );
        }
        grabScreen(t, "tracks-clips.png");

        // Play the second clip: the clip's sound really plays (it loads with
        // the clip's length and its time runs on); then stop it.
        await watchMediaElements(app);
        await app.click(
          '[data-testid="track-row"]:nth-child(2) [data-testid="clip-play"]',
        );
        await expectPlaying(app, assert, {
          seconds: audioSeconds(
            path.join(previews, "B_-_Second (Club Mix) 128bpm.mp3"),
          ),
        });
        await app.waitFor(
          '[data-testid="track-row"]:nth-child(2) [data-testid="clip-play"][title="停止"]',
        );
        grabScreen(t, "tracks-clip-playing.png");
        await app.click(
          '[data-testid="track-row"]:nth-child(2) [data-testid="clip-play"]',
        );
        await app.waitFor(
          '[data-testid="track-row"]:nth-child(2) [data-testid="clip-play"][title="播放"]',
        );
        assert.equal((await mediaState(app)).paused, true);

        // Export: the page hands tracklist.json to the web view as a download,
        // which the shell saves where the user says in a save dialog.
        const chosen = path.join(t.tmp(), "tracklist.json");
        portal.choose(chosen);
        await app.click('[data-testid="tracks-export"]');
        const exported = await eventually(
          () =>
            fs.existsSync(chosen) && fs.statSync(chosen).size > 0
              ? chosen
              : null,
          {
            what: "the exported tracklist.json",
          },
        );
        assert.equal(portal.calls().at(-1).method, "SaveFile");
        assert.equal(portal.calls().at(-1).name, "tracklist.json");
        assert.equal(
          fs.existsSync(path.join(app.home, "tracklist.json")),
          false,
        );
        const list = JSON.parse(fs.readFileSync(exported, "utf8"));
        assert.deepEqual(Object.keys(list[0]), [
          "artist",
          "title",
          "version",
          "bpm",
          "genre",
          "duration",
        ]);
        assert.deepEqual(
          list.map((x) => x.title),
          ["First Song", "Second  128bpm", "Third Edit"],
        );
        assert.equal(list[1].version, "Club Mix");
        assert.equal(list[1].bpm, "128");

        // Clear: the clips go; the folder, the sources and the user's song stay.
        fs.writeFileSync(path.join(previews, "cover.jpg"), "not a clip");
        // The question is the page's own dialog, in Chinese; Escape keeps
        // everything, "确定" clears.
        await app.click('[data-testid="tracks-clear"]');
        assert.equal(
          await app.waitFor('[data-testid="page-dialog-message"]'),
          `将清空页面，并删除输出目录中的剪辑文件：\n${previews}\n\n此操作不可恢复，是否继续？`,
        );
        assert.equal(
          (await app.text('[data-testid="page-dialog-title"]')).trim(),
          "请确认",
        );
        await app.client.elementSendKeys(
          await app.find('[data-testid="page-dialog-ok"]'),
          "\uE00C",
        );
        await eventually(
          async () => !(await app.exists('[data-testid="page-dialog"]')),
          { what: "Escape to close the dialog" },
        );
        assert.equal(await app.exists('[data-testid="tracks-empty"]'), false);
        await app.click('[data-testid="tracks-clear"]');
        await app.click('[data-testid="page-dialog-ok"]');
        await app.waitFor('[data-testid="tracks-empty"]');
        assert.equal(
          (await app.text('[data-testid="tracks-message"]')).trim(),
          "已清空页面，并删除 3 个剪辑文件",
        );
        assert.deepEqual(fs.readdirSync(previews).sort(), [
          "Third.mp3",
          "cover.jpg",
        ]);
        assert.ok(
          fs.readFileSync(path.join(previews, "Third.mp3")).equals(usersSong),
        );
        assert.equal(
          fs.readdirSync(folder).filter((n) => n !== "_previews").length,
          3,
        );
        assert.equal(await app.close(), 0);
      } finally {
        portal.stop();
      }
    },
  },
];
