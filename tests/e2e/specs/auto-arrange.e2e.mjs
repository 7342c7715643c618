// The auto-arrange page in the real program: a generated sample library is
// scanned, a generated reference song analysed by the real worker, a drum
// arrangement built from the library and rendered in the page, played, and
// saved as a master and four bus files that ffprobe reads; then the cover
// through the local separator when the test runtime can separate.
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { writeLibrary, writeReference } from "../lib/sample-library.mjs";
import {
  errorSeenInWindow,
  eventually,
  screenshot,
  unstartableFlStudio,
} from "./frame-helpers.mjs";
import {
  openPage,
  scanAndAnalyse,
  waitOrPageError,
} from "./auto-arrange-helpers.mjs";
import { startDialogPortal } from "./dialog-portal.mjs";
import { installWithTestRuntime } from "../lib/test-runtime.mjs";

function probe(file) {
  const out = execFileSync("ffprobe", [
    "-v",
    "error",
    "-show_entries",
    "stream=codec_name,channels,sample_rate:format=duration",
    "-of",
    "json",
    file,
  ]);
  const j = JSON.parse(out.toString());
  return { ...j.streams[0], duration: Number(j.format.duration) };
}

export const tests = [
  {
    name: "auto-arrange: scan a library, analyse, build drums, play and save the mix; a failed sending to FL is shown in view",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      const root = path.join(t.tmp("korval-lib-"), "音色库");
      const count = writeLibrary(root);
      const reference = path.join(t.tmp("korval-ref-"), "参考曲.wav");
      writeReference(reference);
      const outDir = path.join(t.tmp("korval-mix-"), "a.b");
      fs.mkdirSync(outDir);
      const flStudio = unstartableFlStudio(t.tmp("korval-fl-"));
      const portal = await startDialogPortal();
      try {
        const app = await t.launch({
          env: { ...portal.env, FL_STUDIO_PATH: flStudio },
        });
        await openPage(app);
        // Before any choice the page shows the root this side defaults to
        // (once the settings have answered).
        await app.waitFor('[data-testid="aa-library-summary"]', {
          text: "音色库",
        });
        assert.equal(
          await app.text('[data-testid="aa-library-summary"]'),
          `尚未扫描（只索引舞曲包） · ${path.join(app.home, "音色库")}`,
        );
        await scanAndAnalyse(app, portal, root, reference);
        assert.equal(
          await app
            .text('[data-testid="aa-library-summary"]')
            .then((s) => s.split(" 条")[0]),
          String(count),
        );
        await screenshot(app, t, "auto-arrange-analysed.png");

        await app.exec(`const i = document.querySelector('[data-testid="aa-bars"]');
          i.value = '8'; i.dispatchEvent(new Event('input'));`);
        await app.click('[data-testid="aa-build"]');
        await waitOrPageError(app, '[data-testid="aa-mix"]', 240000);
        assert.match(
          await app.text('[data-testid="aa-mix-line"]'),
          /BPM · .* · 旋律\/贝斯来自参考曲扒谱/,
        );
        await screenshot(app, t, "auto-arrange-built.png");

        // The master's player reads the rendered WAV and plays it from its
        // own button. A player that does not load is named with its media
        // state and what the page showed, so a failure tells a dead player
        // from a flow that never ended.
        let player;
        const masterSeconds = await eventually(
          async () => {
            player =
              await app.exec(`const a = document.querySelector('[data-testid="aa-master-player"]');
              return { readyState: a.readyState, networkState: a.networkState, error: a.error?.code ?? null,
                duration: a.duration, src: a.src.slice(0, 16),
                players: document.querySelectorAll('[data-testid="aa-mix"] audio').length,
                building: document.querySelector('[data-testid="aa-build"]').textContent.trim(),
                progress: document.querySelector('[data-testid="aa-progress"]')?.textContent.trim() ?? '' }`);
            return player.readyState >= 1 && player.duration > 0
              ? player.duration
              : false;
          },
          { what: "the master player to load", timeout: 15000 },
        ).catch((e) => {
          throw new Error(`${e.message}; ${JSON.stringify(player)}`);
        });
        assert.ok(masterSeconds > 8, `master player ${masterSeconds} s`);
        await app.click('[data-testid="player-toggle"]');
        await eventually(
          async () =>
            (await app.exec(
              `return document.querySelector('[data-testid="aa-master-player"]').currentTime`,
            )) > 0.5,
          { what: "the master to play", timeout: 15000 },
        );
        assert.match(
          await app.text('[data-testid="player-time"]'),
          /^0:0\d \/ 0:\d\d$/,
        );
        await app.click('[data-testid="player-toggle"]');
        await app.waitFor('[data-testid="player-toggle"]', {
          text: "播放",
        });

        portal.choose(path.join(outDir, "mix"));
        await app.click('[data-testid="aa-save-mix"]');
        await app.waitFor('[data-testid="aa-toast"]', {
          text: "已保存 master 与分轨",
        });
        const names = [
          "mix.wav",
          "mix-drums.wav",
          "mix-bass.wav",
          "mix-melody.wav",
          "mix-fx.wav",
        ];
        assert.deepEqual(fs.readdirSync(outDir).sort(), [...names].sort());
        const durations = names.map((n) => {
          const p = probe(path.join(outDir, n));
          assert.equal(p.codec_name, "pcm_s16le");
          assert.equal(p.channels, 2);
          assert.equal(p.sample_rate, "44100");
          return p.duration;
        });
        // Eight bars at the reference's tempo, plus the tail.
        assert.ok(durations[0] > 8, `master ${durations[0]} s`);
        for (const d of durations)
          assert.ok(Math.abs(d - durations[0]) < 0.001);
        await screenshot(app, t, "auto-arrange-saved.png");

        // MIDI only, then the reference put in the bass slot as a stem.
        await app.click('[data-testid="aa-midi-only"]');
        await app.waitFor('[data-testid="aa-toast"]', {
          text: "已按参考曲扒出旋律 / 贝斯 MIDI",
          timeout: 120000,
        });
        assert.match(
          await app.text('[data-testid="aa-arrange-midi"]'),
          /Bass \d+ · Chords \d+/,
        );
        await screenshot(app, t, "auto-arrange-midi-only.png");

        // Sent to an FL Studio that cannot start, with the MIDI card at the
        // page's foot in view: the failure is read there.
        await app.exec(
          `document.querySelector('[data-testid="aa-arrange-midi"]').scrollIntoView()`,
        );
        await app.exec(
          `[...document.querySelectorAll('[data-testid="aa-arrange-midi"] button')]
            .find((b) => b.textContent.trim() === '发送到 FL').click()`,
        );
        assert.match(
          await errorSeenInWindow(app, assert, '[data-testid="aa-error"]'),
          /FL Studio/,
        );
        await screenshot(app, t, "auto-arrange-send-failed.png");
        portal.choose(reference);
        await app.click('[data-testid="aa-slot-bass"] button');
        await app.waitFor('[data-testid="aa-slot-bass"]', {
          text: path.basename(reference),
        });
        await app.click('[data-testid="aa-transcribe"]');
        await waitOrPageError(app, '[data-testid="aa-stem-midi"]', 120000);
        await screenshot(app, t, "auto-arrange-stem-midi.png");
      } finally {
        portal.stop();
      }
    },
  },
  {
    name: "auto-arrange: the cover separates the reference and lays its vocal over new drums",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      const root = path.join(t.tmp("korval-lib-"), "lib");
      writeLibrary(root);
      const reference = path.join(t.tmp("korval-ref-"), "cover.wav");
      writeReference(reference);
      let program;
      try {
        program = installWithTestRuntime(t);
      } catch (_) {
        // Without Debian's torch the page is checked without a runtime.
      }
      const portal = await startDialogPortal();
      try {
        const app = await t.launch({ env: portal.env, program });
        await openPage(app);
        await scanAndAnalyse(app, portal, root, reference);
        await app.click('[data-testid="aa-cover"]');
        const env = await app
          .invoke("stem_sep_check_env")
          .catch((e) => ({ error: String(e) }));
        if (!env.demucsOk) {
          await app.waitFor('[data-testid="aa-error"]', { timeout: 30000 });
          assert.ok((await app.text('[data-testid="aa-error"]')).length > 0);
          return;
        }
        await waitOrPageError(app, '[data-testid="aa-mix"]', 300000);
        assert.match(
          await app.text('[data-testid="aa-mix-line"]'),
          /Korval 翻唱（原唱 \+ 新鼓组\/贝斯\/和弦） · vocal 已叠/,
        );
        await screenshot(app, t, "auto-arrange-cover.png");
      } finally {
        portal.stop();
      }
    },
  },
];
