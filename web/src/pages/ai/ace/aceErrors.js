// Error texts of the generation service, put the way a creator can act on.
const RULES = [
  [/allocate memory|cannot allocate|内存不足/i, '内存不足，翻唱请关掉精细编排，或把时长填短一些'],
  [
    /invalid reference audio|原曲格式无法读取|soundfile cannot read/i,
    '原曲读不出来，请换一首标准 mp3 或 wav 后再上传',
  ],
  [
    /docker|generate\.py|torch|module named|checkpoint|权重|B 节点|huggingface|vae|dit|5hz/i,
    '出曲服务暂时不可用，请稍后重试',
  ],
  [/timed out after|generation timed out/i, '出曲超时，请缩短时长后再试'],
  [/failed to fetch|networkerror|load failed|timeout/i, '网络波动，请稍后重试'],
]

export function friendlyError(error) {
  const text = String(error?.message ?? error ?? '').trim()
  if (!text) return '出曲失败，请稍后重试'
  for (const [pattern, friendly] of RULES) if (pattern.test(text)) return friendly
  return text
}

// Failures that leave the job running on the server: polling goes on.
export const isInterruption = (error) =>
  /failed to fetch|networkerror|load failed|timeout|timed out|abort/i.test(
    String(error?.message ?? error ?? ''),
  )
