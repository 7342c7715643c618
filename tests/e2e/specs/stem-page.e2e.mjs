// The stem separation page in the real program: stems imported from a
// folder (and separated, where the runtime can), played with one stem muted
// and one soloed, the song analysed by the real analysis worker, a stem
// transcribed by the real basic-pitch model, a note deleted in the piano
// roll, the MIDI exported through the save dialog and read back by an
// independent parser, and handed to a stand-in FL Studio.
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { BUILD, ROOT } from "../lib/harness.mjs";
import { clicks, tones, wav } from "../lib/stem-audio.mjs";
import {
  eventually,
  screenshot,
  seenInWindow,
  signInToDashboard,
} from "./frame-helpers.mjs";
import { startDialogPortal } from "./dialog-portal.mjs";
import { installWithTestRuntime } from "../lib/test-runtime.mjs";

const require = createRequire(path.join(ROOT, "web", "package.json"));
const { parseMidi } = require("midi-file");

const MELODY = [64, 67, 69, 72, 69, 67, 64, 62];

// Vocals (a melody on the beat), Bass and Drums (clicks at 120 BPM).
function writeStems(dir) {
  const seconds = 5;
  const melody = MELODY.map((pitch, i) => ({
    pitch,
    start: i * 0.5,
    end: i * 0.5 + 0.4,
  }));
  fs.writeFileSync(path.join(dir, "Vocals.wav"), wav(tones(melody, seconds)));
  const bass = [45, 45, 41, 43].map((pitch, i) => ({
    pitch,
    start: i,
    end: i + 0.8,
  }));
  fs.writeFileSync(path.join(dir, "Bass.wav"), wav(tones(bass, seconds)));
  fs.writeFileSync(path.join(dir, "Drums.wav"), wav(clicks(120, seconds)));
  return melody;
}

// A stand-in FL Studio: records the one argument it is started with.
function standInFl(dir) {
  const program = path.join(dir, "FL64");
  const record = path.join(dir, "fl-argument.txt");
  fs.writeFileSync(program, `#!/bin/sh\nprintf '%s' "$1" > "${record}"\n`, {
    mode: 0o755,
  });
  return { program, record };
}

const noteOns = (bytes) =>
  parseMidi(bytes)
    .tracks.slice(1)
    .map((track) =>
      track.filter((e) => e.type === "noteOn").map((e) => e.noteNumber),
    );

// Presses and releases the left button over the piano roll's note of the
// given index (the canvas tells its scale).
const CLICK_NOTE = `
  const canvas = document.querySelector('[data-testid="roll-canvas"]');
  const beat = Number(canvas.dataset.beatSec), ppb = Number(canvas.dataset.pxPerBeat);
  const top = Number(canvas.dataset.topPitch);
  const [start, pitch] = arguments[0];
  const r = canvas.getBoundingClientRect();
  const x = r.left + (start / beat) * ppb + 4, y = r.top + 24 + (top - pitch) * 20 + 10;
  for (const type of ['pointerdown', 'pointerup'])
    canvas.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y, button: 0, bubbles: true, pointerId: 1 }));`;

// The audio context the stems play through (taken from the first stem
// started), and the multitrack's clock element, kept so that both can be read
// while the page is hidden.
const KEEP_STEM_AUDIO = `
  window.__e2eClock = document.querySelector('[data-testid="mt-clock"]');
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function () {
    window.__e2eStemAudio = this.context;
    return start.apply(this, arguments);
  };`;
const stemAudio = (app) =>
  app.exec(`const c = window.__e2eStemAudio;
    return c ? { state: c.state, time: c.currentTime, clock: window.__e2eClock.textContent } : null;`);

// Integer PCM (1) of 8-32 bits and floats (3) of 32 and 64 bits.
const WAV_KINDS = [
  [1, 8],
  [1, 16],
  [1, 24],
  [1, 32],
  [3, 32],
  [3, 64],
];

