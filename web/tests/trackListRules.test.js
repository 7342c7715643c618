import { describe, expect, it } from 'vitest'
import {
  clearQuestion,
  clipDurationSeconds,
  clipRunFailure,
  clipRunMessage,
  clipStartSeconds,
  durationText,
  effectiveOutputFolder,
  exportTrackList,
  trackLabel,
} from '../src/pages/studio/tracks/trackListRules.js'

describe('effective output folder', () => {
  it.each([
    ['', '', ''],
    ['', '/music/set', '/music/set/_previews'],
    ['   ', '/music/set', '/music/set/_previews'],
    ['  /clips  ', '/music/set', '/clips'],
    ['/clips', '', '/clips'],
    ['', '/', '/_previews'],
  ])('setting %j with folder %j gives %j', (setting, folder, expected) => {
    expect(effectiveOutputFolder(setting, folder)).toBe(expected)
  })
})

describe('clip seconds sent to generate_previews', () => {
  it.each([
    [30, 30],
    [12.6, 13],
    [12.5, 13],
    [12.4, 12],
    [-3, 0],
    [-0.4, 0],
    ['', 0],
  ])('start %j sends %j', (field, sent) => {
    expect(clipStartSeconds(field)).toBe(sent)
  })

  it.each([
    [3, 5],
    [0, 30],
    ['', 30],
    [Number.NaN, 30],
    [0.3, 5],
    [29.5, 30],
    [120, 120],
    [44.4, 44],
  ])('duration %j sends %j', (field, sent) => {
    expect(clipDurationSeconds(field)).toBe(sent)
  })
})

describe('labels and lengths', () => {
  it.each([
    [{ artist: 'A', title: 'Song' }, 'A - Song'],
    [{ artist: '', title: 'Song' }, 'Song'],
    [{ artist: 'A', title: '' }, 'A - 未命名'],
    [{}, '未命名'],
    [undefined, '未命名'],
  ])('track %j reads %j', (track, label) => {
    expect(trackLabel(track)).toBe(label)
  })

  it.each([
    [0, '0:00'],
    [7.4, '0:07'],
    [59.5, '1:00'],
    [125.2, '2:05'],
    [3600, '60:00'],
  ])('decoded length %j reads %j', (sec, text) => {
    expect(durationText(sec)).toBe(text)
  })
})

describe('export file', () => {
  it('keeps the six keys in order, the edited texts and two-space indents', () => {
    const text = exportTrackList([
      { title: 'T', artist: 'A', genre: '无', duration: '', bpm: '128', version: 'Mix', preview_url: 'x' },
      { artist: 'B', title: 'U' },
    ])
    expect(text).toBe(`[
  {
    "artist": "A",
    "title": "T",
    "version": "Mix",
    "bpm": "128",
    "genre": "无",
    "duration": ""
  },
  {
    "artist": "B",
    "title": "U",
    "version": "",
    "bpm": "",
    "genre": "",
    "duration": ""
  }
]`)
    expect(exportTrackList([])).toBe('[]')
  })
})

describe('messages', () => {
  it('tells a clean run in green and a partial one in orange', () => {
    const ok = { success: true }
    const bad = { success: false }
    expect(clipRunMessage([ok, ok], '/m/_previews')).toEqual({
      text: '已全部剪辑到本地：/m/_previews',
      good: true,
    })
    expect(clipRunMessage([ok, bad, ok, bad, bad], '/out')).toEqual({
      text: '2 首已写入本地，3 首失败 · 输出：/out',
      good: false,
    })
    expect(clipRunFailure('ffmpeg 未找到：/x/ffmpeg')).toBe(
      '批量剪辑失败：ffmpeg 未找到：/x/ffmpeg（请检查设置页 ffmpeg）',
    )
  })

  it('asks before clearing with or without a folder', () => {
    expect(clearQuestion('/m/_previews')).toBe(
      '将清空页面，并删除输出目录中的剪辑文件：\n/m/_previews\n\n此操作不可恢复，是否继续？',
    )
    expect(clearQuestion('')).toBe('将清空页面并删除已生成的剪辑文件。此操作不可恢复，是否继续？')
  })
})
