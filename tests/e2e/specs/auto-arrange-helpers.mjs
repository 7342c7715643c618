// Steps of the auto-arrange page shared by its end-to-end test and its
// benchmark: opening the page, choosing and scanning the library, choosing
// and analysing the reference.
import path from "node:path";
import { signInToDashboard } from "./frame-helpers.mjs";

// Waits for a part of the page; a timeout names the page's own error line.
export async function waitOrPageError(app, selector, timeout) {
  await app.waitFor(selector, { timeout }).catch(async (e) => {
    throw new Error(
      `${e.message}; page says: ${await app.text('[data-testid="aa-error"]')}`,
    );
  });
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
