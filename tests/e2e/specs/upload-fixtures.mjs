// Songs for the upload page's specs: tones encoded by Debian's ffmpeg with
// their ID3 tags and embedded covers, and the pictures that are no images.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

function ffmpeg(args) {
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args]);
}

export function makeCover(file, colour) {
  ffmpeg([
    "-f",
    "lavfi",
    "-i",
    `color=c=${colour}:s=128x128`,
    "-frames:v",
    "1",
    file,
  ]);
  return file;
}

// Replaces the song's pictures by one picture frame holding these bytes
// under this MIME type (ffmpeg's MP3 writer knows no WebP, and writes only
// real images).
function setPicture(song, mime, bytes) {
  const script = `import sys
from mutagen.id3 import ID3, APIC
tags = ID3(sys.argv[1])
tags.delall("APIC")
tags.add(APIC(encoding=3, mime=sys.argv[2], type=3, desc="", data=open(sys.argv[3], "rb").read()))
tags.save(v2_version=3)
`;
  const data = `${song}.picture`;
  fs.writeFileSync(data, bytes);
  try {
    execFileSync("/usr/bin/python3", ["-c", script, song, mime, data]);
  } finally {
    fs.rmSync(data);
  }
}

// An MP3 of `seconds` with title, artist, album, year and label tags and,
// with `cover` "png" or "webp", an embedded cover of that kind.
export function makeSong(
  file,
  {
    title,
    artist,
    album = "",
    year = "",
    label = "",
    cover,
    seconds = 6,
    pitch = 440,
  },
) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const args = [
    "-f",
    "lavfi",
    "-i",
    `aevalsrc=0.6*sin(2*PI*${pitch}*t):s=44100:d=${seconds}`,
  ];
  const picture = `${file}.cover.png`;
  if (cover) {
    makeCover(picture, pitch % 2 ? "0xf59e0b" : "0x3b82f6");
    args.push("-i", picture, "-map", "0:a", "-map", "1:v", "-c:v", "copy");
    args.push("-disposition:v", "attached_pic");
  }
  args.push("-c:a", "libmp3lame", "-b:a", "320k", "-id3v2_version", "3");
  for (const [key, value] of Object.entries({
    title,
    artist,
    album,
    date: year,
    publisher: label,
  })) {
    if (value) args.push("-metadata", `${key}=${value}`);
  }
  ffmpeg([...args, file]);
  if (cover) fs.rmSync(picture);
  if (cover === "webp") {
    const webp = `${file}.cover.webp`;
    makeCover(webp, "0x22c55e");
    setPicture(file, "image/webp", fs.readFileSync(webp));
    fs.rmSync(webp);
  }
  return file;
}

// A picture frame whose bytes are no image at all, declared as a JPEG.
export function giveBrokenPicture(song, bytes) {
  setPicture(song, "image/jpeg", bytes);
  return song;
}

export async function musicState(fake) {
  const res = await fetch(`${fake}/__fake/music/state`);
  return res.json();
}
