// Files dragged onto the window with the pointer reach the page as drag
// events with their paths and the pointer position in page pixels.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { ROOT, sleep } from "../lib/harness.mjs";

const EVENTS = [
  "korval://drag-enter",
  "korval://drag-over",
  "korval://drag-drop",
  "korval://drag-leave",
];

async function startDragSource(files) {
  const src = spawn(
    "/usr/bin/python3",
    [path.join(ROOT, "tests/e2e/tools/drag_source.py"), ...files],
    {
      stdio: ["ignore", "pipe", "inherit"],
    },
  );
  await new Promise((resolve, reject) => {
    src.stdout.once("data", resolve);
    src.once("exit", (code) =>
      reject(new Error(`drag source ended with ${code}`)),
    );
  });
  await sleep(300);
  return src;
}

const xdo = (...args) => execFileSync("xdotool", args.map(String));

// Presses on the drag source (top left of the screen) and moves the pointer
// in steps along the given points, releasing at the last one.
async function dragAlong(points) {
  xdo("mousemove", 40, 30);
  await sleep(100);
  xdo("mousedown", 1);
  let [x, y] = [40, 30];
  for (const [tx, ty] of points) {
    for (let i = 1; i <= 10; i++) {
      xdo(
        "mousemove",
        Math.round(x + ((tx - x) * i) / 10),
        Math.round(y + ((ty - y) * i) / 10),
      );
      await sleep(40);
    }
    [x, y] = [tx, ty];
  }
  await sleep(300);
  xdo("mouseup", 1);
  await sleep(800);
}

export const tests = [
  {
    name: "dropped files reach the page as drag events",
    run: async (t) => {
      const { assert } = t;
      const dir = t.tmp();
      const files = [path.join(dir, "a song.mp3"), path.join(dir, "曲目.wav")];
      for (const f of files) fs.writeFileSync(f, "x");
      const app = await t.launch();
      await app.exec(
        `window.__drops = [];
         for (const name of arguments[0]) await window.__KORVAL__.listen(name, (e) => window.__drops.push(e));`,
        EVENTS,
      );
      const src = await startDragSource(files);
      try {
        // The window is centred: 1280 x 800 on a 1600 x 1000 screen starts at (160, 100).
        await dragAlong([[540, 430]]);
        const drops = await app.exec(
          "const d = window.__drops; window.__drops = []; return d;",
        );
        const names = drops.map((e) => e.event);
        assert.equal(names[0], "korval://drag-enter");
        assert.ok(names.includes("korval://drag-over"));
        assert.equal(names.at(-1), "korval://drag-drop");
        assert.ok(!names.includes("korval://drag-leave"));
        const drop = drops.at(-1).payload;
        assert.deepEqual(drop.paths, files);
        assert.deepEqual(drop.position, { x: 380, y: 330 });

        // In and out again: the page hears the drag leave, and nothing is dropped.
        await dragAlong([
          [540, 430],
          [60, 40],
        ]);
        const second = (await app.exec("return window.__drops")).map(
          (e) => e.event,
        );
        assert.equal(second[0], "korval://drag-enter");
        assert.equal(second.at(-1), "korval://drag-leave");
        assert.ok(!second.includes("korval://drag-drop"));
      } finally {
        src.kill();
      }
      assert.equal(await app.close(), 0);
    },
  },
];
