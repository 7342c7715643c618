import { readdirSync, readFileSync } from 'node:fs'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { studioApi } from '../src/frame/api/studioApi.js'
import { musicApi } from '../src/frame/api/musicApi.js'
import { appApi } from '../src/frame/api/appApi.js'
import { sampleLibraryApi } from '../src/frame/api/sampleLibraryApi.js'
import { relayApi } from '../src/frame/api/relayApi.js'
import { aceApi } from '../src/frame/api/aceApi.js'
import { stemApi } from '../src/frame/api/stemApi.js'
import { fileApi } from '../src/frame/api/fileApi.js'
import { sunoApi } from '../src/frame/api/sunoApi.js'
import { genreMidiApi } from '../src/frame/api/genreMidiApi.js'
import { installFakeShell, removeFakeShell } from './support/fakeShell.js'
import { readCommandTable } from './support/commandTable.js'

const table = readCommandTable()

// What each argument kind of the dispatcher accepts from the page.
const isInt = (v) => Number.isInteger(v)
const KIND_ACCEPTS = {
  String: (v) => typeof v === 'string',
  OptString: (v) => v === null || typeof v === 'string',
  Integer: isInt,
  Count: (v) => isInt(v) && v >= 0,
  SmallCount: (v) => isInt(v) && v >= 0,
  OptCount: (v) => v === null || (isInt(v) && v >= 0),
  OptSmallCount: (v) => v === null || (isInt(v) && v >= 0),
  OptNumber: (v) => v === null || typeof v === 'number',
  Boolean: (v) => typeof v === 'boolean',
  OptBoolean: (v) => v === null || typeof v === 'boolean',
  StringList: (v) => Array.isArray(v) && v.every((s) => typeof s === 'string'),
  IntegerList: (v) => Array.isArray(v) && v.every(isInt),
  StringMap: (v) => v && typeof v === 'object' && Object.values(v).every((s) => typeof s === 'string'),
  JsonValue: () => true,
  Bytes: (v) => v instanceof Uint8Array,
}

// wrapper, parameters, command, arguments sent
const STUDIO = [
  ['login', ['ann', ' pw '], 'login', { username: 'ann', password: ' pw ' }],
  ['logout', ['t'], 'logout', { token: 't' }],
  ['heartbeat', ['t'], 'studio_heartbeat', { token: 't' }],
  ['getMe', ['t'], 'get_me', { token: 't' }],
  ['getPacks', ['t'], 'get_packs', { token: 't' }],
  ['getPack', ['t', 5], 'get_pack', { token: 't', id: 5 }],
  ['savePack', ['t', { id: '0' }], 'save_pack', { token: 't', data: { id: '0' } }],
  ['pickImageFile', [], 'pick_image_file', {}],
  ['uploadCover', ['t', '/a.png'], 'upload_cover', { token: 't', filePath: '/a.png' }],
  ['parseTracksFromArchive', [], 'parse_tracks_from_archive', {}],
  ['parseTracksFromFolder', [], 'parse_tracks_from_folder', {}],
  [
    'generatePreviews',
    ['/m', 30, 15, ' /out '],
    'generate_previews',
    { folderPath: '/m', startSec: 30, durationSec: 15, outputDir: '/out' },
  ],
  ['pickDirectory', ['选择'], 'pick_directory', { title: '选择' }],
  ['openPath', ['/m'], 'open_path', { path: '/m' }],
  ['deleteClipFiles', ['/m', ['a.mp3']], 'delete_clip_files', { dir: '/m', files: ['a.mp3'] }],
  ['readFileAsBase64', ['/a'], 'read_file_base64', { filePath: '/a' }],
  [
    'uploadPreview',
    ['t', '/c.mp3', 7, 2],
    'upload_preview',
    { token: 't', filePath: '/c.mp3', packId: 7, trackIndex: 2 },
  ],
  ['deletePack', ['t', 7], 'delete_pack', { token: 't', id: 7 }],
  ['submitPack', ['t', 7], 'submit_pack', { token: 't', id: 7 }],
  ['getCategories', ['t'], 'get_categories', { token: 't' }],
  ['checkUpdate', [], 'check_update', {}],
  ['applyUpdate', ['/i'], 'apply_update', { installerPath: '/i' }],
  ['applyFileUpdate', ['http://m'], 'apply_file_update', { manifestUrl: 'http://m' }],
  ['downloadUpdate', ['http://d'], 'download_update', { downloadUrl: 'http://d' }],
  ['checkFfmpeg', [], 'check_ffmpeg', {}],
]

