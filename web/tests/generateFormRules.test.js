// The checks and requests of the upload, voice and source-task tools, and
// filling a form from the selected library result.
import { describe, expect, it } from 'vitest'
import {
  customVoiceBody,
  defaultForms,
  sourceTaskRequest,
  uploadToolRequest,
  voiceIdFromText,
  voicePhraseBody,
} from '../src/pages/ai/generate/generateForms.js'
import { fillFromSelection } from '../src/pages/ai/generate/fillFromSelection.js'

const TASK = 'c'.repeat(32)
const UUID = '123e4567-e89b-42d3-a456-426614174000'

function formsWith(name, values) {
  const forms = defaultForms()
  Object.assign(forms[name], values)
  return forms
}

describe('upload tools', () => {
  it.each([
    ['cover', { source: 'upload' }, '请先上传本地音频'],
    ['cover', { source: 'task', taskId: TASK }, '用已有曲目翻唱时，需要任务 ID 和曲目 ID'],
    ['cover', { source: 'task', taskId: ' ', audioId: UUID }, '用已有曲目翻唱时，需要任务 ID 和曲目 ID'],
  ])('%s with %j is refused: %s', (tool, values, error) => {
    expect(uploadToolRequest(tool, formsWith(tool, values))).toEqual({ error, shortTitle: '参数无效' })
  })

  it('a cover from a library track drops the upload; one from a file drops the track', () => {
    const fromTask = uploadToolRequest(
      'cover',
      formsWith('cover', { source: 'task', taskId: TASK, audioId: UUID, uploadUrl: 'https://x/u.mp3' }),
    )
    expect(fromTask.call).toBe('uploadCover')
    expect(fromTask.params).toMatchObject({ uploadUrl: '', taskId: TASK, audioId: UUID })
    const fromFile = uploadToolRequest(
      'cover',
      formsWith('cover', { uploadUrl: 'https://x/u.mp3', taskId: TASK, audioId: UUID, prompt: ' 主歌 ' }),
    )
    expect(fromFile.params).toMatchObject({
      uploadUrl: 'https://x/u.mp3',
      taskId: '',
      audioId: '',
      lyrics: '主歌',
    })
  })

  it.each([
    ['uploadExtend', { tags: 'rock' }, 'uploadExtend', { style: 'rock' }],
    ['uploadExtend', { style: 'jazz', tags: 'rock' }, 'uploadExtend', { style: 'jazz' }],
    ['instrumental', { style: 'lofi' }, 'addInstrumental', { tags: 'lofi' }],
    ['instrumental', { style: 'lofi', tags: 'chill' }, 'addInstrumental', { tags: 'chill' }],
    ['vocals', { tags: 'soul' }, 'addVocals', { style: 'soul' }],
  ])('%s with %j calls %s with %j', (tool, values, call, expected) => {
    const r = uploadToolRequest(tool, formsWith(tool, { uploadUrl: 'https://x/u.mp3', ...values }))
    expect(r.call).toBe(call)
    expect(r.params).toMatchObject(expected)
  })
})

