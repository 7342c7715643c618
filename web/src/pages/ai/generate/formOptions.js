// The fixed choices of the tool forms, and the key the forms find the page
// under (provide/inject).
export const GENERATE_PAGE = Symbol('generate-page')

export const STYLE_CHIPS = [
  '流行音乐',
  '摇滚',
  '电子音乐',
  '爵士',
  '古典',
  '嘻哈',
  '乡村音乐',
  '蓝调',
  'Lo-fi',
  '氛围音乐',
]
export const BPM_CHIPS = [90, 100, 120, 128, 140, 150, 174]
export const KEYS = [
  ...['Any', 'C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'],
  ...['Cm', 'C#m', 'Dm', 'D#m', 'Em', 'Fm', 'F#m', 'Gm', 'G#m', 'Am', 'A#m', 'Bm'],
]
export const keyLabel = (k) => (k === 'Any' ? '自动' : k)
export const VARIETY = ['0 关闭，尽量同一风格', '1 默认', '2 风格差异明显', '3 大胆探索', '4 最大差异']
export const VARIETY_SHORT = ['0 关闭', '1 默认', '2 明显', '3 大胆', '4 最大']
export const VOCAL_GENDERS = [
  { value: '', label: '自动' },
  { value: 'm', label: '男声' },
  { value: 'f', label: '女声' },
]
export const PERSONA_TYPES = [
  { value: 'style_persona', label: 'Persona 人设（style_persona）' },
  { value: 'voice_persona', label: 'Voice 音色（voice_persona）' },
]
// The cover and extension forms name the models the voice kind works with.
export const PERSONA_TYPES_UPLOAD = [
  PERSONA_TYPES[0],
  { value: 'voice_persona', label: 'Voice 音色（voice_persona · V6/V5 系列）' },
]
export const PERSONA_TYPE_NOTE = '填 Voice 的 ID 时请选第二项'
export const LANGUAGES = {
  zh: '中文',
  en: '英文',
  ja: '日文',
  ko: '韩文',
  es: '西班牙文',
  fr: '法文',
  pt: '葡萄牙文',
  de: '德文',
  hi: '印地文',
  ru: '俄文',
}
export const SINGER_LEVELS = {
  beginner: '入门',
  intermediate: '中等',
  advanced: '熟练',
  professional: '专业',
}
export const SEPARATION_TYPES = [
  { value: 'separate_vocal', label: '人声 + 伴奏', note: 'separate_vocal · 约 10 积分 · 不可直接用于 MIDI' },
  {
    value: 'split_stem',
    label: '多轨分轨（MIDI 前置）',
    note: 'split_stem · 约 50 积分 · 官方 MIDI 导出必需',
  },
]

export const TOOL_HINTS = {
  midi: '需先完成多轨分轨(split_stem)，再填分离任务 ID',
  separateVocals: '选原曲任务；导出 MIDI 请用「多轨分轨」',
  wav: '填写原任务 ID / 曲目 ID，或从右侧曲目填充',
  timestampedLyrics: '填写原任务 ID / 曲目 ID，或从右侧曲目填充',
  video: '填写原任务 ID / 曲目 ID，或从右侧曲目填充',
  cover: '上传文件，或选已有曲目。标题、风格、歌词都可选',
  generate: '简单模式可带图片、视频、音频参考；自定义模式可调结果差异',
  mashup: '两段音频混成一首新歌',
  replaceSection: '只重写某一段，至少 10 秒',
  sounds: '环境声或循环背景，可指定 BPM 和调性',
  persona: '从已完成的曲子提取可复用的 Persona',
  voice: '上传人声，对着验证句唱，得到 voiceId',
  coverImage: '给已生成的曲子出封面图',
  recovery: '原播放链接过期后，按任务 ID 重新获取',
}
export const toolHint = (tool) => TOOL_HINTS[tool] ?? '任务完成后结果会出现在右侧 Library'

export const EXPORT_TOOLS = ['wav', 'timestampedLyrics', 'separateVocals', 'midi', 'video']
export const UPLOAD_TOOLS = ['cover', 'uploadExtend', 'instrumental', 'vocals']

export function addStyleChip(form, chip, key = 'style') {
  form[key] = form[key].trim() ? `${form[key]}, ${chip}` : chip
}
