// What the page shows when the program's local file server refuses a
// request. The server answers in a few English words, meant for the log:
// the user is shown a Chinese text chosen by the status alone, after the
// caller's own lead ("读取失败", "录制失败"…), and the server's words go to
// the console. A POST the recording's own command refused (400) carries
// that command's error, which is written for the user and is shown as it is.

const REASONS = {
  403: '请求不是来自本程序的页面',
  404: '文件不存在、已被移走，或不是普通文件',
  405: '本地文件服务不支持这种请求',
  408: '请求超时',
  411: '请求缺少数据长度',
  413: '一次写入的数据过大',
  416: '读取位置超出了文件末尾',
  421: '本地文件地址无效',
  431: '请求过长',
}

const CHINESE = /[\u3400-\u9fff]/

// The text shown for a refusal: `lead` is what failed, `said` what the
// server answered with it (shown only when it is a command's own text).
export function localFileFailureText(status, { lead = '读取失败', said = '' } = {}) {
  const text = String(said ?? '').trim()
  if (status === 400 && CHINESE.test(text)) return `${lead}：${text}`
  const reason = REASONS[status] ?? `本地文件服务出错（代码 ${status}）`
  return `${lead}：${reason}`
}

// The error for a refused answer `response` of the local file server: the
// server's words are read and logged, the error says it in Chinese. The
// address is not logged: it holds the run's token.
export async function localFileFailure(response, { lead = '读取失败' } = {}) {
  // The words are only for the log: a body that cannot be read (or an
  // answer without one) still gives the status's text.
  const said = await Promise.resolve()
    .then(() => response.text())
    .catch(() => '')
  console.warn(`local file server: ${response.status} ${said.slice(0, 200)}`)
  return new Error(localFileFailureText(response.status, { lead, said }))
}

const UNREACHABLE = '无法连接本地文件服务'

// A fetch of the local file server that did not even get an answer.
export function localFileUnreachable(error, { lead = '读取失败' } = {}) {
  console.warn(`local file server unreachable: ${error?.message ?? error}`)
  return new Error(`${lead}：${UNREACHABLE}`)
}

// fetch() of a local file's address, failing with the Chinese text of
// whatever went wrong (`lead` first); answers the response when it is ok.
export async function fetchLocalFile(url, { lead = '读取失败', ...init } = {}) {
  let response
  try {
    response = await fetch(url, init)
  } catch (e) {
    throw localFileUnreachable(e, { lead })
  }
  if (!response.ok) throw await localFileFailure(response, { lead })
  return response
}

// The same for a refusal known by its status only (a worker's reading).
export function localFileStatusFailure(status, { lead = '读取失败' } = {}) {
  console.warn(`local file server: ${status}`)
  return new Error(localFileFailureText(status, { lead }))
}
