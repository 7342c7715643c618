// Which task-detail query a task label reads, and the replies of the
// queries whose shape differs (cover pictures, link recovery, voice
// phrases and voices) brought into the common one.

const enc = encodeURIComponent
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v)
const nonBlank = (v) => typeof v === 'string' && v.trim() !== ''

const PATH_BY_LABEL = {
  生成歌词: '/lyrics/record-info',
  音乐视频: '/mp4/record-info',
  'WAV 转换': '/wav/record-info',
  'MIDI 导出': '/midi/record-info',
  人声分离: '/vocal-removal/record-info',
  多轨分离: '/vocal-removal/record-info',
}

const common = (msg, status, items, errorMessage) => {
  const data = { status, response: { data: items } }
  if (errorMessage !== undefined) data.errorMessage = errorMessage
  return { code: 200, msg, data }
}
const pending = (msg) => common(msg, 'PENDING', [])

export function coverRule(reply) {
  const data = isObject(reply?.data) ? reply.data : {}
  const flag = Number(data.successFlag)
  if (flag === 1) {
    const images = Array.isArray(data.response?.images) ? data.response.images : []
    const items = images
      .filter((u) => typeof u === 'string' && u.startsWith('http'))
      .map((url, i) => ({ id: `cover-${i + 1}`, title: `封面 ${i + 1}`, image_url: url, audio_url: url }))
    return common(reply.msg, 'SUCCESS', items)
  }
  if (flag === 3) return common(reply.msg, 'CREATE_TASK_FAILED', [], data.errorMessage || '封面生成失败')
  return pending(reply?.msg)
}

function recoveryItems(data) {
  if (Array.isArray(data)) return data
  if (isObject(data)) {
    for (const k of ['items', 'records', 'list', 'data']) if (Array.isArray(data[k])) return data[k]
    return [data]
  }
  return []
}

export function recoveryRule(reply) {
  const code = Number(reply?.code)
  const hasData = reply?.data !== undefined && reply?.data !== null
  if (code === 201 || (!hasData && code !== 500)) return pending(reply?.msg)
  const items = recoveryItems(reply.data).filter(isObject)
  const ok = items.filter((it) => it.status === 'success' && nonBlank(it.audio_url))
  if (ok.length)
    return common(
      reply.msg,
      'SUCCESS',
      ok.map((it) => ({ id: it.id, title: it.title || '已恢复音频', audio_url: it.audio_url })),
    )
  if (code === 500 || items.some((it) => it.status === 'failed')) {
    const errors = items.map((it) => it.error).filter(nonBlank)
    return common(reply.msg, 'CREATE_TASK_FAILED', [], errors.join('；') || reply.msg || '音频链接恢复失败')
  }
  return pending(reply?.msg)
}

export function phraseRule(reply) {
  const data = isObject(reply?.data) ? reply.data : {}
  if (data.status === 'processing_validate_fail' || data.status === 'fail')
    return common(reply.msg, 'CREATE_TASK_FAILED', [], data.errorMessage || '验证句生成失败')
  if ((data.status === 'wait_validating' || data.status === 'success') && nonBlank(data.validateInfo))
    return common(reply.msg, 'SUCCESS', [
      { id: data.taskId || 'phrase', title: '验证句', text: data.validateInfo },
    ])
  return pending(reply?.msg)
}

export function voiceRule(reply) {
  const data = isObject(reply?.data) ? reply.data : {}
  if (data.status === 'processing_validate_fail' || data.status === 'fail')
    return common(reply.msg, 'CREATE_TASK_FAILED', [], data.errorMessage || '音色生成失败')
  if (data.status === 'success' && nonBlank(data.voiceId)) {
    const text = `voiceId\n${data.voiceId}\n\n生成音乐时，人设类型选 Voice 音色，把这个 ID 贴到人设 ID。`
    return common(reply.msg, 'SUCCESS', [{ id: data.voiceId, title: 'voiceId', text }])
  }
  return pending(reply?.msg)
}

export async function taskDetailRequest(client, taskId, label) {
  const id = enc(taskId)
  if (label === '音频恢复')
    return recoveryRule(await client.get(`/suno/recovery/record-info?task_id=${id}`, [200, 201, 500]))
  if (label === '封面图') return coverRule(await client.get(`/suno/cover/record-info?taskId=${id}`))
  if (label === '验证句') return phraseRule(await client.get(`/voice/validate-info?taskId=${id}`))
  if (label === '自定义音色') return voiceRule(await client.get(`/voice/record-info?taskId=${id}`))
  return client.get(`${PATH_BY_LABEL[label] ?? '/generate/record-info'}?taskId=${id}`)
}
