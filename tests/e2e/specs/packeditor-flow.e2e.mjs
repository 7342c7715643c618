// The pack editor against the real program and the fake studio server: a new
// pack with a cover and clips cut from a folder, saved as a draft with its
// clips uploaded; then opened again, its clips found beside the sources,
// uploaded once more and the pack handed in.
import fs from "node:fs";
import path from "node:path";
import { startDialogPortal } from "./dialog-portal.mjs";
import { eventually, signInToDashboard } from "./frame-helpers.mjs";
import {
  fakeState,
  grabScreen,
  makeAudioFolder,
  makeImage,
} from "./tracks-fixtures.mjs";

const TITLE = "E2E 鼓组 pack";

async function attrs(app, selector, name) {
  return app.exec(
    `return [...document.querySelectorAll(arguments[0])].map((e) => e.getAttribute(arguments[1]))`,
    selector,
    name,
  );
}

async function setField(app, selector, value, event = "input") {
  await app.exec(
    `const el = document.querySelector(arguments[0]);
     el.value = arguments[1];
     el.dispatchEvent(new Event(arguments[2]));`,
    selector,
    String(value),
    event,
  );
}

// Screenshots show the end of the editor's body: the track list.
async function grabEditorEnd(app, t, name) {
  await app.exec(
    `document.querySelector('[data-testid="pack-editor-body"]').scrollTop = 1e6`,
  );
  grabScreen(t, name);
}

async function editorClosed(app) {
  await eventually(
    async () => !(await app.exists('[data-testid="pack-editor"]')),
    { what: "the editor to close", timeout: 30000 },
  );
}

async function storedPack(t) {
  const state = await fakeState(t.fake);
  return { state, pack: state.packs.find((p) => p.title === TITLE) };
}

