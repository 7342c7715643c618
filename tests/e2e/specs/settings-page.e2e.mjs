// The settings page in the real program against the fake studio server: the
// version, ffmpeg (Debian's), the credits fetched through the native relay,
// the sample-library root chosen in the folder dialog, the legal texts and
// the sign-out question.
import fs from "node:fs";
import path from "node:path";
import {
  CREATOR,
  eventually,
  recordedRequests,
  screenshot,
  signInToDashboard,
  storedToken,
} from "./frame-helpers.mjs";
import { startDialogPortal } from "./dialog-portal.mjs";

async function openSettings(app) {
  await app.click('[data-testid="nav-settings"]');
  await app.waitFor('[data-testid="settings-page"]');
}

const header = (req, name) =>
  req.headers.find(([n]) => n.toLowerCase() === name.toLowerCase())?.[1];

export const tests = [
  {
    name: "settings: version, ffmpeg, credits through the relay, sample library, legal texts, sign-out question",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      await t.fakeControl("suno-credits", {
        username: CREATOR.username,
        credits: 4321.5,
      });
      const portal = await startDialogPortal();
      try {
        const app = await t.launch({ env: portal.env });
        await signInToDashboard(app);
        const library = path.join(t.tmp("korval-samples-"), "音色库");
        fs.mkdirSync(library);
        await app.exec(
          'localStorage.setItem("suno_api_key", "sk-left-behind")',
        );

        await openSettings(app);
        assert.equal(
          await app.text('[data-testid="settings-username"]'),
          CREATOR.username,
        );
        assert.equal(
          (await app.text('[data-testid="settings-role"]')).trim(),
          "创作者",
        );
        assert.equal(
          await app.text('[data-testid="settings-server"]'),
          "127.0.0.1",
        );
        assert.equal(
          await app.text('[data-testid="settings-version"]'),
          "v1.4.33",
        );
        await app.waitFor('[data-testid="ffmpeg-status"]', { text: "已安装" });
        assert.match(
          await app.text('[data-testid="ffmpeg-version"]'),
          /^ffmpeg version /,
        );
        assert.equal(
          await app.waitFor('[data-testid="credits-value"]'),
          "4321.5",
        );
        assert.equal(
          (await app.text('[data-testid="credits-status"]')).trim(),
          "已连接",
        );
        await app.waitFor('[data-testid="update-latest"]', {
          text: "当前已是最新版本",
        });
        assert.equal(
          await app.exec('return localStorage.getItem("suno_api_key")'),
          null,
        );

        // No root configured yet: the home folder's default, not indexed.
        const home = await app.exec(
          'return window.__KORVAL__.invoke("sample_library_settings").then((s) => s.root)',
        );
        assert.equal(await app.text('[data-testid="samples-root"]'), home);
        assert.equal(path.basename(home), "音色库");
        assert.equal(
          (await app.text('[data-testid="samples-indexed"]')).trim(),
          "尚未扫描索引",
        );

        // The credits came through the native relay with the session, not through the web view.
        const [credits] = await recordedRequests(
          t,
          "GET",
          "/api/veltrane/suno/credits",
        );
        assert.equal(
          header(credits, "authorization"),
          `Bearer ${await storedToken(app)}`,
        );
        assert.equal(header(credits, "user-agent"), "KORVAL-Tonvera");
        assert.equal(credits.query, "");
        await screenshot(app, t, "settings-page.png");

        // A cancelled folder dialog changes nothing; a chosen folder becomes the root.
        portal.cancelNext();
        await app.click('[data-testid="samples-pick"]');
        await eventually(() => portal.calls().length === 1, {
          what: "the folder dialog",
        });
        await eventually(
          async () =>
            !(await app.exec(
              "return document.querySelector('[data-testid=\"samples-pick\"]').disabled",
            )),
          {
            what: "the pick button to come back",
          },
        );
        assert.equal(await app.text('[data-testid="samples-root"]'), home);
        portal.choose(library);
        await app.click('[data-testid="samples-pick"]');
        await app.waitFor('[data-testid="samples-root"]', { text: library });
        assert.equal(portal.calls()[1].title, "选择音色库根目录");
        assert.equal(
          (await app.invoke("sample_library_settings")).root,
          library,
        );
        await app.exec(
          'document.querySelector(\'[data-testid="settings-update"]\').scrollIntoView({ block: "center" })',
        );
        await screenshot(app, t, "settings-page-lower.png");

        // A server without a credit record for the creator.
        await t.fakeControl("suno-credits", {
          username: CREATOR.username,
          known: false,
        });
        await app.click('[data-testid="credits-recheck"]');
        await app.waitFor('[data-testid="credits-status"]', {
          text: "主站未就绪",
        });

        await app.click('[data-testid="settings-legal-privacy"]');
        await app.waitFor('[data-testid="legal-dialog"][data-forced="false"]');
        assert.equal(
          await app.exec(
            'return document.querySelector(\'[data-testid="legal-tab-privacy"]\').getAttribute("aria-selected")',
          ),
          "true",
        );
        await app.click('[data-testid="legal-close"]');
        await eventually(
          async () => !(await app.exists('[data-testid="legal-dialog"]')),
          { what: "the legal dialog to close" },
        );

        // Refusing the question keeps the session; confirming signs out.
        // The question is the page's own dialog, not the web view's.
        await app.click('[data-testid="settings-logout"]');
        assert.equal(
          await app.waitFor('[data-testid="page-dialog-message"]'),
          "确定退出登录？",
        );
        assert.deepEqual(
          await app.exec(
            `return [...document.querySelectorAll('[data-testid="page-dialog"] button')].map((b) => b.textContent.trim())`,
          ),
          ["取消", "确定"],
        );
        await app.click('[data-testid="page-dialog-cancel"]');
        assert.match(await app.url(), /#\/studio\/settings$/);
        assert.ok((await storedToken(app)).length > 0);
        await app.click('[data-testid="settings-logout"]');
        await app.click('[data-testid="page-dialog-ok"]');
        await app.waitFor('[data-testid="login-view"]');
        assert.equal(await storedToken(app), "");
        assert.equal(await app.close(), 0);
      } finally {
        portal.stop();
      }
    },
  },
];