const MUSIC = [
  ['readAudioMeta', ['/a.mp3'], 'music_read_audio_meta', { filePath: '/a.mp3' }],
  ['getGenres', ['t'], 'music_get_genres', { token: 't' }],
  ['getMyMusic', ['t', 1, 'all'], 'music_get_my_music', { token: 't', page: 1, status: 'all' }],
  ['uploadCover', ['t', '/c'], 'music_upload_cover', { token: 't', filePath: '/c' }],
  ['getUploadStatus', ['t', 'f', 3], 'music_get_upload_status', { token: 't', fileId: 'f', totalChunks: 3 }],
  [
    'uploadAudioChunk',
    ['t', '/a', 0, 3, 'f'],
    'music_upload_audio_chunk',
    { token: 't', filePath: '/a', chunkIndex: 0, totalChunks: 3, fileId: 'f' },
  ],
  [
    'mergeChunks',
    ['t', 'f', 'a.mp3', true],
    'music_merge_chunks',
    { token: 't', fileId: 'f', filename: 'a.mp3', fastMode: true },
  ],
  ['uploadAudioDirect', ['t', '/a'], 'music_upload_audio_direct', { token: 't', filePath: '/a' }],
  [
    'uploadCoverBase64Direct',
    ['t', 'QUJD', 'c.png'],
    'music_upload_cover_base64_direct',
    { token: 't', coverBase64: 'QUJD', filename: 'c.png' },
  ],
  ['uploadAudioFile', ['t', '/a'], 'music_upload_audio_file', { token: 't', filePath: '/a' }],
  ['batchProcessAudio', ['t', [{ a: 1 }]], 'music_batch_process_audio', { token: 't', files: [{ a: 1 }] }],
  ['submitBatch', ['t', { x: 1 }], 'music_submit_batch', { token: 't', data: { x: 1 } }],
  ['submitOriginal', ['t', { x: 1 }], 'music_submit_original', { token: 't', data: { x: 1 } }],
  [
    'submitOriginalIsrc',
    ['t', 9, { x: 1 }],
    'music_submit_original_isrc',
    { token: 't', trackId: 9, data: { x: 1 } },
  ],
  ['uploadStems', ['t', '/s.zip'], 'music_upload_stems', { token: 't', filePath: '/s.zip' }],
  ['uploadAuthFile', ['t', '/p.pdf'], 'music_upload_auth_file', { token: 't', filePath: '/p.pdf' }],
  ['calcChunks', ['/a'], 'music_calc_chunks', { filePath: '/a' }],
  ['pickAudioFiles', [], 'pick_audio_files', {}],
  ['pickZipFile', [], 'pick_zip_file', {}],
  ['pickAuthFile', [], 'pick_auth_file', {}],
  ['pickProofFiles', [], 'pick_proof_files', {}],
  ['pickCoverImage', [], 'pick_image_file', {}],
  [
    'contractGenerateBatch',
    [
      't',
      'single',
      [1, 2],
      [{ title: 'w' }],
      { contractScene: 'release', trackType: 'original', saleType: 'exclusive' },
    ],
    'contract_generate_batch',
    {
      token: 't',
      publishType: 'single',
      partnerSiteIds: [1, 2],
      worksList: [{ title: 'w' }],
      contractScene: 'release',
      trackType: 'original',
      saleType: 'exclusive',
    },
  ],
  ['contractConfirmBatch', ['t', [4, 5]], 'contract_confirm_batch', { token: 't', contractIds: [4, 5] }],
  ['contractPollStatus', ['t', 4], 'contract_poll_status', { token: 't', contractId: 4 }],
  ['contractGetPartnerSites', ['t'], 'contract_get_partner_sites', { token: 't' }],
  ['contractPendingTransfer', ['t'], 'contract_pending_transfer', { token: 't' }],
  ['contractFetchHtml', ['t', 4], 'contract_fetch_html_async', { token: 't', contractId: 4 }],
]

const APP = [
  ['getVersion', [], 'get_version', {}],
  ['loadConfig', [], 'load_config', {}],
  ['saveConfig', ['t', 'ann'], 'save_config', { token: 't', username: 'ann' }],
]

const SAMPLE_LIBRARY = [
  ['settings', [], 'sample_library_settings', {}],
  ['pickRoot', [], 'pick_sample_library_root', {}],
  ['setRoot', ['/s'], 'set_sample_library_root', { root: '/s' }],
  ['indexLibrary', ['/s', true], 'index_sample_library', { root: '/s', incremental: true }],
  ['loadIndex', [], 'load_sample_index', {}],
]

