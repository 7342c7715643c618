// The catalogue of generation tools. Its keys are the values of the `tool`
// query of the generation route; the sidebar and the generation page share it.

export const AI_TOOLS = [
  { key: 'generate', label: '生成音乐', icon: '✦' },
  { key: 'cover', label: '上传翻唱', icon: '◉' },
  { key: 'uploadExtend', label: '上传扩展', icon: '↗' },
  { key: 'extend', label: '延长音乐', icon: '＋' },
  { key: 'mashup', label: '混音拼接', icon: '⧉' },
  { key: 'replaceSection', label: '替换片段', icon: '✂' },
  { key: 'sounds', label: '生成音效', icon: '〰' },
  { key: 'instrumental', label: '添加伴奏', icon: '♫' },
  { key: 'vocals', label: '添加人声', icon: '◌' },
  { key: 'lyrics', label: '生成歌词', icon: '≡' },
  { key: 'style', label: '风格增强', icon: '✧' },
  { key: 'persona', label: '生成人设', icon: '☺' },
  { key: 'voice', label: '自定义音色', icon: '🎤' },
  { key: 'wav', label: 'WAV 转换', icon: '▣' },
  { key: 'timestampedLyrics', label: '时间轴歌词', icon: '≋' },
  { key: 'separateVocals', label: '人声分离', icon: '◍' },
  { key: 'midi', label: 'MIDI 导出', icon: '⌁' },
  { key: 'video', label: '音乐视频', icon: '▸' },
  { key: 'coverImage', label: '封面图', icon: '▢' },
  { key: 'recovery', label: '恢复链接', icon: '↻' },
].map((t) => Object.freeze(t))

export const DEFAULT_AI_TOOL = 'generate'

// The sidebar's three groups, each a run of the catalogue in its order.
const GROUP_SIZES = [
  ['创作', 7],
  ['处理', 6],
  ['导出', 7],
]

export const AI_TOOL_GROUPS = GROUP_SIZES.map(([label, size], i) => {
  const start = GROUP_SIZES.slice(0, i).reduce((n, [, s]) => n + s, 0)
  return { label, tools: AI_TOOLS.slice(start, start + size) }
})

const byKey = new Map(AI_TOOLS.map((t) => [t.key, t]))

export function isAiToolKey(value) {
  return typeof value === 'string' && byKey.has(value)
}

export function aiToolLabel(key) {
  return isAiToolKey(key) ? byKey.get(key).label : 'AI 音乐生成'
}
