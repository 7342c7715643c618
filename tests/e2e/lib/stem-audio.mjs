// Audio files for the stem page's tests and benchmarks, written as 16-bit
// mono PCM WAV: melodies of sine tones and click tracks.
import fs from "node:fs";

export const RATE = 44100;

export function wav(samples) {
  const out = Buffer.alloc(44 + samples.length * 2);
  out.write("RIFF", 0);
  out.writeUInt32LE(36 + samples.length * 2, 4);
  out.write("WAVEfmt ", 8);
  out.writeUInt32LE(16, 16);
  out.writeUInt16LE(1, 20);
  out.writeUInt16LE(1, 22);
  out.writeUInt32LE(RATE, 24);
  out.writeUInt32LE(RATE * 2, 28);
  out.writeUInt16LE(2, 32);
  out.writeUInt16LE(16, 34);
  out.write("data", 36);
  out.writeUInt32LE(samples.length * 2, 40);
  for (let i = 0; i < samples.length; i++)
    out.writeInt16LE(
      Math.max(-32767, Math.min(32767, Math.round(samples[i] * 32767))),
      44 + i * 2,
    );
  return out;
}

export function tones(notes, seconds, into) {
  const x = into ?? new Float32Array(Math.round(seconds * RATE));
  for (const n of notes) {
    const f = 440 * Math.pow(2, (n.pitch - 69) / 12);
    const a = Math.round(n.start * RATE);
    const b = Math.min(x.length, Math.round(n.end * RATE));
    for (let i = a; i < b; i++) {
      const t = (i - a) / RATE;
      const env = Math.min(1, t / 0.01, (b - i) / RATE / 0.02);
      x[i] += 0.3 * env * Math.sin(2 * Math.PI * f * t);
    }
  }
  return x;
}

export function clicks(bpm, seconds, into) {
  const x = into ?? new Float32Array(Math.round(seconds * RATE));
  const period = (60 / bpm) * RATE;
  for (let b = 0; b * period < x.length; b++) {
    const s = Math.round(b * period);
    for (let i = 0; i < 1500 && s + i < x.length; i++)
      x[s + i] += 0.8 * Math.sin(i * 0.35) * Math.exp(-i / 250);
  }
  return x;
}

// A melody repeating the given pitches, one note every half second.
export function melodyNotes(pitches, seconds) {
  const notes = [];
  for (let i = 0; i * 0.5 + 0.4 <= seconds; i++)
    notes.push({
      pitch: pitches[i % pitches.length],
      start: i * 0.5,
      end: i * 0.5 + 0.4,
    });
  return notes;
}

export function writeWav(file, samples) {
  fs.writeFileSync(file, wav(samples));
}