export const tests = [
  {
    name: "pack editor: cover, clips, draft with uploads, reopen, batch upload and hand-in",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      const folder = makeAudioFolder(
        path.join(t.tmp(), "pack sources"),
        ["Kick Loop 120bpm.wav", "Snare - Roll.mp3"],
        8,
      );
      const cover = makeImage(path.join(t.tmp(), "封面.png"));
      const portal = await startDialogPortal();
      try {
        const app = await t.launch({ env: portal.env });
        await signInToDashboard(app);
        await app.click('[data-testid="nav-packs"]');
        await app.waitFor('[data-testid="packs-page"]');
        await app.click('[data-testid="pack-new"]');
        await app.waitFor('[data-testid="pack-editor-title"]', {
          text: "新建资源包",
        });

        // Nothing typed yet: the first check speaks.
        await app.click('[data-testid="pack-save-draft"]');
        await app.waitFor('[data-testid="pack-editor-banner"]', {
          text: "请填写资源包标题",
        });

        await app.type('[data-testid="pack-form-title"]', TITLE);
        await setField(app, '[data-testid="pack-category"]', "3", "change");
        await app.type(
          '[data-testid="pack-link1-url"]',
          "https://pan.example.com/s/e2e",
        );
        await app.type('[data-testid="pack-link1-code"]', "k9x2");
        await app.type('[data-testid="pack-tags"]', "鼓,loop");

        // A text file named .jpg is refused by the web view's decoder
        // before anything is uploaded.
        const notAPicture = path.join(t.tmp(), "不是图片.jpg");
        fs.writeFileSync(notAPicture, "这只是文字，不是图片。\n".repeat(64));
        portal.choose(notAPicture);
        await app.click('[data-testid="pack-cover-upload"]');
        await app.waitFor('[data-testid="pack-cover-error"]', {
          text: "所选文件不是可识别的图片",
        });

        // Cover through the image dialog, uploaded at once.
        portal.choose(cover);
        await app.click('[data-testid="pack-cover-upload"]');
        const coverUrl = (
          await app.waitFor('[data-testid="pack-cover-url"]', { text: "http" })
        ).trim();
        await eventually(
          () =>
            app.exec(
              `const i = document.querySelector('[data-testid="pack-cover-image"]'); return !!i && i.naturalWidth > 0`,
            ),
          { what: "the cover picture to load from the server" },
        );

        // Track list from the folder, clips cut by ffmpeg.
        portal.choose(folder);
        await app.click('[data-testid="pack-read-folder"]');
        await app.waitFor('[data-testid="pack-track-count"]', {
          text: "共 2 首",
        });
        await setField(app, '[data-testid="pack-clip-start"]', 1);
        await setField(app, '[data-testid="pack-clip-length"]', 5);
        await app.click('[data-testid="pack-generate"]');
        await eventually(
          async () =>
            (
              await attrs(app, '[data-testid="pack-track-row"]', "data-clip")
            ).every((s) => s === "ok"),
          {
            what: "both clips",
            timeout: 60000,
          },
        );
        assert.equal(
          await app.exists('[data-testid="pack-upload-clips"]'),
          false,
          "a new pack offers no batch upload",
        );
        await grabEditorEnd(app, t, "pack-editor-new.png");

        // Save as draft: the pack is created, its clips go up under the new id,
        // and the list is saved again with the clip addresses.
        await app.click('[data-testid="pack-save-draft"]');
        await editorClosed(app);
        let { state, pack } = await storedPack(t);
        assert.ok(pack, "the draft is on the server");
        assert.equal(pack.status, "draft");
        assert.equal(pack.cover_image, coverUrl);
        assert.equal(pack.category_id, 3);
        assert.equal(pack.link1_extract_code, "k9x2");
        assert.equal(pack.tags, "鼓,loop");
        const clipsDir = path.join(folder, "_previews");
        const clipFiles = ["Kick Loop 120bpm.mp3", "Snare - Roll.mp3"];
        const previews = state.uploads.filter(
          (u) => u.kind === "preview" && u.extra.pack_id === pack.id,
        );
        assert.deepEqual(
          previews
            .map((u) => [
              u.extra.track_index,
              u.original_name,
              u.content_type,
              u.size,
            ])
            .sort(),
          clipFiles.map((f, i) => [
            i,
            f,
            "audio/mpeg",
            fs.statSync(path.join(clipsDir, f)).size,
          ]),
        );
        assert.deepEqual(
          pack.tracklist.map((tr) => [tr.title, tr.bpm, typeof tr.preview_url]),
          [
            ["Kick Loop 120bpm", "120", "string"],
            ["Roll", "", "string"],
          ],
        );
        const firstUrls = pack.tracklist.map((tr) => tr.preview_url);
        assert.deepEqual(
          [...firstUrls].sort(),
          previews.map((u) => u.url).sort(),
        );
        const cover0 = state.uploads.find(
          (u) => u.kind === "cover" && u.url === coverUrl,
        );
        assert.equal(cover0.original_name, "封面.png");

        // Open it again: the stored list, no clips until the folder is read.
        const row = `[data-testid="pack-row"][data-pack-id="${pack.id}"]`;
        await app.waitFor(row);
        await app.exec(
          `document.querySelector(arguments[0]).click()`,
          `${row} [data-testid="pack-edit"]`,
        );
        await app.waitFor('[data-testid="pack-editor-id"]', {
          text: `ID: ${pack.id} · `,
        });
        await app.waitFor('[data-testid="pack-track-count"]', {
          text: "共 2 首",
        });
        assert.equal(
          await app.exec(
            `return document.querySelector('[data-testid="pack-form-title"]').value`,
          ),
          TITLE,
        );
        assert.deepEqual(
          await attrs(app, '[data-testid="pack-track-row"]', "data-clip"),
          ["", ""],
        );

        portal.choose(folder);
        await app.click('[data-testid="pack-read-folder"]');
        await eventually(
          async () =>
            (
              await attrs(app, '[data-testid="pack-track-row"]', "data-clip")
            ).join() === "ok,ok",
          {
            what: "the clips found beside the sources",
          },
        );
        await app.click('[data-testid="pack-upload-clips"]');
        await eventually(
          async () =>
            (
              await attrs(app, '[data-testid="pack-track-row"]', "data-upload")
            ).join() === "ok,ok",
          {
            what: "both uploads",
            timeout: 30000,
          },
        );
        await grabEditorEnd(app, t, "pack-editor-uploaded.png");

        await app.click('[data-testid="pack-save-submit"]');
        await editorClosed(app);
        ({ state, pack } = await storedPack(t));
        assert.equal(pack.status, "pending_review");
        const secondUrls = pack.tracklist.map((tr) => tr.preview_url);
        assert.equal(secondUrls.length, 2);
        assert.ok(
          secondUrls.every(
            (u, i) => typeof u === "string" && u !== firstUrls[i],
          ),
          "the hand-in carries the new clip addresses",
        );
        await app.waitFor(`${row}[data-status="pending_review"]`);
        assert.equal(await app.close(), 0);
      } finally {
        portal.stop();
      }
    },
  },
];