const RELAY = [
  [
    'httpRequest',
    ['https://a/b', 'POST', { 'X-A': '1' }, null, 30],
    'suno_http_request',
    { url: 'https://a/b', method: 'POST', headers: { 'X-A': '1' }, body: null, timeoutSecs: 30 },
  ],
]

const ACE = [['uploadSource', ['t', '/m/a.mp3'], 'ace_upload_source', { token: 't', filePath: '/m/a.mp3' }]]

const STEM = [
  ['checkEnv', [], 'stem_sep_check_env', {}],
  ['switchTorch', ['cuda'], 'stem_sep_switch_torch', { backend: 'cuda' }],
  ['warmup', [], 'stem_sep_warmup', {}],
  [
    'run',
    ['/a.wav', 'htdemucs_6s', 'cpu'],
    'stem_sep_run',
    { inputPath: '/a.wav', model: 'htdemucs_6s', device: 'cpu' },
  ],
]

const FILES = [
  ['listAudioFilesInDir', ['/d'], 'list_audio_files_in_dir', { dir: '/d' }],
  [
    'writeFileBytes',
    ['/a.mid', Uint8Array.of(1, 2)],
    'write_file_bytes',
    { filePath: '/a.mid', data: Uint8Array.of(1, 2), createNew: false },
  ],
  [
    'writeNewFileBytes',
    ['/a.mid', [1, 2]],
    'write_file_bytes',
    { filePath: '/a.mid', data: Uint8Array.of(1, 2), createNew: true },
  ],
  ['pickSaveMidiPath', ['x.mid'], 'pick_save_midi_path', { suggestedName: 'x.mid' }],
  [
    'sendMidiToFl',
    [[77, 84], 'x.mid'],
    'send_midi_to_fl',
    { data: Uint8Array.of(77, 84), fileName: 'x.mid' },
  ],
]

const SUNO = [
  ['uploadAudioFile', ['k', '/a.mp3'], 'suno_upload_audio_file', { apiKey: 'k', filePath: '/a.mp3' }],
  [
    'downloadAudioToPath',
    ['https://x/a.mp3', '/o.mp3'],
    'download_audio_to_path',
    { audioUrl: 'https://x/a.mp3', filePath: '/o.mp3' },
  ],
  ['pickSaveAudioPath', ['a.mp3'], 'pick_save_audio_path', { suggestedName: 'a.mp3' }],
  ['pickAudioFiles', [], 'pick_audio_files', {}],
  ['pickImageFile', [], 'pick_image_file', {}],
  ['pickVideoFile', [], 'pick_video_file', {}],
]

const GENRE_MIDI = [
  ['listGenres', [], 'midi_lm_list_genres', {}],
  ['corpus', ['g'], 'midi_lm_corpus', { genre: 'g' }],
  [
    'writeSongMidi',
    ['g', 'intro', [77, 84]],
    'midi_lm_write_song_midi',
    { genre: 'g', songStem: 'intro', data: Uint8Array.of(77, 84) },
  ],
  ['importMidi', ['g', ['/a.mid']], 'midi_lm_import_midi', { genre: 'g', files: ['/a.mid'] }],
  ['pickMidiFiles', [], 'midi_lm_pick_midi_files', {}],
  ['pickSongsFolder', [], 'midi_lm_pick_songs_folder', {}],
  ['listSongs', ['/d'], 'midi_lm_list_songs', { dir: '/d' }],
  ['train', ['g'], 'midi_lm_train', { genre: 'g', epochs: null }],
  [
    'generate',
    ['g', 16, 120, 1.05],
    'midi_lm_generate',
    { genre: 'g', bars: 16, bpm: 120, temperature: 1.05 },
  ],
]

let shell
beforeEach(() => {
  shell = installFakeShell()
  shell.invoke.mockImplementation(async (cmd, args) => {
    shell.calls.push({ cmd, args })
    return cmd === 'contract_pending_transfer' ? [] : null
  })
})
afterEach(removeFakeShell)

