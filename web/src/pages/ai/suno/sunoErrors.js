// Any failure of a Suno task or request as a titled Chinese explanation.

const RULES = [
  {
    test: ({ raw }) => /existing recording|matches an existing|catalog/i.test(raw),
    code: 413,
    title: '音频与曲库已有录音重复',
    reason: '上传的音频与 Suno 系统中已有的商业录音匹配，触发了版权/重复内容检测，任务被拒绝。',
    suggestion: '请改用原创 demo、哼唱、伴奏分轨或无版权素材；不要上传完整商业歌曲原文件后再做翻唱/扩展。',
  },
  {
    test: ({ raw, status }) =>
      /sensitive|prohibited|banned word|违规|敏感/.test(raw) || status === 'SENSITIVE_WORD_ERROR',
    title: '内容包含敏感词',
    reason: '提示词、歌词或标题中包含 Suno 不允许的敏感/违规内容。',
    suggestion: '修改音乐描述、歌词或标题，去掉敏感词汇后重新提交。',
  },
  {
    test: ({ code, lower }) => code === 409 || /mp4.*already exist|record already exist/.test(lower),
    code: 409,
    title: '视频任务已存在',
    reason: '该曲目已经生成过 MP4 视频，Suno 不允许重复创建相同任务。',
    suggestion:
      '在 Library 中查找已有的「音乐视频」记录并直接下载；如需重新生成，请使用不同的 audioId 或联系 Suno 后台。',
  },
  {
    test: ({ lower }) => /record does not exist|record not found|does not exist/.test(lower),
    title: '原曲记录不存在',
    reason:
      'Suno 找不到与 taskId + audioId 对应的原生成曲目。常见原因：ID 抄错、不是同一任务下的曲目、原任务已过期，或原任务类型不支持人声分离（仅支持「生成音乐」「延长音乐」）。',
    suggestion:
      '在右侧 Library 选中「生成音乐/延长音乐」的已完成曲目，点击「填充参数」；勿使用人声分离/WAV 等子任务返回的 taskId 作为原 taskId。',
  },
  {
    test: ({ lower }) => /music id error|invalid.*audio.*id|audioid/.test(lower),
    title: '音频 ID 无效',
    reason: '填写的 taskId 或 audioId 不正确，或对应的生成任务尚未完成、已过期。',
    suggestion:
      '从右侧 Library 选中已完成曲目并点击「填充参数」；audioId 必须是回调字段 id（UUID），不能填 task_id。',
  },
  {
    test: ({ code, lower }) => code === 429 || /credit|积分|insufficient/.test(lower),
    code: 429,
    title: '积分不足',
    reason: 'Suno API 账户剩余积分不足以完成本次任务。',
    suggestion: '请到 Suno API 服务商网站为账户充值积分后重试；KORVAL 创作者可在「兑换」里用 KOR分兑换积分。',
  },
  {
    test: ({ code, lower }) => code === 430 || /frequency|too high|rate limit/.test(lower),
    code: 430,
    title: '请求过于频繁',
    reason: '短时间内提交了过多任务，触发了 Suno 的频率限制。',
    suggestion: '等待 10–30 秒后重试，避免连续快速提交多个任务。',
  },
  {
    test: ({ code, lower }) => code === 401 || /unauthorized|invalid api key|authentication/.test(lower),
    code: 401,
    title: 'API Key 无效',
    reason: 'Suno API Key 未配置、已过期或填写错误，无法通过鉴权。',
    suggestion: '前往「设置与更新」检查并重新保存 Suno API Key。',
  },
  {
    test: ({ code, lower }) => code === 413 || /too long|length|字符/.test(lower),
    code: 413,
    title: '内容过长或不符合要求',
    reason:
      '提示词、风格、标题或歌词超过了当前模型允许的长度上限，或上传音频超出时长限制（一般 ≤8 分钟，V4.5 ALL 模型 ≤1 分钟）。',
    suggestion: '缩短描述文字；检查上传音频时长；必要时更换模型版本。',
  },
  {
    test: ({ lower }) => /failed to fetch|networkerror|network error|load failed|fetch failed/.test(lower),
    title: '网络连接失败',
    reason: '客户端暂时无法连接 Suno 或回调服务器，任务可能已在后台创建/完成。',
    suggestion: '请检查网络连接；客户端会自动继续轮询并在恢复后显示音频结果。',
  },
  {
    test: ({ raw }) => /callback|callBackUrl/i.test(raw),
    title: '回调地址缺失',
    reason: '提交任务时未提供 Suno 要求的 callBackUrl 公网回调地址。',
    suggestion: '客户端已内置默认回调地址；若仍报错，请在「设置与更新」填写有效的 HTTPS 回调 URL。',
  },
  {
    test: ({ status }) => status === 'CREATE_TASK_FAILED',
    title: '任务创建失败',
    reason: ({ raw, status }) =>
      raw !== status ? raw : 'Suno 在创建任务阶段失败，可能是参数不合法、音频无法访问或内容被拒绝。',
    suggestion: '检查必填参数是否完整、上传音频 URL 是否有效；查看下方原文了解具体原因。',
  },
  {
    test: ({ status }) => status === 'GENERATE_AUDIO_FAILED',
    title: '音频生成失败',
    reason: ({ raw, status }) => (raw !== status ? raw : '任务已创建，但在 AI 生成音频阶段失败。'),
    suggestion: '尝试简化提示词、更换模型，或稍后重试；若多次失败可能是内容策略限制。',
  },
  {
    test: ({ status }) => status === 'CALLBACK_EXCEPTION',
    title: '回调通知异常',
    reason: '任务可能已完成，但 Suno 向回调地址发送通知时出错。客户端仍可通过轮询获取结果。',
    suggestion: '刷新任务状态；若持续出现，检查回调地址是否可公网访问。',
  },
  {
    test: ({ code, lower }) => code === 455 || /maintenance|维护/.test(lower),
    code: 455,
    title: 'Suno 服务维护中',
    reason: 'Suno API 正在维护，暂时无法处理新任务。',
    suggestion: '稍后再试，或查看 Suno 官方状态页。',
  },
  {
    test: () => true,
    title: ({ raw, status }) => (status && status !== raw ? `任务失败（${status}）` : '任务失败'),
    reason: ({ raw }) => raw || 'Suno 未返回详细错误信息。',
    suggestion: '检查参数与网络后重试；若持续失败，可到 Suno 后台日志查看完整报错。',
  },
]

