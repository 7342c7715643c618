// Contract documents of one upload flow: every contract's HTML is fetched
// once and kept while the flow lives; asking again while a fetch runs joins it.
import { reactive } from 'vue'
import { musicApi } from '../../../frame/api/musicApi.js'
import { errorText } from './errorText.js'

const WHITE_BACKGROUND = '<style>html,body{background:#fff!important;}</style>'

// The page's dark theme would otherwise shine through a contract that sets
// no background of its own. Without a head the style goes in front only
// when asked to.
export function onWhiteBackground(html, { prependWithoutHead = false } = {}) {
  const text = String(html ?? '')
  if (text.includes('</head>')) return text.replace('</head>', () => `${WHITE_BACKGROUND}</head>`)
  return prependWithoutHead ? WHITE_BACKGROUND + text : text
}

export function useContractDocuments(token) {
  const texts = new Map()
  const running = new Map()

  function html(id) {
    if (texts.has(id)) return Promise.resolve(texts.get(id))
    if (running.has(id)) return running.get(id)
    const fetch = musicApi
      .contractFetchHtml(token(), id)
      .then((value) => {
        const text = String(value ?? '')
        texts.set(id, text)
        return text
      })
      .finally(() => running.delete(id))
    running.set(id, fetch)
    return fetch
  }

  function prefetch(ids) {
    for (const id of ids) html(id).catch(() => {})
  }

  function forget() {
    texts.clear()
    running.clear()
  }

  return { html, prefetch, forget }
}

// The preview layer's state for one flow. Only the contract asked for last
// may fill the layer: an earlier answer arriving later would show another
// document than the one chosen.
export function useContractPreview(documents, { prependWithoutHead = false, onShown = () => {} } = {}) {
  const preview = reactive({ open: false, html: '', loading: false, error: '' })
  let asked = 0

  async function show(id) {
    const mine = ++asked
    Object.assign(preview, { open: true, html: '', loading: true, error: '' })
    try {
      const text = await documents.html(id)
      if (mine !== asked) return
      if (text === '') preview.error = '合同内容为空'
      else preview.html = onWhiteBackground(text, { prependWithoutHead })
      onShown(id)
    } catch (e) {
      if (mine === asked) preview.error = errorText(e, 'PDF 加载失败')
    } finally {
      if (mine === asked) preview.loading = false
    }
  }

  function close() {
    asked++
    Object.assign(preview, { open: false, html: '', loading: false, error: '' })
  }

  return { preview, show, close }
}
