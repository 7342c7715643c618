// Files dragged onto the window with the pointer reach the page as drag
// events with their paths and the pointer position in page pixels.
import fs from "node:fs";
import path from "node:path";
import { dragAlong, startDragSource } from "./drag-helpers.mjs";

const EVENTS = [
  "korval://drag-enter",
  "korval://drag-over",
  "korval://drag-drop",
  "korval://drag-leave",
];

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
