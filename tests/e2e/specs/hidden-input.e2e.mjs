// What the user cannot see takes nothing, and a double click loses no
// dialog, in the real program: a song dropped through the window on the
// dashboard is taken by neither of the upload page's hidden forms (the page
// and both its tabs are kept alive), and a double click on a button that
// opens a dialog (关于, 清空并删除剪辑) leaves the dialog open, although its
// second press lands on the backdrop.
import fs from "node:fs";
import path from "node:path";
import { startDialogPortal } from "./dialog-portal.mjs";
import { dropFilesOn } from "./drag-helpers.mjs";
import {
  clickBeside,
  eventually,
  signInToDashboard,
} from "./frame-helpers.mjs";
import { makeAudioFolder } from "./tracks-fixtures.mjs";
import { makeSong } from "./upload-fixtures.mjs";

const ZONE = '[data-testid="audio-drop-zone"]';
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

// What a flow of the upload page shows: its text, and the values of its
// fields (the title read from a chosen song's tags lands in one).
const flowShows = (app, flow) =>
  app.exec(
    `const el = document.querySelector(arguments[0]);
     return el ? [el.innerText, ...[...el.querySelectorAll('input')].map((i) => i.value)].join('\\n') : '';`,
    `[data-testid="${flow}"]`,
  );
const BATCH_ZONE = "点击或拖入音频文件批量上传";
const ORIGINAL_ZONE = "点击或拖入原创音频文件";

async function showTab(app, tab) {
  await app.click(`[data-testid="upload-tab-${tab}"]`);
  await app.waitFor(`[data-testid="${tab}-flow"]`);
}

// Records where each press of the pointer starts, by the element's test id.
async function watchPresses(app) {
  await app.exec(`window.__presses = [];
    if (!window.__pressesWatched) {
      window.__pressesWatched = true;
      document.addEventListener('pointerdown', (e) =>
        window.__presses.push(e.target.closest('[data-testid]')?.dataset.testid ?? e.target.tagName), true);
    }`);
}

// Two presses of the left button on the element's middle, 150 ms apart: a
// double click as a hand makes it, through the driver's own input.
async function doubleClick(app, selector) {
  const id = await app.find(selector);
  await app.client.performActions([
    {
      type: "pointer",
      id: "mouse",
      parameters: { pointerType: "mouse" },
      actions: [
        { type: "pointerMove", origin: { [ELEMENT]: id }, x: 0, y: 0 },
        { type: "pointerDown", button: 0 },
        { type: "pointerUp", button: 0 },
        { type: "pause", duration: 150 },
        { type: "pointerDown", button: 0 },
        { type: "pointerUp", button: 0 },
      ],
    },
  ]);
  await app.client.releaseActions();
}

// The dialog is still there a good while after the double click, and the
// double click's second press did land on its backdrop.
async function stillOpen(app, t, dialog, backdrop) {
  await new Promise((r) => setTimeout(r, 1000));
  t.assert.ok(
    await app.exists(`[data-testid="${dialog}"]`),
    `${dialog} stays open`,
  );
  const presses = await app.exec("return window.__presses");
  t.assert.equal(presses.length, 2, JSON.stringify(presses));
  t.assert.equal(presses[1], backdrop, JSON.stringify(presses));
}

export const tests = [
  {
    name: "drops: a song dropped on the dashboard reaches no hidden upload form, and one on the upload page only the tab shown",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      const song = path.join(t.tmp(), "拖到工作台.mp3");
      makeSong(song, { title: "Dropped", artist: "Mia" });
      const app = await t.launch();
      await signInToDashboard(app);
      await app.click('[data-testid="nav-upload-music"]');
      await app.waitFor(ZONE);
      // Both flows have been shown: both are kept alive from now on.
      await showTab(app, "original");
      await showTab(app, "batch");
      await app.click('[data-testid="nav-dashboard"]');
      await app.waitFor('[data-testid="dashboard"]');
      await app.exec(
        `window.__drops = 0;
         await window.__KORVAL__.listen('korval://drag-drop', () => window.__drops++);`,
      );

      await dropFilesOn(app, '[data-testid="dashboard"]', [song]);
      await eventually(
        async () => (await app.exec("return window.__drops")) === 1,
        {
          what: "the drop to reach the page",
        },
      );
      await app.click('[data-testid="nav-upload-music"]');
      await app.waitFor('[data-testid="batch-flow"]');
      // Neither form took the song: each still shows its empty drop zone.
      const untouched = async (flow, zone) => {
        const shown = await flowShows(app, flow);
        assert.ok(
          shown.includes(zone) && !/Dropped|拖到工作台/.test(shown),
          `${flow}: ${shown}`,
        );
      };
      await untouched("batch-flow", BATCH_ZONE);
      await showTab(app, "original");
      await untouched("original-flow", ORIGINAL_ZONE);

      // On the page, the tab shown takes the drop, and only that one.
      await dropFilesOn(app, ZONE, [song]);
      await eventually(
        async () => {
          const shown = await flowShows(app, "original-flow");
          return !shown.includes(ORIGINAL_ZONE) && shown.includes("Dropped");
        },
        { what: "the original form to take the song, its title read" },
      );
      await showTab(app, "batch");
      await untouched("batch-flow", BATCH_ZONE);
      assert.equal(await app.close(), 0);
    },
  },
  {
    name: "dialogs: a double click on 关于 or on 清空并删除剪辑 leaves the dialog open",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      const folder = makeAudioFolder(
        path.join(t.tmp(), "曲目"),
        ["One.wav"],
        3,
      );
      const outDir = path.join(t.tmp(), "clips");
      fs.mkdirSync(outDir);
      const portal = await startDialogPortal();
      try {
        const app = await t.launch({ env: portal.env });
        await signInToDashboard(app);

        await watchPresses(app);
        await doubleClick(app, '[data-testid="about-button"]');
        await stillOpen(app, t, "about-dialog", "about-backdrop");
        // A single click beside it, once it has been seen, still closes it.
        await clickBeside(app, '[data-testid="about-dialog"]');
        await eventually(
          async () => !(await app.exists('[data-testid="about-dialog"]')),
          {
            what: "a click beside the About dialog to close it",
          },
        );

        // The tracks page asks before clearing a list whose clips have a folder.
        await app.exec(
          `localStorage.setItem('korval_tracks_clip_outdir', arguments[0])`,
          outDir,
        );
        await app.click('[data-testid="nav-tracks"]');
        portal.choose(folder);
        await app.click('[data-testid="tracks-parse-folder"]');
        await app.waitFor('[data-testid="track-count"]', { text: "共 1 首" });
        await watchPresses(app);
        await doubleClick(app, '[data-testid="tracks-clear"]');
        await stillOpen(app, t, "page-dialog", "page-dialog-backdrop");
        assert.equal(await app.exists('[data-testid="tracks-empty"]'), false);
        await app.click('[data-testid="page-dialog-cancel"]');
        await eventually(
          async () => !(await app.exists('[data-testid="page-dialog"]')),
          {
            what: "取消 to close the question",
          },
        );
        assert.equal(await app.exists('[data-testid="tracks-empty"]'), false);
        assert.equal(await app.close(), 0);
      } finally {
        portal.stop();
      }
    },
  },
];
