// Real playback, as the user hears it: an audio or video element that has
// loaded its file (canplay, with the file's duration) and whose currentTime
// advances. The page's own flags are not asked.
import { eventually } from "../specs/frame-helpers.mjs";

// Notes every media element the page starts, also those it never puts in the
// document (new Audio()), so a test can look at the element that plays.
export async function watchMediaElements(app) {
  await app.exec(`
    if (window.__e2eMedia) return;
    window.__e2eMedia = [];
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function () {
      if (!window.__e2eMedia.includes(this)) window.__e2eMedia.push(this);
      return play.apply(this, arguments);
    };`);
}

const FIND = `
  const sel = arguments[0];
  const el = sel ? document.querySelector(sel) : (window.__e2eMedia || []).at(-1);`;

// The element's state: ready, duration, time, paused, error code.
export function mediaState(app, selector = null) {
  return app.exec(
    `${FIND}
     if (!el) return null;
     return { src: el.currentSrc, readyState: el.readyState, duration: el.duration,
              currentTime: el.currentTime, paused: el.paused,
              error: el.error ? el.error.code : 0 };`,
    selector,
  );
}

// Waits until the element (the last one started, or the one the selector
// finds) can play with a duration near `seconds`, then until its time has
// moved on by at least half a second while it plays.
export async function expectPlaying(
  app,
  assert,
  { selector = null, seconds, tolerance = 0.25, timeout = 20000 },
) {
  let last = null;
  const ready = await eventually(
    async () => {
      const s = await mediaState(app, selector);
      last = s;
      if (s && s.error)
        throw new Error(`the media element failed (code ${s.error}): ${s.src}`);
      // WebKit's player can report HAVE_CURRENT_DATA (2) all through
      // playback of a loopback stream, so 2 is taken with a known duration;
      // the time that moves on below is what shows it plays.
      return s && s.readyState >= 2 && Number.isFinite(s.duration) && s;
    },
    { timeout, what: "the media element to reach canplay" },
  ).catch((e) => {
    throw new Error(`${e.message}; the element: ${JSON.stringify(last)}`);
  });
  assert.ok(
    Math.abs(ready.duration - seconds) <= tolerance,
    `duration ${ready.duration} s, the file lasts ${seconds} s`,
  );
  const start = ready.currentTime;
  const moved = await eventually(
    async () => {
      const s = await mediaState(app, selector);
      return s && !s.paused && s.currentTime >= start + 0.5 && s;
    },
    { timeout, what: `currentTime to advance from ${start}` },
  );
  return moved;
}
