// Wrappers of the genre MIDI commands: the local corpora and genre model.
import { invoke } from '../../native/korval.js'

const asBytes = (data) => (data instanceof Uint8Array ? data : Uint8Array.from(data ?? []))
const optional = (v) => (v === undefined || v === null ? null : v)

export const genreMidiApi = {
  listGenres: () => invoke('midi_lm_list_genres', {}),
  corpus: (genre) => invoke('midi_lm_corpus', { genre }),
  writeSongMidi: (genre, songStem, data) =>
    invoke('midi_lm_write_song_midi', { genre, songStem, data: asBytes(data) }),
  importMidi: (genre, files) => invoke('midi_lm_import_midi', { genre, files }),
  pickMidiFiles: () => invoke('midi_lm_pick_midi_files', {}),
  pickSongsFolder: () => invoke('midi_lm_pick_songs_folder', {}),
  listSongs: (dir) => invoke('midi_lm_list_songs', { dir }),
  train: (genre, epochs) => invoke('midi_lm_train', { genre, epochs: optional(epochs) }),
  generate: (genre, bars, bpm, temperature) =>
    invoke('midi_lm_generate', {
      genre,
      bars: optional(bars),
      bpm: optional(bpm),
      temperature: optional(temperature),
    }),
}
