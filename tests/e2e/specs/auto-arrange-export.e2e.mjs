// The auto-arrange page's MIDI card in the real program: an export to a
// target that cannot be written and a sending to an FL Studio that cannot
// start each fail beside the card; the export that then writes its file
// leaves no failure standing on the screen.
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { writeLibrary, writeReference } from "../lib/sample-library.mjs";
import {
  errorSeenInWindow,
  eventually,
  unstartableFlStudio,
} from "./frame-helpers.mjs";
import { openPage, scanAndAnalyse } from "./auto-arrange-helpers.mjs";
import { startDialogPortal } from "./dialog-portal.mjs";

const ERROR = '[data-testid="aa-error"]';

// The chunks of a Standard MIDI File: a header of six bytes, then tracks,
// each chunk a tag and a big-endian length. Throws on anything else.
function midiChunks(bytes) {
  const tags = [];
  for (let at = 0; at < bytes.length;) {
    if (at + 8 > bytes.length) throw new Error(`a chunk cut off at ${at}`);
    const tag = bytes.toString("latin1", at, at + 4);
    const length = bytes.readUInt32BE(at + 4);
    if (at + 8 + length > bytes.length)
      throw new Error(`${tag} at ${at} runs past the file's end`);
    tags.push(tag);
    at += 8 + length;
  }
  return tags;
}

async function pressInCard(app, label) {
  await app.exec(
    `[...document.querySelectorAll('[data-testid="aa-arrange-midi"] button')]
      .find((b) => b.textContent.trim() === arguments[0]).click()`,
    label,
  );
}

// Exports to `file` through the save dialog, and checks what the user then
// has: the whole MIDI file on disk, and neither an error line nor the
// `failure` shown before left on the page.
async function exportWritten(app, portal, assert, file, failure) {
  portal.choose(file);
  await pressInCard(app, "导出");
  await eventually(async () => fs.existsSync(file), {
    what: `${file} to be written`,
    timeout: 30000,
  });
  const tags = midiChunks(fs.readFileSync(file));
  assert.equal(tags[0], "MThd");
  assert.ok(
    tags.slice(1).filter((t) => t === "MTrk").length >= 2,
    `tracks in ${file}: ${tags.join(" ")}`,
  );
  await app.waitFor('[data-testid="aa-toast"]', { text: "MIDI 已保存" });
  await eventually(
    async () =>
      !(await app.exists(ERROR)) &&
      !(await app.exec(
        "return document.body.innerText.includes(arguments[0])",
        failure,
      )),
    { what: `"${failure}" to leave the screen` },
  );
}

export const tests = [
  {
    name: "auto-arrange: an export that writes its file clears the failed export or sending to FL before it",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      const root = path.join(t.tmp("korval-lib-"), "音色库");
      writeLibrary(root);
      const reference = path.join(t.tmp("korval-ref-"), "参考曲.wav");
      writeReference(reference);
      const outDir = t.tmp("korval-midi-");
      // A pipe where the file should go: the program refuses to write it.
      const blocked = path.join(outDir, "blocked.mid");
      execFileSync("mkfifo", [blocked]);
      const flStudio = unstartableFlStudio(t.tmp("korval-fl-"));
      const portal = await startDialogPortal();
      try {
        const app = await t.launch({
          env: { ...portal.env, FL_STUDIO_PATH: flStudio },
        });
        await openPage(app);
        await scanAndAnalyse(app, portal, root, reference);
        await app.click('[data-testid="aa-midi-only"]');
        await app.waitFor('[data-testid="aa-toast"]', {
          text: "已按参考曲扒出旋律 / 贝斯 MIDI",
          timeout: 120000,
        });
        await app.exec(
          `document.querySelector('[data-testid="aa-arrange-midi"]').scrollIntoView()`,
        );

        portal.choose(blocked);
        await pressInCard(app, "导出");
        const notWritten = await errorSeenInWindow(app, assert, ERROR);
        assert.match(notWritten, /^写入失败：/);
        assert.equal(fs.statSync(blocked).isFIFO(), true);
        await exportWritten(
          app,
          portal,
          assert,
          path.join(outDir, "a.mid"),
          notWritten,
        );

        await pressInCard(app, "发送到 FL");
        const notSent = await errorSeenInWindow(app, assert, ERROR);
        assert.match(notSent, /FL Studio/);
        await exportWritten(
          app,
          portal,
          assert,
          path.join(outDir, "b.mid"),
          notSent,
        );
      } finally {
        portal.stop();
      }
    },
  },
];
