// The page brings its own fonts and asks no host but the studio server: it
// looks the same offline, and starting it tells no third party about it.
import { signInToDashboard } from "./frame-helpers.mjs";

// Every web address the page fetched or linked a style sheet from, and the
// web fonts it loaded.
async function pageLoads(app) {
  return app.exec(`
    await document.fonts.ready;
    return {
      fonts: [...document.fonts]
        .filter((f) => f.status === 'loaded')
        .map((f) => f.family.replace(/["']/g, '')),
      urls: [
        ...performance.getEntriesByType('resource').map((e) => e.name),
        ...[...document.styleSheets].map((s) => s.href).filter(Boolean),
        ...[...document.querySelectorAll('link[href]')].map((l) => l.href),
      ],
    }`);
}

function foreign(urls, studio) {
  return urls.filter((u) => {
    const url = new URL(u);
    return /^(https?|wss?):$/.test(url.protocol) && url.origin !== studio;
  });
}

export const tests = [
  {
    name: "page: its own fonts, a Chinese system font, and no host but the studio server",
    needsFake: true,
    run: async (t) => {
      const { assert } = t;
      const app = await t.launch();
      await app.waitFor('[data-testid="login-view"]');
      const atStart = await pageLoads(app);
      assert.ok(
        atStart.fonts.includes("DM Sans Variable"),
        JSON.stringify(atStart.fonts),
      );
      assert.ok(atStart.fonts.includes("Syne"), JSON.stringify(atStart.fonts));
      assert.deepEqual(foreign(atStart.urls, t.fake), []);

      // Noto Sans CJK SC is installed: text set in it measures otherwise
      // than in the fallback alone.
      const widths = await app.exec(`
        const c = document.createElement('canvas').getContext('2d');
        const w = (font) => { c.font = font; return c.measureText('Tonvera 资源包 Wg').width };
        return [w('32px "Noto Sans CJK SC", monospace'), w('32px monospace')]`);
      assert.notEqual(widths[0], widths[1], "Noto Sans CJK SC is installed");

      await signInToDashboard(app);
      await app.waitFor('[data-testid="recent-packs"]');
      const signedIn = await pageLoads(app);
      assert.deepEqual(foreign(signedIn.urls, t.fake), []);
      assert.equal(await app.close(), 0);
    },
  },
];
