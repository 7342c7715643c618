// A sample library and a reference song for the auto-arrange page's tests
// and benchmark: short one-shots in allowed packs, a denied pack, junk, and a
// bass line over clicks at 120 BPM.
import fs from "node:fs";
import path from "node:path";
import { clicks, tones, writeWav } from "./stem-audio.mjs";

// Writes the library under `root`; answers the number of audio files the
// scan should index.
export function writeLibrary(root) {
  const hit = (seconds) => clicks(600, seconds);
  const files = [];
  for (const pack of ["Vol 1", "Deep House Vol 1"]) {
    for (let i = 0; i < 60; i++) {
      files.push(
        [pack, "Kicks", `Kick ${i}.wav`],
        [pack, "Claps", `Clap ${i}.wav`],
      );
      files.push(
        [pack, "Hats", `Closed Hat ${i}.wav`],
        [pack, "Synth", `Lead ${i} Am.wav`],
      );
    }
  }
  for (const parts of files) {
    fs.mkdirSync(path.join(root, ...parts.slice(0, -1)), { recursive: true });
    writeWav(path.join(root, ...parts), hit(0.2));
  }
  fs.mkdirSync(path.join(root, "编曲自用"), { recursive: true });
  writeWav(path.join(root, "编曲自用", "Kick Scrap.wav"), hit(0.2));
  fs.writeFileSync(path.join(root, "Vol 1", "readme.txt"), "notes");
  return files.length;
}

// `seconds` at 120 BPM: a bass line of one note a second over clicks.
export function writeReference(file, seconds = 10) {
  const roots = [45, 45, 48, 43];
  const bass = Array.from({ length: seconds }, (_, i) => ({
    pitch: roots[i % 4],
    start: i,
    end: i + 0.8,
  }));
  writeWav(file, clicks(120, seconds, tones(bass, seconds)));
}
