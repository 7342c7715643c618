// A fake shell that answers the upload page's commands the way the native
// side and the studio server would, keeping what the page sent.
import { flush, installFakeShell } from './fakeShell.js'

export const GENRES = [
  { id: 1, name: '流行', slug: 'pop', parent_id: null, sort_order: 1 },
  { id: 2, name: '电子', slug: 'electronic', parent_id: null, sort_order: 2 },
  { id: 21, name: 'House', slug: 'house', parent_id: 2, sort_order: 1 },
]

export function meta(extra = {}) {
  return {
    title: '',
    artist: '',
    album: '',
    genre: '',
    bpm: '',
    year: '',
    label: '',
    album_artist: '',
    key: '',
    isrc: '',
    comment: '',
    track_number: '',
    duration_secs: 180,
    cover_base64: '',
    file_size: 0,
    ...extra,
  }
}

// A promise the test settles itself, to look at the page while a command runs.
export function deferred() {
  let resolve, reject
  const promise = new Promise((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

export function installUploadWorld({ metas = {}, contracts, partnerSites = [], handlers = {} } = {}) {
  let nextContract = 900
  const world = {
    uploads: [],
    shell: null,
    generated: contracts ?? null,
  }
  world.shell = installFakeShell({
    music_get_genres: () => GENRES,
    'plugin:window|scale_factor': () => 2,
    music_read_audio_meta: ({ filePath }) => {
      if (!(filePath in metas)) return meta({ file_size: 1000 })
      const m = metas[filePath]
      if (m instanceof Error) throw m.message
      return meta(m)
    },
    contract_get_partner_sites: () => partnerSites,
    contract_generate_batch: ({ worksList }) => ({
      contracts:
        world.generated ??
        worksList.map((w) => ({
          id: nextContract++,
          contract_no: `KV-${nextContract}`,
          pdf_url: '',
          title: `授权协议《${w.title}》`,
          type: 'license',
        })),
      upload_mode: 'batch',
    }),
    contract_fetch_html_async: ({ contractId }) =>
      `<html><head><title>${contractId}</title></head><body>合同 ${contractId}</body></html>`,
    contract_confirm_batch: () => null,
    music_upload_audio_direct: ({ filePath }) => {
      world.uploads.push(filePath)
      return {
        success: true,
        file_path: `http://store/${filePath.split('/').pop()}`,
        message: 'direct qiniu upload ok',
      }
    },
    music_upload_cover_base64_direct: ({ filename }) => ({ url: `http://store/covers/${filename}` }),
    music_submit_batch: () => ({ total: 1, success_count: 1, failed_count: 0 }),
    music_submit_original: () => ({ track_id: 5001, ep_album_id: null }),
    music_submit_original_isrc: () => ({ status: 'pending' }),
    ...handlers,
  })
  return world
}

export async function settle(times = 10) {
  await flush(times)
}
