// The genre arranger page in the real program against the fake studio
// server: FL projects taken out of a ZIP archive made by Info-ZIP, uploaded
// through the relay, trained, an arrangement generated and played as
// synthesized audio, shown in the piano roll, exported through the save
// dialog and read back by an independent MIDI parser.
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { ROOT } from "../lib/harness.mjs";
import {
  acceptLegal,
  eventually,
  recordedRequests,
  screenshot,
  signIn,
} from "./frame-helpers.mjs";
import { startDialogPortal } from "./dialog-portal.mjs";
import { topsSeen, watchTopBelow } from "../lib/layout-watch.mjs";

const require = createRequire(path.join(ROOT, "web", "package.json"));
const { parseMidi } = require("midi-file");

const ADMIN = { username: "admin", password: "tonvera-admin-1" };

// Two FL Studio projects and a sample, zipped (deflated) by Info-ZIP.
function projectZip(dir) {
  const work = path.join(dir, "工程文件");
  fs.mkdirSync(path.join(work, "晚风"), { recursive: true });
  const project = (tag) =>
    Buffer.concat([Buffer.from("FLhd"), Buffer.alloc(200, tag)]);
  fs.writeFileSync(path.join(work, "晚风", "晚风.flp"), project("a"));
  fs.writeFileSync(path.join(work, "夜行.flp"), project("b"));
  fs.writeFileSync(path.join(work, "kick.wav"), Buffer.alloc(4000, 1));
  const zip = path.join(dir, "岚川工程.zip");
  execFileSync("zip", ["-r", "-q", zip, "."], { cwd: work });
  return zip;
}

export const tests = [
  {
    name: "genre arranger: upload projects from a zip, train, generate, preview, export the MIDI",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      const dir = t.tmp("korval-genre-");
      const zip = projectZip(dir);
      const exported = path.join(dir, "岚川编曲.mid");
      await t.fakeControl("arranger", { train_step: 50, generate_step: 50 });
      const portal = await startDialogPortal();
      try {
        const app = await t.launch({ env: portal.env });
        await signIn(app, ADMIN);
        await app.waitFor('[data-testid="dashboard"]');
        if (
          await app.exists('[data-testid="legal-dialog"][data-forced="true"]')
        )
          await acceptLegal(app);
        await app.click('[data-testid="nav-genre-midi-train"]');
        await app.waitFor('[data-testid="genre-page"]');
        await app.type('[data-testid="genre-name"]', "岚川");
        await app.waitFor('[data-testid="genre-badge"]', {
          text: "还没有语料",
        });

        // Pick the archive in the native dialog; only its projects go up.
        portal.choose(zip);
        await app.click('[data-testid="genre-pick"]');
        await app.waitFor('[data-testid="genre-picked"]', {
          text: "待传 1 个：岚川工程.zip",
        });
        await app.click('[data-testid="genre-upload"]');
        await app.waitFor('[data-testid="genre-notice"]', {
          text: "已入库 2 首",
        });
        const ingests = await recordedRequests(
          t,
          "POST",
          "/api/veltrane/arranger/ingest",
        );
        assert.equal(ingests.length, 1);
        const sent = JSON.parse(ingests[0].body);
        assert.equal(sent.genre, "岚川");
        assert.deepEqual(sent.files.map((f) => f.name).sort(), [
          "夜行.flp",
          "晚风.flp",
        ]);
        for (const f of sent.files)
          assert.equal(
            Buffer.from(f.data, "base64").subarray(0, 4).toString(),
            "FLhd",
          );
        const auth = ingests[0].headers.find(
          ([k]) => k.toLowerCase() === "authorization",
        );
        assert.match(auth?.[1] ?? "", /^Bearer /);

        // Train: the status polls bring the model.
        await app.click('[data-testid="genre-train"]');
        await app.waitFor('[data-testid="genre-job"]', { text: "任务 job-1" });
        await app.waitFor('[data-testid="genre-badge"]', {
          text: "模型已就绪",
          timeout: 30000,
        });

        // Generate in A major; the arrangement arrives over the polls.
        await app.exec(`const k = document.querySelector('[data-testid="genre-key"]');
          k.value = '9'; k.dispatchEvent(new Event('change'));
          const m = document.querySelector('[data-testid="genre-scale"]');
          m.value = 'major'; m.dispatchEvent(new Event('change'));`);
        // The notice of the new arrangement goes after a few seconds and
        // moves nothing below it.
        await watchTopBelow(app, {
          notice: '[data-testid="genre-notice"]',
          below: '[data-testid="genre-result"]',
        });
        await app.click('[data-testid="genre-generate"]');
        await app.waitFor('[data-testid="genre-notice"]', {
          text: "已生成，可导出或发到 FL",
          timeout: 30000,
        });
        await eventually(
          async () => !(await app.exists('[data-testid="genre-notice"]')),
          { what: "the notice to go" },
        );
        const tops = await topsSeen(app);
        assert.ok(tops.withNotice.length > 0, JSON.stringify(tops));
        assert.deepEqual(tops.without, tops.withNotice);
        const generated = await recordedRequests(
          t,
          "POST",
          "/api/veltrane/arranger/generate",
        );
        assert.deepEqual(JSON.parse(generated[0].body), {
          genre: "岚川",
          bpm: 128,
          key: 9,
          scale: "major",
          temperature: 0.95,
        });
        await app.waitFor('[data-testid="genre-audio"]', { timeout: 30000 });
        const seconds = await eventually(
          () =>
            app.exec(`const a = document.querySelector('[data-testid="genre-audio"]');
              return a.readyState >= 1 ? a.duration : 0`),
          // Under load the media pipeline may give up on the first load
          // after about 20 s; the page then loads the preview again.
          { what: "the preview to load", timeout: 30000 },
        );
        // Eight bars at 128 BPM end at 15 s; the preview adds 0.6 s.
        assert.ok(Math.abs(seconds - 15.6) < 0.05, `preview of ${seconds} s`);
        await app.waitFor('[data-testid="roll-status"]');
        await screenshot(app, t, "genre-train-arrangement.png");

        // Export through the save dialog; an independent parser reads it.
        portal.choose(exported);
        await app.click('[data-testid="genre-export-midi"]');
        await app.waitFor('[data-testid="genre-notice"]', {
          text: "已导出 MIDI",
        });
        assert.equal(portal.calls().at(-1).method, "SaveFile");
        assert.equal(portal.calls().at(-1).name, "岚川.mid");
        const midi = parseMidi(fs.readFileSync(exported));
        const tracks = midi.tracks.slice(1).map((tr) => ({
          name: tr.find((e) => e.type === "trackName")?.text,
          notes: tr.filter((e) => e.type === "noteOn" && e.velocity > 0).length,
        }));
        assert.deepEqual(
          tracks.map((tr) => tr.name),
          ["Drums", "Bass", "Chords", "Lead"],
        );
        assert.ok(tracks.every((tr) => tr.notes > 0));
        // The bass starts on A (the asked key).
        const bass = midi.tracks[2].find((e) => e.type === "noteOn");
        assert.equal(bass.noteNumber % 12, 9);
      } finally {
        portal.stop();
      }
    },
  },
];
