// Steps shared by the generation page's end-to-end specs.
import { createRequire } from "node:module";
import path from "node:path";
import { ROOT } from "../lib/harness.mjs";
import { eventually, signInToDashboard } from "./frame-helpers.mjs";

const require = createRequire(path.join(ROOT, "web", "package.json"));
const { parseMidi } = require("midi-file");

export const ENTRY = '[data-testid="library-entry"]';
// The number of notes in each track after the tempo track.
export const noteOns = (bytes) =>
  parseMidi(bytes)
    .tracks.slice(1)
    .map((track) => track.filter((e) => e.type === "noteOn").length);

export async function openGeneratePage(app) {
  await signInToDashboard(app);
  await app.click('[data-testid="nav-ai-generate"]');
  await app.waitFor('[data-testid="ai-generate-page"]');
}

// Status of the library's first entry with this label (newest first).
export async function entryStatus(app, label) {
  return app.exec(
    `const e = [...document.querySelectorAll(arguments[0])].find((x) => x.textContent.includes(arguments[1]));
     return e ? e.dataset.status : null`,
    ENTRY,
    label,
  );
}

export async function waitForEntry(app, label, status, timeout = 60000) {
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
export async function press(app, selector) {
  await app.waitFor(selector);
  await app.exec(`document.querySelector(arguments[0]).click()`, selector);
}

export async function setField(app, selector, value) {
  await app.exec(
    `const el = document.querySelector(arguments[0]);
     el.value = arguments[1];
     el.dispatchEvent(new Event('input'));`,
    selector,
    value,
  );
}

export function wav(seconds = 1) {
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
export async function clickTrack(app, label, index = 0) {
  await app.exec(
    `const e = [...document.querySelectorAll(arguments[0])].find((x) => x.textContent.includes(arguments[1]));
     e.querySelectorAll('[data-testid="track-row"]')[arguments[2]].click();`,
    ENTRY,
    label,
    index,
  );
}
