// The generation page against the real program and the fake studio server's
// Suno relay: songs generated from the simple form and from an uploaded
// reference, followed in the library until they complete, played, saved
// through the save dialog; a separation into stems and their MIDI in the
// piano roll, exported through the save dialog and handed to FL Studio; a
// failed task with its classified reason.
import fs from "node:fs";
import path from "node:path";
import { startDialogPortal } from "./dialog-portal.mjs";
import { eventually, reloadPage, screenshot } from "./frame-helpers.mjs";
import {
  clickTrack,
  ENTRY,
  noteOns,
  openGeneratePage,
  press,
  setField,
  waitForEntry,
  wav,
} from "./ai-generate-helpers.mjs";

export const tests = [
  {
    name: "ai generate: simple form, reference upload, play, save, stems and MIDI, a failed task",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      await t.fakeControl("suno-steps", { steps: 2 });
      const dir = t.tmp("korval-ai-");
      const reference = path.join(dir, "哼唱.wav");
      fs.writeFileSync(reference, wav(2));
      const saved = path.join(dir, "保存", "夜色.wav");
      fs.mkdirSync(path.dirname(saved));
      // A stand-in FL Studio records the file it is started with.
      const flProgram = path.join(dir, "FL64");
      const flRecord = path.join(dir, "fl-argument.txt");
      fs.writeFileSync(
        flProgram,
        `#!/bin/sh\nprintf '%s' "$1" > "${flRecord}"\n`,
        {
          mode: 0o755,
        },
      );
      const portal = await startDialogPortal();
      try {
        const app = await t.launch({
          env: { ...portal.env, FL_STUDIO_PATH: flProgram },
        });
        await openGeneratePage(app);
        await app.waitFor('[data-testid="credit-chip"]');
        const before = Number(await app.text('[data-testid="credit-value"]'));

        // The simple form.
        await setField(app, '[data-testid="prompt"]', "夜色里的城市流行");
        await press(app, '[data-testid="submit-generate"]');
        await waitForEntry(app, "生成音乐", "已完成");
        const titles = await app.exec(
          `return [...document.querySelectorAll('${ENTRY}')][0].querySelectorAll('[data-testid="track-row"]').length`,
        );
        assert.equal(titles, 2);
        await eventually(
          async () =>
            Number(await app.text('[data-testid="credit-value"]')) ===
            before - 10,
          { what: "the charged credits" },
        );

        // Play the first song.
        await app.exec(
          `document.querySelector('${ENTRY} [data-testid="play-track"]').click()`,
        );
        await eventually(
          () =>
            app.exec(
              `const a = document.querySelector('[data-testid="dock-audio"]'); return a && !a.paused && a.currentTime > 0`,
            ),
          { what: "the song playing", timeout: 15000 },
        );

        // Save it through the save dialog and the download command.
        portal.choose(saved);
        await press(app, '[data-testid="dock-save"]');
        await app.waitFor('[data-testid="page-toast"]', {
          text: "保存成功",
          timeout: 30000,
        });
        const bytes = fs.readFileSync(saved);
        assert.equal(bytes.subarray(0, 4).toString(), "RIFF");
        assert.ok(bytes.length > 32768);
        assert.equal(portal.calls().at(-1).title, "选择保存位置");

        // A reference uploaded to the Suno upload host, then generated from.
        await setField(app, '[data-testid="prompt"]', "");
        portal.choose(reference);
        await press(app, '[data-testid="upload-audio-ref"]');
        await app.waitFor('[data-testid="audio-ref-status"]', {
          text: "已上传：哼唱.wav",
        });
        const refs = await app.exec(
          `return document.querySelector('[data-testid="audio-refs"]').value`,
        );
        assert.match(refs, /\/suno-dl\/uploads\/\d+$/);
        await press(app, '[data-testid="submit-generate"]');
        await eventually(
          () =>
            app.exec(
              `return document.querySelectorAll('${ENTRY}[data-status="已完成"]').length === 2`,
            ),
          { what: "the second song", timeout: 60000 },
        );

        // A failed task shows its classified reason.
        await setField(app, '[data-testid="prompt"]', "please fail this one");
        await press(app, '[data-testid="submit-generate"]');
        await waitForEntry(app, "生成音乐", "失败");
        assert.match(
          await app.text(
            `${ENTRY}[data-status="失败"] [data-testid="entry-failure"]`,
          ),
          /内容包含敏感词/,
        );

        // Split the finished song into stems, then export their MIDI.
        await press(app, '[data-tool="separateVocals"]');
        await app.exec(
          `const rows = [...document.querySelectorAll('${ENTRY}[data-status="已完成"]')];
           rows[0].querySelector('[data-testid="track-row"]').click();`,
        );
        await eventually(
          () =>
            app.exec(
              `return document.querySelector('[data-testid="export-audio-id"]').value.length === 36`,
            ),
          { what: "the filled track id" },
        );
        await app.exec(
          `document.querySelector('input[value="split_stem"]').click()`,
        );
        await press(app, '[data-testid="submit-export"]');
        await waitForEntry(app, "多轨分离", "已完成");
        await press(app, '[data-tool="midi"]');
        await clickTrack(app, "多轨分离", 0);
        await eventually(
          () =>
            app.exec(
              `return document.querySelector('[data-testid="export-task-id"]').value.length === 32`,
            ),
          { what: "the filled stem task" },
        );
        await press(app, '[data-testid="submit-export"]');
        await waitForEntry(app, "MIDI 导出", "已完成");
        await clickTrack(app, "MIDI 导出", 0);
        await app.waitFor('[data-testid="dock-midi"]', {
          text: "2 件乐器 · 24 音符",
        });
        await app.waitFor('[data-testid="roll-canvas"]');
        await screenshot(app, t, "ai-generate-library.png");

        // One instrument exported through the save dialog: a MIDI file of
        // its notes alone, named after the track and the instrument.
        const bassFile = path.join(dir, "保存", "bass.mid");
        portal.choose(bassFile);
        await app.exec(
          `document.querySelectorAll('[data-testid="dock-export-instrument"]')[1].click()`,
        );
        await app.waitFor('[data-testid="page-toast"]', {
          text: "MIDI 已保存",
        });
        assert.match(portal.calls().at(-1).name, /-Bass\.mid$/);
        const bassNotes = noteOns(fs.readFileSync(bassFile));
        assert.equal(bassNotes.length, 1);
        assert.ok(bassNotes[0] > 0);

        // The whole score handed to FL Studio.
        await press(app, '[data-testid="dock-send-fl"]');
        await app.waitFor('[data-testid="page-toast"]', {
          text: "已发送到 FL",
        });
        const handed = await eventually(
          () => fs.existsSync(flRecord) && fs.readFileSync(flRecord, "utf8"),
          { what: "the stand-in FL Studio to start" },
        );
        assert.match(handed, /\.mid$/);
        const handedNotes = noteOns(fs.readFileSync(handed));
        assert.equal(handedNotes.length, 2);
        assert.equal(
          handedNotes.reduce((a, b) => a + b, 0),
          24,
        );

        // The library survives a restart.
        const count = await app.exec(
          `return document.querySelectorAll('${ENTRY}').length`,
        );
        await reloadPage(app, '[data-testid="ai-generate-page"]');
        await eventually(
          async () =>
            (await app.exec(
              `return document.querySelectorAll('${ENTRY}').length`,
            )) === count,
          { what: "the kept library" },
        );
      } finally {
        portal.stop();
      }
    },
  },
];