const textOf = (v) => (v === undefined || v === null ? '' : String(v))

export function classifySunoError({ message, status, code } = {}) {
  const raw = (textOf(message) || textOf(status) || '未知错误').trim()
  const st = textOf(status).toUpperCase()
  const given = code === undefined || code === null || code === '' ? undefined : Number(code)
  const facts = { raw, status: st, lower: raw.toLowerCase(), code: given }
  const rule = RULES.find((r) => r.test(facts))
  const pick = (v) => (typeof v === 'function' ? v(facts) : v)
  return {
    code: given ?? rule.code,
    status: st,
    raw,
    title: pick(rule.title),
    reason: pick(rule.reason),
    suggestion: pick(rule.suggestion),
  }
}

// The exception a failed Suno call throws: its message carries the detail.
export function sunoError(detail) {
  return new Error(JSON.stringify({ __sunoError: true, ...detail }))
}

export function sunoErrorFromException(error, status) {
  const message = error instanceof Error ? error.message : textOf(error)
  try {
    const parsed = JSON.parse(message)
    if (parsed && typeof parsed === 'object' && parsed.__sunoError === true) {
      const { __sunoError, ...detail } = parsed
      void __sunoError
      return detail
    }
  } catch {
    // an ordinary message
  }
  return classifySunoError({ message, status })
}
