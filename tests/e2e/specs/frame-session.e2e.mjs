// The page's frame with the real program and the fake studio server: signing
// in and out, the forced legal dialog, the remembered session across a
// restart, and what the server records (heartbeat, client error report).
import {
  CREATOR,
  acceptLegal,
  eventually,
  recordedRequests,
  screenshot,
  signIn,
  storedToken,
} from "./frame-helpers.mjs";

export const tests = [
  {
    name: "frame: sign in with a wrong then a right password, legal dialog once, sign out",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      const app = await t.launch();
      await app.waitFor('[data-testid="login-view"]');
      assert.match(await app.url(), /#\/login$/);
      assert.deepEqual(
        await app.exec("return [innerWidth, innerHeight]"),
        [1280, 800],
      );
      await screenshot(app, t, "frame-sign-in.png");

      await signIn(app, {
        username: CREATOR.username,
        password: "wrong-password",
      });
      const refusal = await app.waitFor('[data-testid="login-error"]');
      assert.ok(refusal.trim().length > 0);
      assert.match(await app.url(), /#\/login$/);
      assert.equal(await storedToken(app), "");

      await signIn(app, {
        username: `  ${CREATOR.username} `,
        password: CREATOR.password,
      });
      await app.waitFor('[data-testid="dashboard"]');
      await app.waitFor('[data-testid="legal-dialog"][data-forced="true"]');
      assert.equal(await app.exists('[data-testid="legal-close"]'), false);
      assert.equal(
        await app.exec(
          "return document.querySelector('[data-testid=\"legal-accept\"]').disabled",
        ),
        true,
      );
      await acceptLegal(app);
      assert.equal(
        await app.exec(
          'return localStorage.getItem("korval_legal_accepted_v3")',
        ),
        "1",
      );
      assert.equal(
        await app.text('[data-testid="user-name"]'),
        CREATOR.username,
      );
      const token = await storedToken(app);
      assert.ok(token.length > 0);

      // The header's update button asks the server, which has nothing newer.
      await app.click('[data-testid="update-button"]');
      await app.waitFor('[data-testid="toast"]', {
        text: "当前已是最新版本 v1.4.33",
      });
      assert.equal(
        (await app.text('[data-testid="update-button"]')).trim(),
        "检查更新",
      );

      // The failed sign-in was reported without the password and without a session.
      const reports = await eventually(
        async () => {
          const r = await recordedRequests(
            t,
            "POST",
            "/api/veltrane/client-error",
          );
          return r.length ? r : null;
        },
        { what: "a client error report" },
      );
      const report = JSON.parse(reports[0].body);
      assert.equal(report.source, "feature");
      assert.match(report.message, /^\[登录失败\] /);
      assert.equal(report.info, `account=${CREATOR.username}`);
      assert.equal(report.route, "/login");
      assert.equal(report.app_version, "1.4.33");
      assert.match(report.fingerprint, /^e[0-9a-f]{1,8}$/);
      assert.ok(!reports[0].body.includes("wrong-password"));
      assert.ok(
        !reports[0].headers.some(
          ([name]) => name.toLowerCase() === "authorization",
        ),
      );

      // The studio layout sent its heartbeat with the session.
      const beats = await eventually(
        async () => {
          const r = await recordedRequests(
            t,
            "POST",
            "/api/veltrane/heartbeat",
          );
          return r.length ? r : null;
        },
        { what: "a heartbeat" },
      );
      assert.ok(
        beats[0].headers.some(
          ([n, v]) =>
            n.toLowerCase() === "authorization" && v === `Bearer ${token}`,
        ),
      );

      // A restart keeps the session and the acceptance: no dialog this time.
      assert.equal(await app.close(), 0);
      const again = await t.launch({ home: app.home });
      await again.waitFor('[data-testid="dashboard"]');
      await eventually(
        async () =>
          (await recordedRequests(t, "GET", "/api/veltrane/me")).length > 0,
        { what: "get_me" },
      );
      await new Promise((r) => setTimeout(r, 800));
      assert.equal(await again.exists('[data-testid="legal-dialog"]'), false);
      assert.match(await again.url(), /#\/studio\/dashboard$/);
      // The session was asked for by the shell as the document started,
      // before the page's own scripts could run, and the page took that
      // answer rather than asking again.
      const early = await again.exec(
        // (The entry document comes with the load: it has no navigation
        // entry, only the older timing record, in epoch milliseconds.)
        `return {
           first: window.__KORVAL__.__firstInvokeAt(),
           parsed: performance.timing.domInteractive,
           left: window.__KORVAL__.takeEarlyAnswer('load_config'),
         };`,
      );
      assert.ok(early.first < early.parsed, JSON.stringify(early));
      assert.equal(early.left, null);

      await again.click('[data-testid="logout-button"]');
      await again.waitFor('[data-testid="login-view"]');
      assert.match(await again.url(), /#\/login$/);
      assert.equal(await storedToken(again), "");
      await eventually(
        async () =>
          (await recordedRequests(t, "POST", "/api/veltrane/logout")).length >
          0,
        { what: "logout" },
      );
      assert.equal(await again.close(), 0);
    },
  },
];
