// The upload page against the real program and the fake studio server: a
// batch of tagged songs dropped on the window, its contracts read in a frame
// that runs none of their scripts and signed, the songs uploaded with
// progress and saved; an EP of two tracks with a stems archive and an ISRC
// application; and the bad input a creator may bring.
import fs from "node:fs";
import path from "node:path";
import { startDialogPortal } from "./dialog-portal.mjs";
import { dropFilesOn } from "./drag-helpers.mjs";
import {
  eventually,
  screenshot,
  signInToDashboard,
  storedToken,
} from "./frame-helpers.mjs";
import { makeZip } from "./tracks-fixtures.mjs";
import { giveBrokenPicture, makeSong, musicState } from "./upload-fixtures.mjs";

const ZONE = '[data-testid="audio-drop-zone"]';
const FRAME = '[data-testid="contract-preview-frame"]';

async function openUploadPage(app) {
  await signInToDashboard(app);
  await app.click('[data-testid="nav-upload-music"]');
  await app.waitFor('[data-testid="upload-music-page"]');
  await app.waitFor(ZONE);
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

async function texts(app, selector) {
  return app.exec(
    `return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())`,
    selector,
  );
}

async function batchStep(app, step, timeout = 20000) {
  await eventually(
    async () =>
      (await app.exec(
        `return document.querySelector('[data-testid="batch-flow"]')?.dataset.step`,
      )) === step,
    { what: `the batch step ${step}`, timeout },
  );
}

// What the contract document shows and whether its own script ran, read
// from inside the frame through WebDriver (the page cannot look into it).
async function insideContract(app) {
  const frame = await app.find(FRAME);
  await app.client.switchToFrame({
    "element-6066-11e4-a52e-4f735466cecf": frame,
  });
  try {
    const body = await app.client.findElement("css selector", "body");
    const heading = await app.client.findElement("css selector", "h1");
    return {
      mark: await app.client.getElementAttribute(
        body["element-6066-11e4-a52e-4f735466cecf"],
        "data-script-ran",
      ),
      heading: await app.client.getElementText(
        heading["element-6066-11e4-a52e-4f735466cecf"],
      ),
    };
  } finally {
    await app.client.switchToParentFrame();
  }
}

async function previewContract(app, index) {
  await app.exec(
    `document.querySelectorAll('[data-testid="contract-view"]')[arguments[0]].click()`,
    index,
  );
  await app.waitFor(FRAME);
  const frame = await app.exec(`const f = document.querySelector('${FRAME}');
    return { sandbox: f.getAttribute('sandbox'), srcdoc: f.getAttribute('srcdoc'),
             underBody: f.closest('[data-testid="contract-preview"]').parentElement === document.body }`);
  return { frame, inside: await insideContract(app) };
}

async function closePreview(app) {
  await app.click('[data-testid="contract-preview-close"]');
  await eventually(
    async () => !(await app.exists('[data-testid="contract-preview"]')),
    { what: "the preview to close" },
  );
}

// Watches the page's bars while the upload runs: every percent shown.
async function watchProgress(app) {
  await app.exec(`window.__shown = new Set();
    window.__events = [];
    await window.__KORVAL__.listen('music-upload-progress', (e) => window.__events.push(e.payload));
    const look = () => {
      for (const s of document.querySelectorAll('[data-testid="upload-item-state"]')) window.__shown.add(s.textContent.trim());
      if (!window.__stopWatch) requestAnimationFrame(look);
    };
    look();`);
}

async function shownProgress(app) {
  return app.exec(`window.__stopWatch = true;
    return { shown: [...window.__shown], events: window.__events }`);
}

export const tests = [
  {
    name: "upload page: a dropped batch of three songs, contracts read and signed, uploaded with progress and listed in my music",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      const dir = t.tmp();
      const songs = [
        makeSong(path.join(dir, "Night Drive.mp3"), {
          title: "Night Drive",
          artist: "Mia",
          album: "City Lights",
          year: "2023",
          label: "Lantern",
          cover: "webp",
          // Larger than the loopback socket buffers, so that its bar is seen
          // moving while the slow store reads it.
          seconds: 300,
          pitch: 440,
        }),
        makeSong(path.join(dir, "Paper Moon.mp3"), {
          title: "Paper Moon",
          artist: "Mia",
          cover: "png",
          seconds: 30,
          pitch: 523,
        }),
        makeSong(path.join(dir, "untagged take.mp3"), {
          seconds: 30,
          pitch: 330,
        }),
      ];
      // The store reads slowly, so every upload shows its bar moving.
      await t.fakeControl("music/config", { read_delay_us: 3000 });
      await t.fakeControl("contracts/config", {
        agreement_type: "batch_copyright_agreement",
      });

      const app = await t.launch();
      await openUploadPage(app);
      await screenshot(app, t, "upload-batch-1-select.png");

      // A text file under an audio name: the native reading finds no audio
      // in it, its row says so and the batch cannot go on until it is removed.
      const notASong = path.join(dir, "假歌.mp3");
      fs.writeFileSync(notASong, "这只是文字，不是音频。\n".repeat(400));
      await dropFilesOn(app, ZONE, [
        ...songs,
        notASong,
        path.join(dir, "notes.txt"),
      ]);
      await batchStep(app, "edit");
      await app.waitFor('[data-testid="batch-row-not-audio"]', {
        text: "不是可识别的音频",
      });
      await setField(app, '[data-testid="batch-genre"]', "21", "change");
      assert.equal(
        await app.exec(
          `return document.querySelector('[data-testid="batch-next"]').disabled`,
        ),
        true,
      );
      await app.exec(
        `document.querySelectorAll('[data-testid="batch-row-remove"]')[3].click()`,
      );
      await eventually(
        async () =>
          (await texts(app, '[data-testid="batch-row-title"]')).join("|") ===
          "Night Drive|Paper Moon|untagged take",
        { what: "the tags of the three songs" },
      );
      assert.deepEqual(await texts(app, '[data-testid="batch-row-artist"]'), [
        "Mia",
        "Mia",
        "未知",
      ]);
      await eventually(
        async () =>
          (await app.exec(
            `return document.querySelectorAll('[data-testid="batch-row-cover"]').length`,
          )) === 2,
        { what: "the two embedded covers" },
      );
      await setField(app, '[data-testid="batch-genre"]', "21", "change");
      await setField(app, '[data-testid="batch-price"]', "6.6");
      await screenshot(app, t, "upload-batch-2-edit.png");

      await app.click('[data-testid="batch-next"]');
      await batchStep(app, "distribution");
      await app.click('[data-testid="distribution-partners"]');
      await app.exec(
        `document.querySelectorAll('[data-testid="partner-site"]')[1].click()`,
      );
      await screenshot(app, t, "upload-batch-3-distribution.png");
      await app.click('[data-testid="distribution-confirm"]');
      await batchStep(app, "contract");
      const titles = await texts(app, '[data-testid="contract-row"] .truncate');
      assert.deepEqual(titles, [
        "音乐作品授权协议《Night Drive》",
        "音乐作品授权协议《Paper Moon》",
        "音乐作品授权协议《untagged take》",
        "合作站点分发协议",
        "作品版权授权协议",
      ]);
      const contractIds = await app.exec(
        `return [...document.querySelectorAll('[data-testid="contract-row"]')].map((r) => Number(r.dataset.contract))`,
      );
      await screenshot(app, t, "upload-batch-4-contracts.png");

      const { frame, inside } = await previewContract(app, 1);
      assert.equal(frame.sandbox, "");
      assert.equal(frame.underBody, true);
      assert.ok(
        frame.srcdoc.includes(
          "<style>html,body{background:#fff!important;}</style></head>",
        ),
      );
      assert.ok(
        frame.srcdoc.includes("<script>"),
        "the contract brings a script",
      );
      assert.equal(inside.heading, "音乐作品授权协议《Paper Moon》");
      assert.equal(inside.mark, null, "the contract's script did not run");
      await screenshot(app, t, "upload-batch-5-preview.png");
      await closePreview(app);

      await app.click('[data-testid="contract-agree"]');
      await watchProgress(app);
      await app.click('[data-testid="contract-sign"]');
      await batchStep(app, "uploading");
      await eventually(
        async () =>
          (await texts(app, '[data-testid="upload-item-state"]')).some(
            (s) => s !== "0%" && s !== "100%",
          ),
        { what: "a bar in motion" },
      );
      await screenshot(app, t, "upload-batch-6-uploading.png");
      await batchStep(app, "success", 90000);
      const progress = await shownProgress(app);
      const middle = progress.shown
        .map((s) => Number(s.replace("%", "")))
        .filter((p) => p > 1 && p < 100);
      assert.ok(middle.length > 0, `percents shown: ${progress.shown}`);
      for (const song of songs) {
        const own = progress.events
          .filter((e) => e.file_path === song)
          .map((e) => e.percent);
        assert.ok(own.length > 2, `events of ${song}: ${own}`);
        assert.deepEqual(
          own,
          [...own].sort((a, b) => a - b),
        );
        assert.equal(own.at(-1), 100);
      }
      assert.equal(
        (await app.text('[data-testid="batch-success"] p')).trim(),
        "上传成功！",
      );
      await screenshot(app, t, "upload-batch-7-success.png");

      // The server keeps the three tracks under the signed agreement, each
      // with its stored audio and, where the tags had one, its cover.
      const state = await musicState(t.fake);
      assert.equal(state.saved_tracks.length, 3);
      const stored = new Map(state.objects.map((o) => [o.key, o]));
      const token = await storedToken(app);
      const mine = await app.invoke("music_get_my_music", {
        token,
        page: 1,
        status: "pending",
      });
      const listed = mine.list.filter((w) => w.source === "batch");
      assert.deepEqual(
        listed.map((w) => w.title),
        ["Night Drive", "Paper Moon", "untagged take"],
      );
      for (const work of listed) {
        assert.equal(work.contract_signed, true);
        assert.equal(work.genre_id, 21);
        assert.deepEqual(work.partner_site_ids, [2]);
        assert.equal(work.audio.stored, true);
        assert.equal(
          stored.get(work.audio.key).size,
          fs.statSync(songs[listed.indexOf(work)]).size,
        );
      }
      assert.match(listed[0].cover.key, /Night_Drive_cover\.webp$/);
      assert.equal(stored.get(listed[0].cover.key).content_type, "image/webp");
      assert.match(listed[1].cover.key, /Paper_Moon_cover\.png$/);
      assert.equal(listed[2].cover, null);
      // Saved under the copyright agreement, which is not the first contract.
      assert.ok(listed.every((w) => w.contract_id === contractIds.at(-1)));
      assert.notEqual(contractIds.at(-1), contractIds[0]);
      assert.equal(state.saved_tracks[0].label, "Lantern");
      assert.equal(state.saved_tracks[0].price, 6.6);
      assert.equal(await app.close(), 0);
    },
  },
  {
    name: "upload page: an EP of two tracks with a stems archive and an ISRC application",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      const dir = t.tmp();
      const songs = [
        makeSong(path.join(dir, "Mia - Moon Walk (Extended Mix).mp3"), {
          cover: "png",
          pitch: 392,
        }),
        makeSong(path.join(dir, "Tide.mp3"), {
          title: "Tide",
          artist: "Mia",
          year: "2022",
          pitch: 494,
        }),
      ];
      const stems = makeZip(path.join(dir, "tide-stems.zip"), [
        "drums.wav",
        "bass.wav",
      ]);
      await t.fakeControl("contracts/config", {
        agreement_type: "copyright_agreement",
      });
      const portal = await startDialogPortal();
      try {
        const app = await t.launch({ env: portal.env });
        await openUploadPage(app);
        await app.click('[data-testid="upload-tab-original"]');
        await app.waitFor('[data-testid="original-flow"]');
        portal.choose(...songs);
        await app.click(ZONE);
        await app.waitFor('[data-testid="ep-tracks"]');
        // The dialog hands the files over in an order of its own.
        const heads = await texts(
          app,
          '[data-testid="ep-track-head"] .text-white',
        );
        const moon = heads.findIndex((h) => h.includes("Moon Walk"));
        const tide = 1 - moon;
        const first = `[data-testid="track-fields"][data-index="${moon}"]`;
        const second = `[data-testid="track-fields"][data-index="${tide}"]`;
        const openTrack = (i) =>
          app.exec(
            `document.querySelectorAll('[data-testid="ep-track-head"]')[arguments[0]].click()`,
            i,
          );
        if (!(await app.exists(first))) await openTrack(moon);
        await eventually(
          async () =>
            (await app.exec(
              `return document.querySelector(arguments[0]).value`,
              `${first} [data-testid="field-title"]`,
            )) === "Moon Walk",
          { what: "the first track's title from its file name" },
        );
        assert.equal(
          await app.exec(
            `return document.querySelector('${first} [data-testid="field-display-title"]').value`,
          ),
          "Mia - Moon Walk (Extended Mix)",
        );
        await setField(
          app,
          `${first} [data-testid="field-genre"]`,
          "1",
          "change",
        );
        await setField(
          app,
          `${first} [data-testid="field-isrc-mode"]`,
          "apply",
          "change",
        );
        if (!(await app.exists(second))) await openTrack(tide);
        await app.waitFor(second);
        await setField(
          app,
          `${second} [data-testid="field-genre"]`,
          "22",
          "change",
        );
        await setField(
          app,
          `${second} [data-testid="field-track-type"]`,
          "original",
          "change",
        );
        portal.choose(stems);
        await app.click(`${second} [data-testid="track-stems"]`);
        await app.waitFor(`${second} [data-testid="track-stems"]`, {
          text: "tide-stems.zip",
        });
        // The album of the first track names the EP.
        await setField(
          app,
          '[data-testid="track-fields"][data-index="0"] [data-testid="field-album"]',
          "Moon EP",
        );
        await setField(app, '[data-testid="copyright-owner"]', "Mia Music");
        await app.click('[data-testid="copyright-agree"]');
        await screenshot(app, t, "upload-ep-1-form.png");

        await app.click('[data-testid="original-confirm"]');
        await app.waitFor('[data-testid="contract-step"]');
        await screenshot(app, t, "upload-ep-2-contracts.png");
        const { frame, inside } = await previewContract(app, moon);
        assert.equal(frame.sandbox, "");
        assert.equal(inside.mark, null);
        assert.equal(inside.heading, "音乐作品授权协议《Moon Walk》");
        await screenshot(app, t, "upload-ep-3-preview.png");
        await closePreview(app);
        await app.click('[data-testid="contract-agree"]');
        await app.click('[data-testid="contract-sign"]');
        await app.waitFor('[data-testid="original-done"]', { timeout: 60000 });
        await screenshot(app, t, "upload-ep-4-done.png");

        const state = await musicState(t.fake);
        const works = state.works.filter((w) => w.source === "original");
        const byTitle = Object.fromEntries(works.map((w) => [w.title, w]));
        const moonWork = byTitle["Moon Walk"];
        const tideWork = byTitle["Tide"];
        assert.deepEqual(
          [moonWork.track_type, moonWork.ep_track_index],
          ["ep", String(moon)],
        );
        assert.deepEqual(
          [tideWork.track_type, tideWork.ep_track_index],
          ["original", String(tide)],
        );
        assert.equal(moonWork.ep_album_id, tideWork.ep_album_id);
        assert.deepEqual(
          state.ep_albums.map((a) => [a.title, a.track_ids]),
          [["Moon EP", works.map((w) => w.id)]],
        );
        assert.ok(works.every((w) => w.contract_signed && w.audio.stored));
        assert.equal(moonWork.version_title, "Extended Mix");
        assert.deepEqual(Object.keys(moonWork.files), ["cover_file"]);
        assert.deepEqual(tideWork.files.stems_file, [
          { file_name: "tide-stems.zip", size: fs.statSync(stems).size },
        ]);
        assert.deepEqual(
          state.isrc_applications.map((a) => [
            a.track_id,
            a.recording_title,
            a.version_title,
            a.p_rights_holder,
          ]),
          [[moonWork.id, "Moon Walk", "Extended Mix", "Mia Music"]],
        );
        assert.deepEqual(
          portal.calls().map((c) => c.title),
          ["选择音频文件", "选择分轨 ZIP 文件"],
        );
        assert.equal(await app.close(), 0);
      } finally {
        portal.stop();
      }
    },
  },
  {
    name: "upload page: pictures that are no images, a vanished file and a contract that never comes, without anything saved twice",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      const dir = t.tmp();
      const good = makeSong(path.join(dir, "Good.mp3"), {
        title: "Good",
        artist: "Mia",
        cover: "png",
      });
      const broken = giveBrokenPicture(
        makeSong(path.join(dir, "Broken Cover.mp3"), { title: "Broken Cover" }),
        Buffer.from("this is no picture at all ".repeat(80)),
      );
      const huge = giveBrokenPicture(
        makeSong(path.join(dir, "Huge Picture.mp3"), { title: "Huge Picture" }),
        Buffer.alloc(50 * 1024 * 1024, 7),
      );
      const kept = path.join(dir, "kept-copy.mp3");
      fs.copyFileSync(good, kept);
      // The documents of the contracts hang far beyond the page's patience.
      await t.fakeControl("faults", {
        path: "/api/contract/html/*",
        action: "stall",
        stall_ms: 60000,
        times: 10,
      });

      const app = await t.launch();
      await openUploadPage(app);
      await dropFilesOn(app, ZONE, [good, broken, huge]);
      await batchStep(app, "edit");
      await eventually(
        async () =>
          (await app.exists('[data-testid="batch-row-cover-broken"]')) &&
          (await texts(app, '[data-testid="batch-row-size"]')).every(
            (s) => s !== "--",
          ),
        { what: "the tags, and the broken picture found out", timeout: 20000 },
      );
      assert.equal(
        (await texts(app, '[data-testid="batch-row-cover-broken"]')).length,
        1,
      );
      await setField(app, '[data-testid="batch-genre"]', "3", "change");
      await screenshot(app, t, "upload-bad-1-edit.png");
      await app.click('[data-testid="batch-next"]');
      await batchStep(app, "distribution");
      await app.click('[data-testid="distribution-official"]');
      await app.click('[data-testid="distribution-confirm"]');
      await batchStep(app, "contract");

      await app.exec(
        `document.querySelector('[data-testid="contract-view"]').click()`,
      );
      await app.waitFor('[data-testid="contract-preview-loading"]', {
        text: "正在生成合同，请稍候…",
      });
      await screenshot(app, t, "upload-bad-2-contract-pending.png");
      await closePreview(app);

      fs.rmSync(good);
      await app.click('[data-testid="contract-agree"]');
      await app.click('[data-testid="contract-sign"]');
      await batchStep(app, "error", 60000);
      assert.equal(
        (await app.text('[data-testid="batch-error-text"]')).trim(),
        "批量上传未完成：1 首直传七牛失败，已停止提交，避免后台缺曲。请查看失败文件后重试。",
      );
      const failed = await texts(app, '[data-testid="batch-failed-file"]');
      assert.equal(failed.length, 1);
      assert.ok(failed[0].startsWith("Good："), failed[0]);
      assert.equal((await musicState(t.fake)).saved_tracks.length, 0);
      await screenshot(app, t, "upload-bad-3-error.png");

      fs.copyFileSync(kept, good);
      await app.click('[data-testid="batch-retry"]');
      await batchStep(app, "success", 60000);
      const state = await musicState(t.fake);
      assert.deepEqual(state.saved_tracks.map((s) => s.title).sort(), [
        "Broken Cover",
        "Good",
        "Huge Picture",
      ]);
      const covers = state.objects.filter((o) => o.key.includes("_cover."));
      assert.deepEqual(
        covers.map((o) => o.key.replace(/^.*\//, "").replace(/^\d+-/, "")),
        ["Good_cover.png"],
      );
      await screenshot(app, t, "upload-bad-4-success.png");
      assert.equal(await app.close(), 0);
    },
  },
];