// A WAV file of seeded noise at full scale, its first samples the extremes.
function noiseWav(tag, bits, channels, rate, frames) {
  const size = bits / 8;
  const align = size * channels;
  const out = Buffer.alloc(44 + frames * align);
  out.write("RIFF", 0);
  out.writeUInt32LE(36 + frames * align, 4);
  out.write("WAVEfmt ", 8);
  out.writeUInt32LE(16, 16);
  out.writeUInt16LE(tag, 20);
  out.writeUInt16LE(channels, 22);
  out.writeUInt32LE(rate, 24);
  out.writeUInt32LE(rate * align, 28);
  out.writeUInt16LE(align, 32);
  out.writeUInt16LE(bits, 34);
  out.write("data", 36);
  out.writeUInt32LE(frames * align, 40);
  let seed = 12345;
  const next = () =>
    ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32) * 2 - 1;
  const first = [-1, 1, 0, -0.5, 0.999999, 1e-7];
  const full = 2 ** (bits - 1);
  const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, Math.round(v)));
  for (let i = 0; i < frames * channels; i++) {
    const x = i < first.length ? first[i] : next();
    const at = 44 + i * size;
    if (tag === 3 && bits === 32) out.writeFloatLE(x * 1.2, at);
    else if (tag === 3) out.writeDoubleLE(x * 1.2, at);
    else if (bits === 8) out.writeUInt8(clamp(x * 128 + 128, 0, 255), at);
    else if (bits === 32)
      out.writeInt32LE(clamp(x * full, -full, full - 1), at);
    else out.writeIntLE(clamp(x * full, -full, full - 1), at, size);
  }
  return out;
}