describe.each([
  ['studioApi', studioApi, STUDIO, 25],
  ['musicApi', musicApi, MUSIC, 28],
  ['appApi', appApi, APP, 3],
  ['sampleLibraryApi', sampleLibraryApi, SAMPLE_LIBRARY, 5],
  ['relayApi', relayApi, RELAY, 1],
  ['aceApi', aceApi, ACE, 1],
  ['stemApi', stemApi, STEM, 4],
  ['fileApi', fileApi, FILES, 5],
  ['sunoApi', sunoApi, SUNO, 6],
  ['genreMidiApi', genreMidiApi, GENRE_MIDI, 9],
])('%s', (_name, api, rows, size) => {
  it('has one wrapper per row and no other', () => {
    expect(Object.keys(api).sort()).toEqual(rows.map((r) => r[0]).sort())
    expect(rows).toHaveLength(size)
  })

  it.each(rows)('%s sends the keys the dispatcher reads', async (wrapper, params, command, sent) => {
    await api[wrapper](...params)
    expect(shell.calls).toEqual([{ cmd: command, args: sent }])
    const spec = table.get(command)
    expect(spec, `${command} is in the command table`).toBeDefined()
    expect(Object.keys(sent)).toEqual(spec.map((a) => a.key))
    for (const { key, kind } of spec)
      expect(KIND_ACCEPTS[kind](sent[key]), `${command}.${key} as ${kind}`).toBe(true)
  })
})

describe('normalisations', () => {
  const lastArgs = () => shell.calls.at(-1).args

  it.each([
    [undefined, null],
    ['   ', null],
    ['  /out/clips ', '/out/clips'],
  ])('generatePreviews sends outputDir %j as %j', async (given, sent) => {
    await studioApi.generatePreviews('/m', 0, 10, given)
    expect(lastArgs()).toHaveProperty('outputDir', sent)
  })

  it.each([
    [undefined, null],
    [' ', null],
    [' /m ', '/m'],
  ])('deleteClipFiles sends dir %j as %j', async (given, sent) => {
    await studioApi.deleteClipFiles(given, ['a'])
    expect(lastArgs()).toEqual({ dir: sent, files: ['a'] })
  })

  it('stem runs without a model or device send null for the defaults', async () => {
    await stemApi.run('/a.wav')
    expect(lastArgs()).toEqual({ inputPath: '/a.wav', model: null, device: null })
  })

  it('pickSaveMidiPath without a name sends an empty one', async () => {
    await fileApi.pickSaveMidiPath()
    expect(lastArgs()).toEqual({ suggestedName: '' })
  })

  it('pickDirectory without a title sends null', async () => {
    await studioApi.pickDirectory()
    expect(lastArgs()).toEqual({ title: null })
  })

  it('mergeChunks without fastMode sends false', async () => {
    await musicApi.mergeChunks('t', 'f', 'a.mp3')
    expect(lastArgs()).toHaveProperty('fastMode', false)
  })

  it.each([
    [undefined, { contractScene: null, trackType: null, saleType: null }],
    [
      { contractScene: '', trackType: 'cover' },
      { contractScene: null, trackType: 'cover', saleType: null },
    ],
  ])('contractGenerateBatch with options %j', async (options, expected) => {
    await musicApi.contractGenerateBatch('t', 'single', [], [], options)
    expect(lastArgs()).toMatchObject(expected)
  })

  it.each([null, { transfers: [] }, 'x'])(
    'contractPendingTransfer turns %j into an empty list',
    async (reply) => {
      shell.invoke.mockImplementation(async () => reply)
      await expect(musicApi.contractPendingTransfer('t')).resolves.toEqual([])
    },
  )

  it('passes a rejection through unchanged', async () => {
    shell.invoke.mockImplementation(async () => {
      throw 'unauthorized'
    })
    await expect(studioApi.getPacks('t')).rejects.toBe('unauthorized')
  })
})

describe("the frame's own commands", () => {
  it.each([
    ['get_version', []],
    ['load_config', []],
    ['save_config', ['token', 'username']],
  ])('%s reads %j', (command, keys) => {
    expect(table.get(command).map((a) => a.key)).toEqual(keys)
  })
})

describe('page code', () => {
  // The shell's own operations ("plugin:...") go through shellWindow.js.
  const ALLOWED = ['frame/api/', 'native/korval.js', 'frame/shellWindow.js']

  it('reaches commands only through the wrappers', () => {
    const src = resolve(dirname(fileURLToPath(import.meta.url)), '../src')
    const direct = readdirSync(src, { recursive: true })
      .map(String)
      .filter((f) => /\.(js|vue)$/.test(f) && !ALLOWED.some((a) => f.startsWith(a)))
      .filter((f) => /\binvoke\(/.test(readFileSync(join(src, f), 'utf8')))
    expect(direct).toEqual([])
  })
})
