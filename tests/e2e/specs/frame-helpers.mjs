// Steps the frame's end-to-end specs share: signing in through the page and
// reading what the fake studio server recorded.
import fs from "node:fs";
import path from "node:path";
import { OPENING_GRACE_MS } from "../../../web/src/frame/backdropClose.js";
import { waitLimit } from "../lib/harness.mjs";

export const CREATOR = { username: "creator", password: "tonvera-creator-1" };

export async function signIn(app, { username, password } = CREATOR) {
  await app.waitFor('[data-testid="login-view"]');
  await app.type('[data-testid="login-username"]', username);
  await app.type('[data-testid="login-password"]', password);
  await app.click('[data-testid="login-submit"]');
}

// Ticks the box of the forced legal dialog and accepts.
export async function acceptLegal(app) {
  await app.waitFor('[data-testid="legal-dialog"][data-forced="true"]');
  await app.click('[data-testid="legal-agree"]');
  await app.click('[data-testid="legal-accept"]');
  await app.exec(`for (let i = 0; i < 50 && document.querySelector('[data-testid="legal-dialog"]'); i++)
    await new Promise((r) => setTimeout(r, 50))`);
}

export async function signInToDashboard(app) {
  await signIn(app);
  await app.waitFor('[data-testid="dashboard"]');
  if (await app.exists('[data-testid="legal-dialog"][data-forced="true"]'))
    await acceptLegal(app);
}

// The session token the page remembered, read back through the configuration.
export async function storedToken(app) {
  const cfg = await app.invoke("load_config");
  return cfg.token;
}

export async function packsOnServer(app) {
  return app.invoke("get_packs", { token: await storedToken(app) });
}

// A screenshot of the window (1280 x 800) once transitions have settled.
export async function screenshot(app, t, name) {
  await new Promise((r) => setTimeout(r, 500));
  await app.screenshot(path.join(t.screenshots, name));
}

// What the user sees of each element the selector matches, as the window
// stands (nothing scrolled for the test): its box against the window, and
// whether a press aimed at the point (fractions of its box, its centre
// unless given) reaches it rather than something drawn over it or a card
// that clips it.
export const seenInWindow = (app, selector, at = [0.5, 0.5]) =>
  app.exec(
    `const [fx, fy] = arguments[1];
     return [...document.querySelectorAll(arguments[0])].map((el) => {
       const r = el.getBoundingClientRect();
       const hit = document.elementFromPoint(r.left + r.width * fx, r.top + r.height * fy);
       return { top: Math.round(r.top), bottom: Math.round(r.bottom), left: Math.round(r.left),
         right: Math.round(r.right), height: Math.round(r.height),
         inWindow: r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth,
         reached: !!hit && el.contains(hit) };
     });`,
    selector,
    at,
  );

// Waits until fn() gives a truthy value.
export async function eventually(
  fn,
  { timeout = 10000, what = "condition" } = {},
) {
  const end = Date.now() + waitLimit(timeout);
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 150));
  }
  throw new Error(
    `timed out waiting for ${what} (last: ${JSON.stringify(last)})`,
  );
}

// What the fake studio server received for one method and path.
export async function recordedRequests(t, method, pathname) {
  const query = new URLSearchParams({ method, path: pathname });
  const res = await fetch(`${t.fake}/__fake/requests?${query}`);
  return res.json();
}

// Reloads the page and waits until the new document shows `selector`: the
// old document keeps answering scripts until the new one replaces it, so a
// mark set before the reload tells them apart.
export async function reloadPage(app, selector, timeout = 20000) {
  await app.exec("window.__beforeReload = true; location.reload()");
  await eventually(
    () =>
      app
        .exec(
          `return !window.__beforeReload && !!document.querySelector(${JSON.stringify(selector)})`,
        )
        .catch(() => false),
    { what: `the reloaded page (${selector})`, timeout },
  );
}

// One real click beside the dialog the selector names, where a user would
// click to dismiss it: half way between its left edge and the window's, at
// its middle. The point is first checked to lie on the dialog's backdrop, so
// a press that would reach something else fails here and says what.
// The backdrop ignores presses in the first moment after the dialog appeared
// (the second click of a double click on its button), and scripted steps
// before this one can take less than that: the dialog is on screen when this
// is called, so waiting that moment out here makes the press count.
export async function clickBeside(app, dialog) {
  await new Promise((r) => setTimeout(r, OPENING_GRACE_MS));
  const at = await app.exec(
    `const d = document.querySelector(arguments[0]);
     const r = d.getBoundingClientRect();
     const x = Math.round(r.left / 2), y = Math.round(r.top + r.height / 2);
     const hit = document.elementFromPoint(x, y);
     return { x, y, backdrop: !!hit && !d.contains(hit) && hit.contains(d),
       hit: hit ? hit.outerHTML.slice(0, 160) : null };`,
    dialog,
  );
  if (!at.backdrop)
    throw new Error(
      `beside ${dialog}, at (${at.x}, ${at.y}), lies ${at.hit}: not its backdrop`,
    );
  await app.client.performActions([
    {
      type: "pointer",
      id: "mouse",
      parameters: { pointerType: "mouse" },
      actions: [
        { type: "pointerMove", origin: "viewport", x: at.x, y: at.y },
        { type: "pointerDown", button: 0 },
        { type: "pointerUp", button: 0 },
      ],
    },
  ]);
  await app.client.releaseActions();
}

// A stand-in FL Studio that can never start: its interpreter does not
// exist, so every hand-off of a MIDI file to it fails, on any machine.
export function unstartableFlStudio(dir) {
  const program = path.join(dir, "FL64");
  fs.writeFileSync(program, "#!/nonexistent/korval-fl-studio\n", {
    mode: 0o755,
  });
  return program;
}

// The error line that answers a press, as the user sees it: its Chinese
// text, whole inside the window as it stands after the press.
export async function errorSeenInWindow(app, assert, selector) {
  await app.waitFor(selector, { text: "失败" });
  const text = (await app.text(selector)).trim();
  assert.match(text, /[\u4e00-\u9fff]/, `a Chinese text: ${text}`);
  const seen = await seenInWindow(app, selector);
  assert.equal(seen.length, 1, `one error line: ${JSON.stringify(seen)}`);
  const size = await app.exec("return [innerWidth, innerHeight]");
  assert.ok(
    seen[0].inWindow,
    `"${text}" inside the ${size.join("x")} window: ${JSON.stringify(seen[0])}`,
  );
  return text;
}