export const tests = [
  {
    name: "stems: import a folder, analyse, play muted and soloed, transcribe, edit, export, send to FL",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      const folder = path.join(t.tmp("korval-stems-"), "我的分轨");
      fs.mkdirSync(folder);
      const melody = writeStems(folder);
      const fl = standInFl(t.tmp("korval-fl-"));
      const exported = path.join(t.tmp("korval-export-"), "导出.mid");
      const portal = await startDialogPortal();
      try {
        const app = await t.launch({
          env: { ...portal.env, FL_STUDIO_PATH: fl.program },
        });
        await signInToDashboard(app);
        await app.click('[data-testid="nav-stem-separate"]');
        await app.waitFor('[data-testid="stem-page"]');

        // Import the folder; the bass becomes the input and is analysed by
        // the worker on Essentia.
        portal.choose(folder);
        await app.click('[data-testid="stem-import-folder"]');
        await app.waitFor('[data-testid="stem-summary"]', {
          text: "3 轨 · 本地导入 · 本地导入 · 我的分轨 · 已选 Vocals",
        });
        const analysis = await app
          .waitFor('[data-testid="stem-analysis"]', { timeout: 60000 })
          .catch(async (e) => {
            throw new Error(
              `${e.message}; page says: ${await app.text('[data-testid="stem-error"]')}`,
            );
          });
        assert.match(analysis, /BPM \d+/);
        assert.match(analysis, /时长 5\.0s/);
        await eventually(
          async () =>
            !(await app.exists('[data-testid="mt-loading"]')) &&
            (await app.text('[data-testid="mt-clock"]')) === "0:00 / 0:05",
          { timeout: 20000, what: "the stems to load" },
        );

        // Files come sorted by name. Drums muted and Vocals soloed: only the
        // vocals are drawn as heard.
        const rows = async () =>
          app.exec(`return [...document.querySelectorAll('[data-testid="mt-label"]')]
            .map((e) => [e.textContent.trim(), e.className.includes('text-dark-100')])`);
        await app.exec(
          `document.querySelectorAll('[data-testid="mt-mute"]')[1].click()`,
        );
        await app.exec(
          `document.querySelectorAll('[data-testid="mt-solo"]')[2].click()`,
        );
        assert.deepEqual(await rows(), [
          ["Bass", false],
          ["Drums", false],
          ["Vocals", true],
        ]);
        // Every row's waveform is drawn: the canvas has painted pixels.
        const painted =
          await app.exec(`return [...document.querySelectorAll('[data-testid="mt-row"] canvas')]
          .map((c) => { const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            let n = 0; for (let i = 3; i < d.length; i += 4) if (d[i]) n++; return n; })`);
        assert.equal(painted.length, 3);
        assert.ok(
          painted.every((n) => n > 100),
          `painted pixels per row: ${painted}`,
        );
        // Playing moves the clock with the audio's own time.
        await app.click('[data-testid="mt-play"]');
        await app.waitFor('[data-testid="mt-play"]', { text: "暂停" });
        await eventually(
          async () =>
            /^0:0[1-5] \/ 0:05$/.test(
              await app.text('[data-testid="mt-clock"]'),
            ),
          { timeout: 20000, what: "the clock to move while playing" },
        );
        await app.click('[data-testid="mt-play"]');
        await app.waitFor('[data-testid="mt-play"]', { text: "播放" });

        // Leaving the page pauses the stems: the audio's own clock stands
        // still while the page is hidden, the page's clock too, and on
        // return the button and the clock say where it stopped.
        // Played to the end first, so the next play starts from 0:00 and
        // has seconds to go when the page is left.
        await app.click('[data-testid="mt-play"]');
        await app.waitFor('[data-testid="mt-clock"]', {
          text: "0:05 / 0:05",
          timeout: 20000,
        });
        await app.waitFor('[data-testid="mt-play"]', { text: "播放" });
        await app.exec(KEEP_STEM_AUDIO);
        await app.click('[data-testid="mt-play"]');
        await eventually(
          async () => {
            const a = await stemAudio(app);
            return a?.state === "running" && a;
          },
          { what: "the stems' audio to run" },
        );
        await app.click('[data-testid="nav-dashboard"]');
        await app.waitFor('[data-testid="dashboard"]');
        const hidden = [await stemAudio(app)];
        await new Promise((r) => setTimeout(r, 1500));
        hidden.push(await stemAudio(app));
        assert.equal(hidden[1].state, "suspended", JSON.stringify(hidden));
        assert.equal(hidden[1].time, hidden[0].time, JSON.stringify(hidden));
        assert.equal(hidden[1].clock, hidden[0].clock, JSON.stringify(hidden));
        await app.click('[data-testid="nav-stem-separate"]');
        await app.waitFor('[data-testid="stem-page"]');
        await app.waitFor('[data-testid="mt-play"]', { text: "播放" });
        assert.equal(
          await app.text('[data-testid="mt-clock"]'),
          hidden[1].clock,
        );
        assert.equal((await stemAudio(app)).state, "suspended");

        // Transcribe the vocals with the real model; the MIDI of imported
        // stems is saved in the program's own output folder, and the
        // folder the user picked is left exactly as it was.
        await app.click('[data-testid="stem-generate"]');
        await app.waitFor('[data-testid="stem-toast"]', {
          text: "Vocals 已生成并保存（共 1 轨）",
          timeout: 120000,
        });
        const autoSaved = path.join(
          app.home,
          ".local/share/korval-studio/stem-sep/imported-midi",
          "我的分轨-stems.mid",
        );
        assert.ok(fs.existsSync(autoSaved), "the MIDI was saved automatically");
        await app.waitFor('[data-testid="stem-midi-path"]', {
          text: autoSaved,
        });
        assert.deepEqual(fs.readdirSync(folder).sort(), [
          "Bass.wav",
          "Drums.wav",
          "Vocals.wav",
        ]);
        const found = noteOns(fs.readFileSync(autoSaved))[0];
        assert.equal(found.length, melody.length);
        found.forEach((p, i) =>
          assert.ok(Math.abs(p - melody[i].pitch) <= 1, `note ${i}: ${p}`),
        );
        await app.waitFor('[data-testid="roll-status"]', { text: "8 个音符" });
        // At the window's default size both cards show what they hold
        // without the page being scrolled: every track row whole and within
        // reach, and the piano roll's keys and notes in the window, with
        // room for several rows of keys (more scroll inside the roll).
        await eventually(
          async () => !(await app.exists('[data-testid="stem-toast"]')),
          {
            timeout: 20000,
            what: "the toast to go",
          },
        );
        await screenshot(app, t, "stem-page-piano-roll.png");
        assert.deepEqual(
          await app.exec("return [innerWidth, innerHeight]"),
          [1280, 800],
        );
        const rowsSeen = await seenInWindow(app, '[data-testid="mt-row"]');
        assert.equal(rowsSeen.length, 3);
        assert.ok(
          rowsSeen.every((r) => r.inWindow && r.reached),
          `track rows: ${JSON.stringify(rowsSeen)}`,
        );
        const [rollSeen] = await seenInWindow(
          app,
          '[data-testid="roll-scroller"]',
        );
        assert.ok(
          rollSeen.inWindow && rollSeen.height >= 120,
          `piano roll: ${JSON.stringify(rollSeen)}`,
        );
        // A press on the keys and one on the notes, both a third of the way
        // down the roll, land on them.
        const landed = await app.exec(`
          const r = document.querySelector('[data-testid="roll-scroller"]').getBoundingClientRect();
          const at = (x) => document.elementFromPoint(r.left + x, r.top + r.height / 3);
          return [at(20) === document.querySelector('[data-testid="piano-roll"] canvas'),
                  at(r.width / 2) === document.querySelector('[data-testid="roll-canvas"]')];`);
        assert.deepEqual(landed, [true, true]);
        assert.equal(
          await app.exec(
            `const p = document.querySelector('[data-testid="stem-page"]'); return p.scrollHeight <= p.clientHeight;`,
          ),
          true,
          "the page itself does not scroll",
        );

        // Delete the first note in the piano roll.
        await app.exec(CLICK_NOTE, [melody[0].start, found[0]]);
        await app.waitFor('[data-testid="roll-delete"]', {
          text: "删除选中 (1)",
        });
        await app.click('[data-testid="roll-delete"]');
        await app.waitFor('[data-testid="roll-status"]', { text: "7 个音符" });

        // Export through the save dialog; an independent parser reads it.
        portal.choose(exported);
        await app.click('[data-testid="stem-export"]');
        await app.waitFor('[data-testid="stem-toast"]', {
          text: "MIDI 已保存（1 轨）",
        });
        assert.equal(portal.calls().at(-1).method, "SaveFile");
        assert.equal(portal.calls().at(-1).name, "我的分轨-stems.mid");
        assert.deepEqual(noteOns(fs.readFileSync(exported)), [found.slice(1)]);

        // Hand-off to FL Studio: the stand-in is started with the file.
        await app.click('[data-testid="stem-send-fl"]');
        await app.waitFor('[data-testid="stem-toast"]', {
          text: "已发送到 FL Studio",
        });
        const handed = await eventually(
          () => fs.existsSync(fl.record) && fs.readFileSync(fl.record, "utf8"),
          { what: "the stand-in FL Studio to start" },
        );
        assert.match(handed, /korval-midi\/我的分轨-stems\.mid$/);
        assert.deepEqual(noteOns(fs.readFileSync(handed)), [found.slice(1)]);
        await screenshot(app, t, "stem-page-stems.png");
      } finally {
        portal.stop();
      }
    },
  },
  {
    name: "stems: a separation when the runtime can separate, else its message",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      const portal = await startDialogPortal();
      let program;
      try {
        program = installWithTestRuntime(t);
      } catch (_) {
        // Without Debian's torch no runtime can be made: the page is
        // checked without one.
      }
      try {
        const app = await t.launch({ env: portal.env, program });
        await signInToDashboard(app);
        await app.click('[data-testid="nav-stem-separate"]');
        await app.waitFor('[data-testid="stem-page"]');
        await eventually(
          async () =>
            !(await app.text('[data-testid="stem-check"]')).includes("…"),
          { what: "the environment check", timeout: 60000 },
        );
        const env = await app
          .invoke("stem_sep_check_env")
          .catch((e) => ({ error: String(e) }));
        if (!env.demucsOk) {
          // No separation runtime here: the page says why and stays usable.
          const shown =
            (await app.text('[data-testid="stem-error"]')) ??
            (await app.text('[data-testid="stem-env-message"]'));
          assert.ok(
            shown && shown.length > 0,
            "the page names what is missing",
          );
          assert.equal(
            (await app.text('[data-testid="stem-cpu-badge"]')).trim(),
            "CPU 未就绪",
          );
          assert.equal(
            await app.exec(
              "return document.querySelector('[data-testid=\"stem-separate\"]').disabled",
            ),
            true,
          );
          return;
        }
        // A generated song separated through the page.
        const song = path.join(t.tmp("korval-song-"), "song.wav");
        const mix = clicks(120, 8);
        tones(
          MELODY.map((pitch, i) => ({
            pitch,
            start: i * 0.5,
            end: i * 0.5 + 0.4,
          })),
          8,
          mix,
        );
        fs.writeFileSync(song, wav(mix));
        portal.choose(song);
        await app.click('[data-testid="stem-pick"]');
        await app.waitFor('[data-testid="stem-name"]', { text: "song.wav" });
        await app.click('[data-testid="stem-separate"]');
        const summary = await app.waitFor('[data-testid="stem-summary"]', {
          text: " 轨 · 4轨 htdemucs",
          timeout: 600000,
        });
        assert.match(summary, /^4 轨 · 4轨 htdemucs · /);
        assert.equal(
          await app.exec(
            "return document.querySelectorAll('[data-testid=\"mt-row\"]').length",
          ),
          4,
        );
        await screenshot(app, t, "stem-page-separated.png");
      } finally {
        portal.stop();
      }
    },
  },
  {
    name: "stems: a WAV file read off the page's thread has the very samples the web view's decoder gives",
    run: async (t) => {
      const { assert } = t;
      const dir = t.tmp("korval-wav-read-");
      const files = [];
      for (const [tag, bits] of WAV_KINDS)
        for (const channels of [1, 2]) {
          const file = path.join(dir, `k${tag}-${bits}-${channels}.wav`);
          fs.writeFileSync(file, noiseWav(tag, bits, channels, 22050, 4000));
          files.push(file);
        }
      const app = await t.launch();
      // The page's own reader, run as it stands beside the web view's
      // decoder (at the file's rate, so nothing is resampled).
      const reader = fs
        .readFileSync(path.join(ROOT, "web/src/audio/wavRead.js"), "utf8")
        .replace(/^export /gm, "");
      for (const file of files) {
        const result = await app.exec(
          `${reader}
          const bytes = await (await fetch(window.__KORVAL__.localFileUrl(arguments[0]))).arrayBuffer();
          const mine = readWav(bytes.slice(0));
          if (!mine) return 'not read';
          const theirs = await new OfflineAudioContext(1, 1, mine.sampleRate).decodeAudioData(bytes);
          if (theirs.numberOfChannels !== mine.channels.length) return 'channels differ';
          let differ = 0;
          for (let c = 0; c < mine.channels.length; c++) {
            const a = theirs.getChannelData(c), b = mine.channels[c];
            if (a.length !== b.length) return 'lengths differ';
            for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) differ++;
          }
          return differ + ' samples differ';`,
          file,
        );
        assert.equal(result, "0 samples differ", path.basename(file));
      }
    },
  },
  {
    // The build's digests name the fake package site's packages (./dev makes
    // them beside the fake server): the page's 下载 GPU fetches both CUDA
    // packages, checks them whole and installs them with the runtime's pip.
    name: "stems: 下载 GPU fetches the CUDA packages from the package site and installs them",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      const program = installWithTestRuntime(t);
      const bin = t.tmp("korval-nvidia-");
      fs.writeFileSync(
        path.join(bin, "nvidia-smi"),
        "#!/bin/sh\n" +
          'if [ "$1" = "-L" ]; then echo "GPU 0: NVIDIA Test Card (UUID: GPU-0)"; ' +
          'else echo "NVIDIA-SMI 550.54  Driver Version: 550.54  CUDA Version: 12.4"; fi\n',
        { mode: 0o755 },
      );
      const app = await t.launch({
        env: { PATH: `${bin}:${process.env.PATH}` },
        program,
      });
      await signInToDashboard(app);
      await app.click('[data-testid="nav-stem-separate"]');
      await app.waitFor('[data-testid="stem-gpu-download"]', {
        timeout: 60000,
      });
      assert.equal(
        (await app.text('[data-testid="stem-gpu-badge"]')).trim(),
        "GPU 未下载",
      );
      await app.click('[data-testid="stem-gpu-download"]');
      const toast = await app.waitFor('[data-testid="stem-toast"]', {
        text: "已切换为",
        timeout: 600000,
      });
      assert.equal(
        toast.trim(),
        "已切换为 CUDA，可用 GPU 分离",
        (await app.text('[data-testid="stem-error"]')) ?? "",
      );
      await app.waitFor('[data-testid="stem-gpu-badge"]', {
        text: "已启用",
        timeout: 60000,
      });
      // The packages on disk are the site's own, whole.
      const site = path.join(BUILD, "fake-stem-site");
      const wheels = path.join(
        path.dirname(program),
        "stem-runtime",
        "wheels",
        "cuda",
      );
      for (const name of fs
        .readdirSync(site)
        .filter((n) => n.includes("+cu124"))) {
        assert.equal(
          fs.statSync(path.join(wheels, name)).size,
          fs.statSync(path.join(site, name)).size,
          name,
        );
      }
      const version = fs.readFileSync(
        path.join(
          path.dirname(program),
          "stem-runtime",
          "venv",
          "lib",
          "python3.11",
          "site-packages",
          "torch",
          "version.py",
        ),
        "utf8",
      );
      assert.match(version, /2\.6\.0\+cu124/);
    },
  },
];
