// The generation page against the real program and the fake studio server's
// Suno relay: songs generated from the simple form and from an uploaded
// reference, followed in the library until they complete, played, saved
// through the save dialog; a separation into stems and their MIDI in the
// piano roll; a failed task with its classified reason.
import fs from "node:fs";
import path from "node:path";
import { startDialogPortal } from "./dialog-portal.mjs";
import { eventually, screenshot, signInToDashboard } from "./frame-helpers.mjs";

const ENTRY = '[data-testid="library-entry"]';

async function openGeneratePage(app) {
  await signInToDashboard(app);
  await app.click('[data-testid="nav-ai-generate"]');
  await app.waitFor('[data-testid="ai-generate-page"]');
}

// Status of the library's first entry with this label (newest first).
async function entryStatus(app, label) {
  return app.exec(
    `const e = [...document.querySelectorAll(arguments[0])].find((x) => x.textContent.includes(arguments[1]));
     return e ? e.dataset.status : null`,
    ENTRY,
    label,
  );
}

async function waitForEntry(app, label, status, timeout = 60000) {
  await eventually(async () => (await entryStatus(app, label)) === status, {
    what: `${label} ${status}`,
    timeout,
  }).catch(async (e) => {
    const library = await app.exec(
      `return [...document.querySelectorAll(arguments[0])].map((x) => x.innerText.replace(/\\s+/g, " ")).join(" | ")`,
      ENTRY,
    );
    throw new Error(`${e.message}; the library: ${library}`);
  });
}

// Clicks through the page's own event: the player and the toast may lie
// over an element WebDriver would refuse to click.
async function press(app, selector) {
  await app.waitFor(selector);
  await app.exec(`document.querySelector(arguments[0]).click()`, selector);
}

async function setField(app, selector, value) {
  await app.exec(
    `const el = document.querySelector(arguments[0]);
     el.value = arguments[1];
     el.dispatchEvent(new Event('input'));`,
    selector,
    value,
  );
}

function wav(seconds = 1) {
  const rate = 8000;
  const n = rate * seconds;
  const b = Buffer.alloc(44 + n * 2);
  b.write("RIFF", 0);
  b.writeUInt32LE(36 + n * 2, 4);
  b.write("WAVEfmt ", 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 2, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write("data", 36);
  b.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++)
    b.writeInt16LE(
      Math.round(8000 * Math.sin((2 * Math.PI * 330 * i) / rate)),
      44 + i * 2,
    );
  return b;
}

// Clicks the track row at `index` inside the first entry with this label.
async function clickTrack(app, label, index = 0) {
  await app.exec(
    `const e = [...document.querySelectorAll(arguments[0])].find((x) => x.textContent.includes(arguments[1]));
     e.querySelectorAll('[data-testid="track-row"]')[arguments[2]].click();`,
    ENTRY,
    label,
    index,
  );
}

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
      const portal = await startDialogPortal();
      try {
        const app = await t.launch({ env: portal.env });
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

        // The library survives a restart.
        const count = await app.exec(
          `return document.querySelectorAll('${ENTRY}').length`,
        );
        await app.exec("location.reload()");
        await app.waitFor('[data-testid="ai-generate-page"]', {
          timeout: 20000,
        });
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
