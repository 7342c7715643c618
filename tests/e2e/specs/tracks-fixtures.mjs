// Audio and image files for the tracks and pack editor specs, made by
// Debian's ffmpeg so the program reads and cuts real files.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

function ffmpeg(args) {
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args]);
}

// Sine tones of `seconds` each, one per name; the extension picks the format.
export function makeAudioFolder(dir, names, seconds = 12) {
  fs.mkdirSync(dir, { recursive: true });
  names.forEach((name, i) => {
    // A tone that swells and fades every few seconds, so the waveform has a shape.
    const tone = `0.8*sin(2*PI*${220 + 110 * i}*t)*abs(sin(PI*t/${3 + i}))`;
    ffmpeg([
      "-f",
      "lavfi",
      "-i",
      `aevalsrc=${tone}:s=44100:d=${seconds}`,
      "-ac",
      "2",
      path.join(dir, name),
    ]);
  });
  return dir;
}

export function makeImage(file) {
  ffmpeg([
    "-f",
    "lavfi",
    "-i",
    "color=c=0x22c55e:s=96x96",
    "-frames:v",
    "1",
    file,
  ]);
  return file;
}

// Length of an audio file in seconds, as ffprobe reads it.
export function audioSeconds(file) {
  const out = execFileSync("ffprobe", [
    "-v",
    "error",
    "-show_entries",
    "format=duration",
    "-of",
    "csv=p=0",
    file,
  ]);
  return Number(String(out).trim());
}

export async function fakeState(fake) {
  const res = await fetch(`${fake}/__fake/state`);
  return res.json();
}

// A picture of the virtual screen the program runs on, taken from the X
// server itself.
export function grabScreen(t, name) {
  const file = path.join(t.screenshots, name);
  fs.mkdirSync(t.screenshots, { recursive: true });
  ffmpeg(["-f", "x11grab", "-i", process.env.DISPLAY, "-frames:v", "1", file]);
  return file;
}

// A ZIP archive holding empty entries of the given names.
export function makeZip(file, names) {
  const script =
    'import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], "w") as z:\n    for n in sys.argv[2:]: z.writestr(n, b"")\n';
  execFileSync("/usr/bin/python3", ["-c", script, file, ...names]);
  return file;
}
