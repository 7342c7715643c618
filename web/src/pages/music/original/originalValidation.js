// The checks before an original release's contracts are generated: every
// track's own fields, then what the release shares. Messages come in a fixed
// order; the first names the section the page scrolls to.
import { errorText } from '../shared/errorText.js'
import { checkIsrc } from '../uploadPayloads.js'

const trim = (v) => String(v ?? '').trim()
export const NOT_AUDIO = '音频文件读不出时长，不是可识别的音频，请换一个文件'

// What the native reading of a file found wrong with it as audio, '' when it
// is audio: a text file named .mp3 has no duration.
export function audioProblemOf(meta) {
  return Number(meta?.duration_secs) > 0 ? '' : NOT_AUDIO
}

function trackMessages(file, { ep, genresLoaded }) {
  const f = file.fields
  const out = []
  // Nothing of a file that is no audio is signed or uploaded.
  const problem = file.audioProblem || (file.meta ? audioProblemOf(file.meta) : '')
  if (problem) out.push(problem)
  if (!trim(f.artist)) out.push('请填写艺人名')
  if (!trim(f.title)) out.push('请填写歌曲本名')
  if (!/^\d{4}$/.test(trim(f.year))) out.push('发行年份需为 4 位数字')
  if (!trim(f.genreId)) out.push(genresLoaded ? '请选择流派' : '流派列表没有加载出来，请退出上传页再进入')
  const price = trim(f.price)
  if (price === '' || !Number.isFinite(Number(price))) out.push('请填写正式价格')
  else if (Number(price) < 0) out.push('正式价格不能为负数')
  if (
    (f.trackType === 'original' || f.trackType === 'ep') &&
    f.externalReleased === 'yes' &&
    !trim(f.externalUrl)
  ) {
    out.push('请填写其他网站上架链接')
  }
  if (f.saleType === 'preorder' && !trim(f.preorderPrice)) out.push('请填写预购价')
  // What is sent is what was typed: a negative price is refused, not sent.
  else if (f.saleType === 'preorder' && !(Number(trim(f.preorderPrice)) >= 0)) out.push('预购价不能为负数')
  try {
    checkIsrc(f.isrcMode, f.isrc)
  } catch (e) {
    out.push(errorText(e, '请填写 ISRC'))
  }
  if (ep && f.trackType !== 'ep' && !trim(file.stemsPath)) out.push('请上传分轨 ZIP')
  return out
}

// {messages, fileIndex (the first failing file, or -1), section ("track",
// "proof", "copyright", or "" when all passed)}.
export function validateOriginal({ files, genresLoaded, stemsPath, proofPaths, copyright, authPath }) {
  if (files.length === 0) return { messages: ['请先选择音频文件'], fileIndex: -1, section: 'track' }
  const ep = files.length > 1
  const messages = []
  let fileIndex = -1
  let section = ''
  files.forEach((file, i) => {
    const own = trackMessages(file, { ep, genresLoaded })
    if (own.length === 0) return
    if (fileIndex < 0) fileIndex = i
    section ||= 'track'
    for (const m of own) messages.push(ep ? `第 ${i + 1} 首：${m}` : m)
  })
  if (!ep && !trim(stemsPath) && proofPaths.length === 0) {
    messages.push('请上传原创证明：分轨 ZIP、工程截图或制作录屏至少一种（在「版权信息」上方）')
    section ||= 'proof'
  }
  const release = []
  if (!trim(copyright.copyrightOwner)) release.push('请填写版权方')
  if (!copyright.agreeTerms) release.push('请勾选「我已阅读并同意以上协议」')
  if (copyright.copyrightType === 'company' && !trim(authPath)) release.push('公司授权需要上传授权证明')
  if (release.length > 0) section ||= 'copyright'
  messages.push(...release)
  return { messages, fileIndex, section }
}
