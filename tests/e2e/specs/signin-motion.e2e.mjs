// The sign-in page's background in the real web view: it moves, and when
// the desktop asks for reduced motion (GTK's animations turned off) nothing
// on it animates, the equaliser resting at full height.
import fs from "node:fs";
import path from "node:path";
import { sleep } from "../lib/harness.mjs";

// How tall the equaliser's bars stand on screen (their phase's scale
// included; the page's entering rise moves them but keeps their height) and
// the animations the engine runs.
const LOOK = `return {
  bars: Array.from(document.querySelectorAll('.eq-bar'), (b) => b.getBoundingClientRect().height.toFixed(1)),
  transforms: Array.from(document.querySelectorAll('[data-motion="eq"]'), (p) => getComputedStyle(p).transform),
  animations: document.getAnimations().filter((a) => a.playState !== 'finished').length,
  reduced: matchMedia('(prefers-reduced-motion: reduce)').matches,
}`;

export const tests = [
  {
    name: "sign-in page: the background moves, and stays still when reduced motion is asked for",
    run: async (t) => {
      const { assert } = t;
      const moving = await t.launch();
      await moving.waitFor('[data-testid="login-view"]');
      const first = await moving.exec(LOOK);
      assert.equal(first.reduced, false);
      assert.equal(first.bars.length, 22);
      assert.ok(first.animations > 0);
      // Time passes: a moving equaliser looks different after it (it moves
      // a few times a second; the wait ends as soon as it has).
      let later = first;
      for (let i = 0; i < 100 && later.bars.join() === first.bars.join(); i++) {
        await sleep(50);
        later = await moving.exec(LOOK);
      }
      assert.notDeepEqual(later.bars, first.bars);
      await moving.close();

      const home = t.tmp("korval-home-still-");
      fs.mkdirSync(path.join(home, ".config", "gtk-3.0"), { recursive: true });
      fs.writeFileSync(
        path.join(home, ".config", "gtk-3.0", "settings.ini"),
        "[Settings]\ngtk-enable-animations=0\n",
      );
      const still = await t.launch({ home });
      await still.waitFor('[data-testid="login-view"]');
      const a = await still.exec(LOOK);
      await sleep(400);
      const b = await still.exec(LOOK);
      assert.equal(a.reduced, true);
      assert.equal(a.animations, 0);
      assert.deepEqual(b.bars, a.bars);
      // At rest every bar stands at full height.
      assert.ok(a.transforms.every((x) => x === "none"));
      assert.ok(a.bars.every((x) => x === "56.0"));
    },
  },
];
