// The catalogue of generation tools. Its keys are the values of the `tool`
// query of the generation route; the sidebar and the generation page share it.

export const AI_TOOLS = [
  { key: 'generate', label: '生成音乐', icon: '✦', group: '创作' },
  { key: 'cover', label: '上传翻唱', icon: '◉', group: '创作' },
  { key: 'uploadExtend', label: '上传扩展', icon: '↗', group: '创作' },
  { key: 'extend', label: '延长音乐', icon: '＋', group: '创作' },
  { key: 'mashup', label: '混音拼接', icon: '⧉', group: '创作' },
  { key: 'replaceSection', label: '替换片段', icon: '✂', group: '创作' },
  { key: 'sounds', label: '生成音效', icon: '〰', group: '创作' },
  { key: 'instrumental', label: '添加伴奏', icon: '♫', group: '处理' },
  { key: 'vocals', label: '添加人声', icon: '◌', group: '处理' },
  { key: 'lyrics', label: '生成歌词', icon: '≡', group: '处理' },
  { key: 'style', label: '风格增强', icon: '✧', group: '处理' },
  { key: 'persona', label: '生成人设', icon: '☺', group: '处理' },
  { key: 'voice', label: '自定义音色', icon: '🎤', group: '处理' },
  { key: 'wav', label: 'WAV 转换', icon: '▣', group: '导出' },
  { key: 'timestampedLyrics', label: '时间轴歌词', icon: '≋', group: '导出' },
  { key: 'separateVocals', label: '人声分离', icon: '◍', group: '导出' },
  { key: 'midi', label: 'MIDI 导出', icon: '⌁', group: '导出' },
  { key: 'video', label: '音乐视频', icon: '▸', group: '导出' },
  { key: 'coverImage', label: '封面图', icon: '▢', group: '导出' },
  { key: 'recovery', label: '恢复链接', icon: '↻', group: '导出' },
].map((t) => Object.freeze(t))

export const DEFAULT_AI_TOOL = 'generate'

const GROUP_ORDER = ['创作', '处理', '导出']

export const AI_TOOL_GROUPS = GROUP_ORDER.map((label) => ({
  label,
  tools: AI_TOOLS.filter((t) => t.group === label),
}))

const byKey = new Map(AI_TOOLS.map((t) => [t.key, t]))

export function isAiToolKey(value) {
  return typeof value === 'string' && byKey.has(value)
}

export function aiToolLabel(key) {
  return isAiToolKey(key) ? byKey.get(key).label : 'AI 音乐生成'
}
