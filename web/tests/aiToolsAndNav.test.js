import { describe, expect, it } from 'vitest'
import { AI_TOOLS, AI_TOOL_GROUPS, aiToolLabel, isAiToolKey } from '../src/frame/aiTools.js'
import { headerTitle, isCompactRoute, visibleNavGroups } from '../src/frame/studioNav.js'

describe('AI_TOOLS', () => {
  it('has twenty tools in three groups in catalogue order', () => {
    expect(AI_TOOLS).toHaveLength(20)
    expect(AI_TOOL_GROUPS.map((g) => [g.label, g.tools.length])).toEqual([
      ['创作', 7],
      ['处理', 6],
      ['导出', 7],
    ])
    expect(AI_TOOL_GROUPS.flatMap((g) => g.tools)).toEqual(AI_TOOLS)
  })

  it.each([
    ['generate', true, '生成音乐'],
    ['timestampedLyrics', true, '时间轴歌词'],
    ['Generate', false, 'AI 音乐生成'],
    ['toString', false, 'AI 音乐生成'],
    [['cover'], false, 'AI 音乐生成'],
    [undefined, false, 'AI 音乐生成'],
  ])('%j: key %s, label %j', (value, isKey, label) => {
    expect(isAiToolKey(value)).toBe(isKey)
    expect(aiToolLabel(value)).toBe(label)
  })
})

describe('studio navigation', () => {
  it('drops the admin-only entries for a creator', () => {
    const labels = (admin) => visibleNavGroups(admin).flatMap((g) => g.entries.map((e) => e.label))
    expect(labels(true)).toHaveLength(13)
    expect(labels(false)).not.toContain('自研编曲训练')
    expect(labels(false)).not.toContain('智能出曲')
    expect(labels(false)).toHaveLength(11)
  })

  it.each([
    ['/studio/genre-midi-train', '我的流派编曲', true],
    ['/studio/ai-generate', 'AI 音乐生成', true],
    ['/studio/lyric-video', '歌词视频', true],
    ['/studio/reviews', '审核记录', false],
    ['/studio/whatever', '工作台概览', false],
  ])('%s is titled %j, compact %s', (path, title, compact) => {
    expect(headerTitle(path, undefined)).toBe(title)
    expect(isCompactRoute(path)).toBe(compact)
  })
})
