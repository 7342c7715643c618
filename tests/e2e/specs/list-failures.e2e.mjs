// A pack list the studio server fails to give (a stalled, a 500, a broken or
// a too deeply nested reply) is shown as a failure with 重试, never as an
// account without packs; 重试 then loads the packs.
import {
  eventually,
  packsOnServer,
  screenshot,
  signInToDashboard,
} from "./frame-helpers.mjs";

const PACKS_PATH = "/api/veltrane/packs";

const CASES = [
  {
    what: "a 500 reply",
    fault: { status: 500, body: '{"code":500,"message":"internal error"}' },
    nav: "nav-packs",
    failure: "packs-failure",
    empty: "packs-empty",
    shown: "pack-row",
  },
  {
    what: "a broken reply",
    fault: { status: 200, body: '{"code":200,"data":[{"id":1,"title":' },
    nav: "nav-reviews",
    failure: "reviews-failure",
    empty: "reviews-empty",
    shown: "review-card",
  },
  {
    what: "a reply nested too deep",
    fault: {
      status: 200,
      body: `{"code":200,"data":${"[".repeat(300)}${"]".repeat(300)}}`,
    },
    nav: "nav-packs",
    failure: "packs-failure",
    empty: "packs-empty",
    shown: "pack-row",
  },
  {
    // The client gives up after its own time limit; the page shows 加载中…
    // until then.
    what: "a stalled reply",
    fault: { action: "stall", stall_ms: 60000 },
    nav: "nav-dashboard",
    failure: "dashboard-error",
    empty: "dashboard-empty",
    shown: "recent-pack",
    timeout: 50000,
  },
];

const count = (app, testid) =>
  app.exec(
    'return document.querySelectorAll(`[data-testid="${arguments[0]}"]`).length',
    testid,
  );

export const tests = [
  {
    name: "lists: a failed pack list shows the failure and 重试, which loads the packs",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      const app = await t.launch();
      await signInToDashboard(app);
      await app.waitFor('[data-testid="recent-packs"]');
      const packs = await packsOnServer(app);
      assert.ok(packs.length > 0);

      for (const c of CASES) {
        // Leave for a page that loads no packs, so the next one loads anew.
        await app.click('[data-testid="nav-tracks"]');
        await app.waitFor('[data-testid="tracks-page"]');
        await t.fakeControl("faults", {
          method: "GET",
          path: PACKS_PATH,
          ...c.fault,
        });
        await app.click(`[data-testid="${c.nav}"]`);
        const text = await app.waitFor(`[data-testid="${c.failure}"]`, {
          timeout: c.timeout ?? 10000,
        });
        assert.match(text, /加载.*失败/, c.what);
        assert.match(text, /重试/, c.what);
        assert.equal(await count(app, c.empty), 0, `${c.what}: no empty list`);
        assert.equal(await count(app, c.shown), 0, c.what);
        if (c.what === "a 500 reply")
          await screenshot(app, t, "list-load-failure.png");

        await app.click(
          `[data-testid="${c.failure}"] [data-testid="load-retry"]`,
        );
        await eventually(async () => (await count(app, c.shown)) > 0, {
          what: `the packs after 重试 (${c.what})`,
        });
        assert.equal(await count(app, c.failure), 0, c.what);
        if (c.shown === "pack-row")
          assert.equal(await count(app, c.shown), packs.length, c.what);
      }
      assert.equal(await app.close(), 0);
    },
  },
];
