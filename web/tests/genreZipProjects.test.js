import { deflateRawSync } from 'node:zlib'
import { describe, expect, it } from 'vitest'
import { flpFilesFromZip } from '../src/pages/arrange/genreTrain/zipProjects.js'

const enc = new TextEncoder()
const project = (tag, size = 64) => {
  const b = new Uint8Array(size).fill(0x20)
  b.set(enc.encode('FLhd'), 0)
  b.set(enc.encode(tag), 8)
  return b
}

// A ZIP archive as Node's zlib writes its members: [{ name, data, method }].
function makeZip(entries) {
  const locals = []
  const centrals = []
  let offset = 0
  for (const e of entries) {
    const name = enc.encode(e.name)
    const stored = e.method === 0
    const body = stored ? e.data : deflateRawSync(e.data)
    const local = new Uint8Array(30 + name.length + body.length)
    const lv = new DataView(local.buffer)
    lv.setUint32(0, 0x04034b50, true)
    lv.setUint16(8, stored ? 0 : 8, true)
    lv.setUint32(18, body.length, true)
    lv.setUint32(22, e.data.length, true)
    lv.setUint16(26, name.length, true)
    local.set(name, 30)
    local.set(body, 30 + name.length)
    const central = new Uint8Array(46 + name.length)
    const cv = new DataView(central.buffer)
    cv.setUint32(0, 0x02014b50, true)
    cv.setUint16(10, stored ? 0 : 8, true)
    cv.setUint32(20, e.compressedSize ?? body.length - (e.cutBy ?? 0), true)
    cv.setUint32(24, e.data.length, true)
    cv.setUint16(28, name.length, true)
    cv.setUint32(42, e.localOffset ?? offset, true)
    central.set(name, 46)
    locals.push(local)
    centrals.push(central)
    offset += local.length
  }
  const cdSize = centrals.reduce((n, c) => n + c.length, 0)
  const end = new Uint8Array(22)
  const ev = new DataView(end.buffer)
  ev.setUint32(0, 0x06054b50, true)
  ev.setUint16(8, entries.length, true)
  ev.setUint16(10, entries.length, true)
  ev.setUint32(12, cdSize, true)
  ev.setUint32(16, offset, true)
  const out = new Uint8Array(offset + cdSize + 22)
  let at = 0
  for (const part of [...locals, ...centrals, end]) {
    out.set(part, at)
    at += part.length
  }
  return out
}

describe('projects from a ZIP archive', () => {
  it('takes the .flp projects, deflated or stored, and nothing else', async () => {
    const zip = makeZip([
      { name: 'songs/one.flp', data: project('one') },
      { name: 'songs\\two.FLP', data: project('two'), method: 0 },
      { name: 'songs/loop.wav', data: new Uint8Array(100) },
      { name: 'fake.flp', data: enc.encode('not a project, but longer than 22 bytes'), method: 0 },
      { name: 'dir.flp/', data: new Uint8Array(0), method: 0 },
    ])
    const found = await flpFilesFromZip(zip, 'pack.zip')
    expect(found.map((p) => p.name)).toEqual(['one.flp', 'two.FLP'])
    expect(found[0].data).toEqual(project('one'))
    expect(found[1].data).toEqual(project('two'))
  })

  it('an archive without projects gives none', async () => {
    expect(await flpFilesFromZip(makeZip([{ name: 'a.wav', data: new Uint8Array(30) }]), 'a.zip')).toEqual([])
  })

  it.each([
    ['no end record', () => enc.encode('PK but nothing else at all, just text')],
    ['too short', () => new Uint8Array(10)],
    [
      'truncated',
      () => {
        const zip = makeZip([{ name: 'one.flp', data: project('one', 4000) }])
        return zip.subarray(0, zip.length - 30)
      },
    ],
    [
      'a stated size past the end',
      () => makeZip([{ name: 'one.flp', data: project('one'), compressedSize: 0x7fffffff }]),
    ],
    [
      'a central directory past the end',
      () => {
        const zip = makeZip([{ name: 'one.flp', data: project('one') }])
        new DataView(zip.buffer).setUint32(zip.length - 22 + 16, 0xfffffff0, true)
        return zip
      },
    ],
    [
      'a deflate stream cut short',
      () => makeZip([{ name: 'one.flp', data: project('one', 5000), cutBy: 4 }]),
    ],
  ])('%s is not a valid zip', async (_name, make) => {
    await expect(flpFilesFromZip(make(), 'bad.zip')).rejects.toThrow('bad.zip 不是有效 zip')
  })

  it('a local header offset past the end skips the entry', async () => {
    const zip = makeZip([{ name: 'one.flp', data: project('one'), localOffset: 0x7ffffff0 }])
    expect(await flpFilesFromZip(zip, 'x.zip')).toEqual([])
  })

  it('a bomb stops at the cap instead of filling the memory', async () => {
    const bomb = new Uint8Array(8 * 1024 * 1024)
    bomb.set(enc.encode('FLhd'), 0)
    const zip = makeZip([{ name: 'huge.flp', data: bomb }])
    expect(zip.length).toBeLessThan(64 * 1024)
    await expect(flpFilesFromZip(zip, 'bomb.zip', { maxEntry: 1024 * 1024 })).rejects.toThrow(
      'bomb.zip 里的 huge.flp 解压后太大',
    )
  })
})
