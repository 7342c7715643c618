// The generation page's other tools against the real program and the fake
// Suno relay: the credit exchange (a refusal, then packs bought), a persona,
// a cover image and a recovered link from a finished song, a replaced
// section, a mashup of two uploads, and a custom voice from its phrase to
// the music form.
import fs from "node:fs";
import path from "node:path";
import { startDialogPortal } from "./dialog-portal.mjs";
import {
  clickBeside,
  eventually,
  reloadPage,
  screenshot,
} from "./frame-helpers.mjs";
import {
  clickTrack,
  ENTRY,
  openGeneratePage,
  press,
  setField,
  waitForEntry,
  wav,
} from "./ai-generate-helpers.mjs";

const value = (app, selector) =>
  app.exec(`return document.querySelector(arguments[0]).value`, selector);
const credits = async (app) =>
  Number(await app.text('[data-testid="credit-value"]'));

// Opens a tool and fills its form from the first track of the newest
// finished song.
async function toolFromSong(app, tool) {
  await press(app, `[data-tool="${tool}"]`);
  await clickTrack(app, "生成音乐", 0);
  await press(app, '[data-testid="fill-selection"]');
}

// Uploads a file through the native file dialog into a slot.
async function upload(app, portal, testid, file) {
  portal.choose(file);
  await press(app, `[data-testid="${testid}"]`);
  await app.waitFor(`[data-testid="${testid}-status"]`, {
    text: `已上传：${path.basename(file)}`,
    timeout: 30000,
  });
}

