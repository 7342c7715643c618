// The dialogs of the page in the window's default size (1280 x 800): each
// one fits, its close button can be clicked where it is drawn, and Escape
// closes the one on top.
import { eventually, screenshot, signInToDashboard } from "./frame-helpers.mjs";

// Where the element is drawn, and whether a click at its middle reaches it.
function placed(app, selector) {
  return app.exec(
    `const el = document.querySelector(arguments[0]);
     const r = el.getBoundingClientRect();
     const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
     return { left: r.left, top: r.top, right: r.right, bottom: r.bottom,
              width: innerWidth, height: innerHeight, reached: !!hit && el.contains(hit) };`,
    selector,
  );
}

function assertInView(assert, box, what) {
  assert.ok(
    box.left >= 0 &&
      box.top >= 0 &&
      box.right <= box.width &&
      box.bottom <= box.height,
    `${what} lies inside the ${box.width}x${box.height} window: ${JSON.stringify(box)}`,
  );
}

// Clicks the element once it is in view and a click at its middle reaches it.
async function clickWhereItIs(app, selector) {
  await app.waitFor(selector);
  await app.exec(
    `document.querySelector(arguments[0]).scrollIntoView({ block: "center" })`,
    selector,
  );
  await eventually(async () => (await placed(app, selector)).reached, {
    what: `a click to reach ${selector}`,
  });
  await app.click(selector);
}

async function pressEscape(app, selector) {
  await app.client.elementSendKeys(await app.find(selector), "\uE00C");
}

export const tests = [
  {
    name: "dialogs: the About dialog and the page's question fit 1280x800 and close with Escape",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      const app = await t.launch();
      await signInToDashboard(app);

      await app.click('[data-testid="about-button"]');
      await app.waitFor('[data-testid="about-dialog"]');
      const dialog = await placed(app, '[data-testid="about-dialog"]');
      assert.ok(
        dialog.width >= 1280 && dialog.height >= 760,
        `window ${dialog.width}x${dialog.height}`,
      );
      assertInView(assert, dialog, "the About dialog");
      const close = await placed(app, '[data-testid="about-close"]');
      assertInView(assert, close, "its close button");
      assert.ok(close.reached, "a click on the close button reaches it");
      await screenshot(app, t, "about-dialog.png");
      await pressEscape(app, '[data-testid="about-close"]');
      await eventually(
        async () => !(await app.exists('[data-testid="about-dialog"]')),
        {
          what: "Escape to close the About dialog",
        },
      );

      // The sign-out question over the About dialog: Escape closes only the
      // question, and the session stays.
      await clickWhereItIs(app, '[data-testid="nav-settings"]');
      // The settings page's cards grow as their checks answer, which moves
      // the sign-out button: a click sent while one still runs could land
      // beside it. So the click waits for the checks to end, and is sent
      // once the button is in view and a click at its middle reaches it.
      await eventually(
        () =>
          app.exec(
            `const enabled = (id) => {
               const el = document.querySelector('[data-testid="' + id + '"]');
               return !!el && !el.disabled;
             };
             const root = document.querySelector('[data-testid="samples-root"]');
             return enabled("credits-recheck") && enabled("ffmpeg-recheck") && enabled("update-check") &&
               !document.querySelector('[data-testid="update-checking"]') &&
               !!root && root.textContent.trim() !== "未设置";`,
          ),
        { what: "the settings page's checks to end" },
      );
      await clickWhereItIs(app, '[data-testid="settings-logout"]');
      await app.waitFor('[data-testid="page-dialog"]');
      assertInView(
        assert,
        await placed(app, '[data-testid="page-dialog"]'),
        "the question",
      );
      assert.ok((await placed(app, '[data-testid="page-dialog-ok"]')).reached);
      await pressEscape(app, '[data-testid="page-dialog-ok"]');
      await eventually(
        async () => !(await app.exists('[data-testid="page-dialog"]')),
        {
          what: "Escape to close the question",
        },
      );
      assert.equal(await app.exists('[data-testid="settings-page"]'), true);
      assert.equal(await app.close(), 0);
    },
  },
];
