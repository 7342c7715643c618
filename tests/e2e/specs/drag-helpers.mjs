// Dropping real files on the program with the pointer: a small window of
// ours offers them as a drag, and xdotool drags from it onto the program.
import { execFileSync, spawn } from "node:child_process";
import path from "node:path";
import { ROOT, sleep } from "../lib/harness.mjs";

// The window is centred: 1280 x 800 on a 1600 x 1000 screen starts at (160, 100).
export const WINDOW_ORIGIN = { x: 160, y: 100 };

export async function startDragSource(files) {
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
// in steps along the given screen points, releasing at the last one.
export async function dragAlong(points) {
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

// Drops the files on the centre of the page element, as a creator would.
export async function dropFilesOn(app, selector, files) {
  const centre = await app.exec(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`,
    selector,
  );
  const src = await startDragSource(files);
  try {
    await dragAlong([[WINDOW_ORIGIN.x + centre.x, WINDOW_ORIGIN.y + centre.y]]);
  } finally {
    src.kill();
  }
}