export const tests = [
  {
    name: "ai generate tools: exchange, persona, cover image, recovery, replace section, mashup, custom voice",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      await t.fakeControl("suno-steps", { steps: 1 });
      const dir = t.tmp("korval-ai-tools-");
      const files = {};
      for (const name of ["甲.wav", "乙.wav", "人声.wav", "跟唱.wav"]) {
        files[name] = path.join(dir, name);
        fs.writeFileSync(files[name], wav(2));
      }
      const portal = await startDialogPortal();
      try {
        const app = await t.launch({ env: portal.env });
        await openGeneratePage(app);
        await app.waitFor('[data-testid="credit-chip"]');

        // Exchange: 25 packs typed are sent as 20, more than the wallet
        // holds; two packs then cost exactly the 90 KOR分 it has.
        const before = await credits(app);
        await press(app, '[data-testid="open-exchange"]');
        await app.waitFor('[data-testid="exchange-dialog"]', {
          text: "钱包 KOR分",
        });
        await setField(app, '[data-testid="exchange-packs"]', "25");
        await press(app, '[data-testid="exchange-confirm"]');
        await app.waitFor('[data-testid="exchange-error"]', {
          text: "KOR分余额不足",
        });
        assert.equal(await value(app, '[data-testid="exchange-packs"]'), "20");
        await setField(app, '[data-testid="exchange-packs"]', "1");
        await press(app, '[data-testid="exchange-plus"]');
        await app.waitFor('[data-testid="exchange-gain"]', {
          text: "得 2000 Suno",
        });
        await press(app, '[data-testid="exchange-confirm"]');
        await app.waitFor('[data-testid="exchange-success"]', {
          text: "已兑换 2000 Suno 积分",
        });
        await eventually(async () => (await credits(app)) === before + 2000, {
          what: "the bought credits",
        });
        // A click beside the dialog, on its backdrop, closes it.
        await clickBeside(app, '[data-testid="exchange-dialog"]');
        await eventually(
          async () =>
            !(await app.exec(
              `return !!document.querySelector('[data-testid="exchange-dialog"]')`,
            )),
          { what: "the dialog closed by its backdrop" },
        );

        // A song to work from.
        await setField(app, '[data-testid="prompt"]', "雨后的小巷");
        await press(app, '[data-testid="submit-generate"]');
        await waitForEntry(app, "生成音乐", "已完成");

        // Persona: answered at once, filed complete without polling.
        await toolFromSong(app, "persona");
        assert.equal(
          (await value(app, '[data-testid="persona-task-id"]')).length,
          32,
        );
        await setField(app, '[data-testid="persona-name"]', "小巷歌手");
        await setField(
          app,
          '[data-testid="persona-description"]',
          "清亮的女声",
        );
        await press(app, '[data-testid="submit-persona"]');
        await app.waitFor('[data-testid="persona-result"]', {
          text: "personaId：persona-",
        });
        await waitForEntry(app, "生成人设", "已完成", 5000);

        // Cover image: a picture, downloadable but not playable.
        await toolFromSong(app, "coverImage");
        await press(app, '[data-testid="submit-source-task"]');
        await waitForEntry(app, "封面图", "已完成");
        const coverRow = await app.exec(
          `const e = [...document.querySelectorAll(arguments[0])].find((x) => x.textContent.includes("封面图"));
           const row = e.querySelector('[data-testid="track-row"]');
           return { play: !!row.querySelector('[data-testid="play-track"]'), save: !!row.querySelector('[data-testid="save-track"]') }`,
          ENTRY,
        );
        assert.deepEqual(coverRow, { play: false, save: true });

        // Recovery of the song's links.
        await toolFromSong(app, "recovery");
        await press(app, '[data-testid="submit-source-task"]');
        await waitForEntry(app, "音频恢复", "已完成");

        // Replace a section of the song (at least 10 s).
        await toolFromSong(app, "replaceSection");
        assert.equal(
          (await value(app, '[data-testid="replace-audio-id"]')).length,
          36,
        );
        for (const [placeholder, text] of [
          ["标题", "小巷 改"],
          ["风格标签", "city pop"],
          ["这一段的歌词", "雨停了"],
          ["整首歌词", "雨后的小巷\n雨停了"],
        ])
          await setField(
            app,
            `[data-testid="tool-form"] [placeholder="${placeholder}"]`,
            text,
          );
        await press(app, '[data-testid="submit-replace"]');
        await waitForEntry(app, "替换片段", "已完成");

        // Mashup of two uploaded songs.
        await press(app, '[data-tool="mashup"]');
        await upload(app, portal, "upload-mashup-A", files["甲.wav"]);
        await upload(app, portal, "upload-mashup-B", files["乙.wav"]);
        await press(app, '[data-testid="submit-mashup"]');
        await waitForEntry(app, "混音拼接", "已完成");

        // Custom voice: the phrase for the uploaded voice, the voice from
        // the recording of it, its check, and on to the music form.
        await press(app, '[data-tool="voice"]');
        await upload(app, portal, "upload-voice", files["人声.wav"]);
        await press(app, '[data-testid="submit-phrase"]');
        await waitForEntry(app, "验证句", "已完成");
        await app.waitFor('[data-testid="voice-phrase"]');
        await upload(app, portal, "upload-verify", files["跟唱.wav"]);
        await press(app, '[data-testid="submit-voice"]');
        await waitForEntry(app, "自定义音色", "已完成");
        await app.waitFor('[data-testid="voice-id"]', {
          text: "voiceId：voice-",
        });
        const voiceId = (await app.text('[data-testid="voice-id"]')).replace(
          "voiceId：",
          "",
        );
        await press(app, '[data-testid="check-voice"]');
        await app.waitFor('[data-testid="voice-available"]', {
          text: "这个音色已经可以使用",
        });
        await press(app, '[data-testid="voice-to-generate"]');
        await app.waitFor('[data-testid="tool-title"]', { text: "生成音乐" });
        assert.equal(
          await app.exec(
            `return document.querySelector('[data-testid="custom-mode"]').checked`,
          ),
          true,
        );
        assert.equal(await value(app, '[data-testid="persona-id"]'), voiceId);
        assert.equal(
          await value(app, '[data-testid="persona-model"]'),
          "voice_persona",
        );
        assert.equal(
          await app.exec(
            `return document.querySelector('[data-testid="weights"]').open`,
          ),
          true,
        );

        // Every tool's task reached the fake relay once.
        const listed = await (
          await fetch(`${t.fake}/__fake/suno-tasks`)
        ).json();
        const kinds = (listed.data ?? listed).map((x) => x.kind);
        for (const kind of ["cover", "recovery", "phrase", "voice"])
          assert.equal(kinds.filter((k) => k === kind).length, 1, kind);
        await screenshot(app, t, "ai-generate-tools.png");

        // A narrow split area puts the library under the forms; dragging its
        // edge up heightens it, and the height ratio outlives a reload.
        const narrow = `document.querySelector('[data-testid="generate-split"]').style.maxWidth = '700px'`;
        const libraryHeight = () =>
          app.exec(
            `return Math.round(document.querySelector('[data-testid="library-aside"]').getBoundingClientRect().height)`,
          );
        await app.exec(narrow);
        await eventually(
          () =>
            app.exec(
              `return document.querySelector('[data-testid="generate-split"]').classList.contains('flex-col')`,
            ),
          { what: "the stacked layout" },
        );
        const stackedBefore = await libraryHeight();
        await app.exec(
          `const r = document.querySelector('[data-testid="library-resizer"]');
           const y = r.getBoundingClientRect().top;
           r.dispatchEvent(new PointerEvent('pointerdown', { clientX: 300, clientY: y, bubbles: true }));
           window.dispatchEvent(new PointerEvent('pointermove', { clientX: 300, clientY: y - 80 }));
           window.dispatchEvent(new PointerEvent('pointerup', { clientX: 300, clientY: y - 80 }));`,
        );
        const stackedAfter = await libraryHeight();
        assert.equal(stackedAfter, stackedBefore + 80);
        const ratio = Number(
          await app.exec(
            `return localStorage.getItem('korval_studio_library_height_ratio')`,
          ),
        );
        assert.ok(ratio > 0.22 && ratio <= 0.55, String(ratio));
        await screenshot(app, t, "ai-generate-stacked.png");
        await reloadPage(app, '[data-testid="generate-split"]');
        await app.exec(narrow);
        await eventually(async () => (await libraryHeight()) === stackedAfter, {
          what: "the kept library height",
        });
      } finally {
        portal.stop();
      }
    },
  },
];
