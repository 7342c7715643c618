// Media for the lyric video tests and benchmarks, made by Debian's ffmpeg,
// and a copy of the program beside the scripts folder (where it finds the
// transcription script), run with the stand-in faster_whisper.
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { BUILD, ROOT } from "./harness.mjs";
import { signInToDashboard } from "../specs/frame-helpers.mjs";

export const WHISPER_STANDIN = path.join(
  ROOT,
  "tests",
  "support",
  "faster_whisper_standin",
);

export const ffmpeg = (...args) =>
  execFileSync("ffmpeg", ["-v", "error", "-y", ...args], { stdio: "ignore" });

// A song that pulses in loudness: two tones with a beat, louder in its second half.
export function writeSong(file, seconds) {
  const half = seconds / 2;
  ffmpeg(
    "-f",
    "lavfi",
    "-i",
    `sine=frequency=220:duration=${seconds}`,
    "-f",
    "lavfi",
    "-i",
    `sine=frequency=660:duration=${seconds}`,
    "-filter_complex",
    `[0][1]amix=inputs=2,volume='if(lt(t,${half}),0.3,0.9)*(0.6+0.4*sin(2*PI*2*t))':eval=frame`,
    "-ar",
    "44100",
    "-ac",
    "2",
    file,
  );
}

// A calm pattern video and one that flashes white every half second.
export function writeFootage(dir, seconds = 6) {
  const calm = path.join(dir, "街景.mp4");
  ffmpeg(
    "-f",
    "lavfi",
    "-i",
    `testsrc2=s=640x360:r=25:d=${seconds}`,
    "-pix_fmt",
    "yuv420p",
    calm,
  );
  const flash = path.join(dir, "flash.mp4");
  ffmpeg(
    "-f",
    "lavfi",
    "-i",
    `color=c=0x101020:s=640x360:r=25:d=${seconds}`,
    "-vf",
    "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='lt(mod(t,0.5),0.12)'",
    "-pix_fmt",
    "yuv420p",
    flash,
  );
  return [calm, flash];
}

export function installBesideScripts(dir) {
  const program = path.join(dir, "korval-tonvera");
  fs.copyFileSync(path.join(BUILD, "korval-tonvera"), program);
  fs.chmodSync(program, 0o755);
  fs.symlinkSync(path.join(ROOT, "scripts"), path.join(dir, "scripts"));
  // The web process extension the program loads from beside itself.
  fs.symlinkSync(
    path.join(BUILD, "web-extensions"),
    path.join(dir, "web-extensions"),
  );
  return program;
}

// The program installed in `installDir` beside the scripts, run with the
// stand-in, signed in and on the lyric video page.
export async function openLyricPage({ launch, installDir, portal, env = {} }) {
  const app = await launch({
    program: installBesideScripts(installDir),
    env: { ...portal.env, PYTHONPATH: WHISPER_STANDIN, ...env },
  });
  await signInToDashboard(app);
  await app.click('[data-testid="nav-lyric-video"]');
  await app.waitFor('[data-testid="lyric-page"]');
  return app;
}
