// What the studio layout shows around the pages: sidebar entries, header
// titles and the routes that get the compact header.
import { aiToolLabel } from './aiTools.js'

export const AI_GENERATE_PATH = '/studio/ai-generate'

// Only these pages keep their state (a running separation, a running job,
// a running upload and the files chosen for it) when the user leaves them;
// every other page starts afresh on each visit. An upload page made afresh
// would hide an upload still running, and the user would start it again.
export const KEPT_ALIVE_PAGES = ['StemSeparatePage', 'AceStepPage', 'UploadMusicPage']

export const NAV_GROUPS = [
  {
    label: '工作台',
    entries: [
      { target: '/studio/dashboard', label: '工作台概览', icon: 'grid' },
      { target: '/studio/packs', label: '资源库管理', icon: 'box' },
      { target: '/studio/tracks', label: '曲目解析', icon: 'list' },
      { target: '/studio/reviews', label: '审核记录', icon: 'check' },
      { target: '/studio/upload-music', label: '上传音乐', icon: 'upload' },
      { target: '/studio/auto-arrange', label: '自动编曲', icon: 'layers' },
      { target: '/studio/stem-separate', label: '音源分离', icon: 'split' },
      { target: '/studio/midi-gpt', label: 'MIDI-GPT', icon: 'keys' },
      { target: '/studio/genre-midi-train', label: '自研编曲训练', icon: 'cpu', adminOnly: true },
      { target: '/studio/ace-step', label: '智能出曲', icon: 'spark', adminOnly: true },
      { target: '/studio/lyric-video', label: '歌词视频', icon: 'film' },
    ],
  },
  {
    label: 'AI 导航',
    entries: [{ target: AI_GENERATE_PATH, label: 'AI 音乐生成', icon: 'wand', expandable: true }],
  },
  {
    label: '系统',
    entries: [{ target: '/studio/settings', label: '设置与更新', icon: 'gear' }],
  },
]

export function visibleNavGroups(isAdmin) {
  return NAV_GROUPS.map((g) => ({ ...g, entries: g.entries.filter((e) => !e.adminOnly || isAdmin) })).filter(
    (g) => g.entries.length > 0,
  )
}

const HEADER_TITLES = {
  '/studio/dashboard': '工作台概览',
  '/studio/packs': '资源库管理',
  '/studio/tracks': '曲目解析',
  '/studio/reviews': '审核记录',
  '/studio/ai-generate': 'AI 音乐生成',
  '/studio/settings': '设置与更新',
  '/studio/upload-music': '上传音乐',
  '/studio/auto-arrange': '自动编曲',
  '/studio/stem-separate': '音源分离',
  '/studio/midi-gpt': 'MIDI-GPT',
  '/studio/genre-midi-train': '我的流派编曲',
  '/studio/ace-step': '智能出曲',
  '/studio/lyric-video': '歌词视频',
}

const COMPACT_PREFIXES = [
  AI_GENERATE_PATH,
  '/studio/stem-separate',
  '/studio/lyric-video',
  '/studio/genre-midi-train',
  '/studio/ace-step',
]

function under(path, prefix) {
  return path === prefix || path.startsWith(prefix + '/')
}

export function isCompactRoute(path) {
  return COMPACT_PREFIXES.some((p) => under(path, p))
}

export function isGenerationRoute(path) {
  return under(path, AI_GENERATE_PATH)
}

export function headerTitle(path, currentTool) {
  if (isGenerationRoute(path)) return aiToolLabel(currentTool)
  return HEADER_TITLES[path] ?? '工作台概览'
}

export function isEntryActive(path, target) {
  return under(path, target)
}