describe('voice and source task', () => {
  const voice = (values) => ({ ...defaultForms().voice, ...values })
  it.each([
    [{}, '请先上传源人声'],
    [{ voiceUrl: 'https://v', vocalStartS: 15, vocalEndS: 15 }, '人声终点必须晚于起点'],
    [{ voiceUrl: 'https://v', vocalStartS: 20, vocalEndS: 5 }, '人声终点必须晚于起点'],
  ])('a phrase for %j is refused: %s', (values, error) => {
    expect(voicePhraseBody(voice(values))).toEqual({ error })
  })

  it('the phrase body rounds the span and keeps the language', () => {
    expect(
      voicePhraseBody(voice({ voiceUrl: 'https://v', vocalStartS: 1.4, vocalEndS: 12.6, language: 'ja' })),
    ).toEqual({ body: { voiceUrl: 'https://v', vocalStartS: 1, vocalEndS: 13, language: 'ja' } })
  })

  it.each([
    [{}, '请先拿到验证句，再上传对着唱的录音'],
    [{ taskId: TASK }, '请先拿到验证句，再上传对着唱的录音'],
    [{ verifyUrl: 'https://r' }, '请先拿到验证句，再上传对着唱的录音'],
  ])('a voice for %j is refused', (values, error) => {
    expect(customVoiceBody(voice(values))).toEqual({ error })
  })

  it('the voice body sends only the texts that are filled', () => {
    expect(
      customVoiceBody(
        voice({ taskId: TASK, verifyUrl: 'https://r', voiceName: ' 阿宁 ', description: '  ' }),
      ),
    ).toEqual({
      body: { taskId: TASK, verifyUrl: 'https://r', singerSkillLevel: 'beginner', voiceName: '阿宁' },
    })
  })

  it.each([
    ['voiceId\nv-42', 'v-42'],
    ['名字\nvoiceId\nabc_1 later', 'abc_1'],
    ['voiceId v-42', ''],
    [undefined, ''],
  ])('the voice ID in %j is %j', (text, id) => {
    expect(voiceIdFromText(text)).toBe(id)
  })

  it.each([
    ['', { error: '请填写原音乐任务 ID' }],
    ['   ', { error: '请填写原音乐任务 ID' }],
    [` ${TASK} `, { body: TASK }],
  ])('the source task %j', (id, expected) => {
    expect(sourceTaskRequest(id)).toEqual(expected)
  })
})

describe('filling from the selection', () => {
  const pick = (label, trackId, taskId = TASK) => ({
    entry: { label, taskId },
    track: { id: trackId },
    index: 0,
  })
  it.each([
    ['wav', null, null, '请先在右侧选中一首带任务 ID 的曲目'],
    ['wav', pick('生成音乐', UUID, '上传失败'), null, '当前条目没有有效的 taskId'],
    ['midi', pick('多轨分离', UUID, '上传失败'), null, '当前条目没有有效的 taskId'],
    ['coverImage', pick('生成音乐', UUID, '上传失败'), null, '请先在右侧选中一首带任务 ID 的曲目'],
    [
      'wav',
      pick('生成音乐', 'legacy-0'),
      null,
      '当前曲目缺少官方 audioId（id 字段），请等待回调完成或重新同步',
    ],
    [
      'video',
      pick('MIDI 导出', UUID),
      null,
      '「MIDI 导出」不能作为来源，请选择「生成音乐」或「延长音乐」的曲目',
    ],
    ['separateVocals', pick('延长音乐', UUID), { utility: { taskId: TASK, audioId: UUID } }, null],
    ['midi', pick('人声分离', UUID), null, 'split_stem'],
    ['midi', pick('多轨分离', 'vocals'), { utility: { taskId: TASK, audioId: '' } }, null],
    ['persona', pick('生成音乐', 'legacy-0'), null, '当前曲目还没有 audioId'],
    ['persona', pick('生成音乐', UUID), { persona: { taskId: TASK, audioId: UUID } }, null],
    ['cover', pick('生成音乐', UUID), { cover: { source: 'task', taskId: TASK, audioId: UUID } }, null],
    ['replaceSection', pick('生成音乐', 'x'), { replace: { mode: 'task', taskId: TASK, audioId: '' } }, null],
    ['coverImage', pick('生成音乐', 'x'), { coverImage: { taskId: TASK } }, null],
    ['recovery', pick('封面图', 'x'), { recovery: { sunoTaskId: TASK } }, null],
  ])('%s from %j', (tool, selection, filled, refusal) => {
    const forms = defaultForms()
    const r = fillFromSelection(tool, selection, forms, '工具')
    if (refusal) {
      expect(r.message).toContain(refusal)
      expect(r.label).toBe(tool === 'persona' ? '生成人设' : '工具')
      expect(forms).toEqual(defaultForms())
    } else {
      expect(r).toBeNull()
      for (const [name, values] of Object.entries(filled)) expect(forms[name]).toMatchObject(values)
    }
  })
})
