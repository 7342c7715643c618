// Steps of the auto-arrange page shared by its end-to-end test and its
// benchmark: opening the page, choosing and scanning the library, choosing
// and analysing the reference.
import path from "node:path";
import { signInToDashboard } from "./frame-helpers.mjs";

const PAGE_ERROR = '[data-testid="aa-error"]';

// Waits for a part of the page, or for the page's own error line, which
// ends the wait at once with the page's words (a failed flow shows nothing
// more; waiting out the time limit would only hide it); a timeout names the
// error line too.
export async function waitOrPageError(app, selector, timeout) {
  await app
    .waitFor(`${selector}, ${PAGE_ERROR}`, { timeout })
    .catch(async (e) => {
      throw new Error(`${e.message}; page says: ${await app.text(PAGE_ERROR)}`);
    });
  if (!(await app.exists(selector)) && (await app.exists(PAGE_ERROR)))
    throw new Error(
      `waiting for ${selector}, the page says: ${await app.text(PAGE_ERROR)}`,
    );
}

export async function openPage(app) {
  await signInToDashboard(app);
  await app.click('[data-testid="nav-auto-arrange"]');
  await app.waitFor('[data-testid="auto-arrange-page"]');
}

export async function scanAndAnalyse(
  app,
  portal,
  root,
  reference,
  { analyseTimeout = 90000 } = {},
) {
  portal.choose(root);
  await app.click('[data-testid="aa-pick-root"]');
  await app.waitFor('[data-testid="aa-toast"]', { text: "已设置音色库路径" });
  await app.click('[data-testid="aa-scan"]');
  await app.waitFor('[data-testid="aa-toast"]', {
    text: "舞曲采样",
    timeout: 30000,
  });
  portal.choose(reference);
  await app.click('[data-testid="aa-pick-ref"]');
  await app.waitFor('[data-testid="aa-ref-name"]', {
    text: path.basename(reference),
  });
  await app.click('[data-testid="aa-analyse"]');
  await waitOrPageError(app, '[data-testid="aa-dna"]', analyseTimeout);
}
