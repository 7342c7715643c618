// The glow backdrop's use of WebGL, against a stand-in for the web view's
// WebGL that keeps what each canvas and field texture were drawn for and
// when. The export draws from two glows in turn; every frame must still show
// its own time, and the shader's work for a frame must have been started
// before that frame is copied.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const DRIVE = { amp: 0.3, low: 0.3, mid: 0.3, high: 0.2, hit: 0 }

// A WebGL context that draws nothing: it records, per target, the time
// (uTime) and the call of drawGlowBackdrop it was drawn in.
function fakeWebGl(canvas, world, { floatTextures, bytesRefused }) {
  const constants = {
    VERTEX_SHADER: 1,
    FRAGMENT_SHADER: 2,
    TEXTURE_2D: 3,
    FRAMEBUFFER: 4,
    COLOR_ATTACHMENT0: 5,
    FRAMEBUFFER_COMPLETE: 6,
    FLOAT: 7,
    RGBA: 8,
    ARRAY_BUFFER: 9,
    STATIC_DRAW: 10,
    TRIANGLE_STRIP: 11,
    LINEAR: 12,
    CLAMP_TO_EDGE: 13,
    TEXTURE_MIN_FILTER: 14,
    TEXTURE_MAG_FILTER: 15,
    TEXTURE_WRAP_S: 16,
    TEXTURE_WRAP_T: 17,
    COMPILE_STATUS: 18,
    LINK_STATUS: 19,
    TEXTURE0: 20,
    NEAREST: 21,
    REPEAT: 22,
    UNSIGNED_BYTE: 23,
    NO_ERROR: 0,
  }
  let program = null
  let framebuffer = null
  // The field texture: a glow has one, and its finish pass samples it.
  let field = null
  let time = 0
  const noop = () => {}
  return {
    ...constants,
    getExtension: (name) => (floatTextures && name.includes('float') ? {} : null),
    activeTexture: noop,
    // A texture of bytes that the web view refuses shows as an error here.
    getError: () => (bytesRefused ? 1 : constants.NO_ERROR),
    createTexture: () => ({ drawn: null }),
    bindTexture: noop,
    texParameteri: noop,
    texImage2D: noop,
    createFramebuffer: () => ({}),
    bindFramebuffer: (_, fb) => (framebuffer = fb),
    framebufferTexture2D: (_t, _a, _k, texture) => (field = texture),
    checkFramebufferStatus: () => constants.FRAMEBUFFER_COMPLETE,
    deleteFramebuffer: noop,
    deleteTexture: noop,
    createShader: (type) => ({ type, source: '' }),
    shaderSource: (shader, source) => (shader.source = source),
    compileShader: noop,
    getShaderParameter: () => true,
    createProgram: () => ({ fragment: '' }),
    attachShader: (p, shader) => {
      if (shader.type === constants.FRAGMENT_SHADER) p.fragment = shader.source
    },
    bindAttribLocation: noop,
    linkProgram: noop,
    getProgramParameter: () => true,
    getUniformLocation: (_, name) => name,
    useProgram: (p) => (program = p),
    viewport: noop,
    uniform2f: noop,
    uniform1f: (name, v) => {
      if (name === 'uTime') time = v
    },
    uniform1i: noop,
    createBuffer: () => ({}),
    bindBuffer: noop,
    bufferData: noop,
    enableVertexAttribArray: noop,
    vertexAttribPointer: noop,
    flush: noop,
    // Reading the canvas: what it shows then, and in which call it was read.
    readPixels() {
      expect(framebuffer).toBe(null)
      world.reads.push({ ...canvas.drawn, at: world.call })
    },
    drawArrays() {
      const drawn = { time, call: world.call }
      if (framebuffer) {
        field.drawn = drawn
        world.fields.push(drawn)
        world.fragments.add(program.fragment)
        return
      }
      world.fragments.add(program.fragment)
      canvas.drawn = { ...drawn, field: program.fragment.includes('uField') ? field.drawn : null }
    },
  }
}

let world
let restore

function installFakeWebGl(options = {}) {
  world = { call: 0, fields: [], contexts: [], reads: [], fragments: new Set() }
  const original = HTMLCanvasElement.prototype.getContext
  HTMLCanvasElement.prototype.getContext = function (kind) {
    if (kind !== 'webgl') return null
    if (options.maxContexts != null && world.contexts.length >= options.maxContexts) return null
    const gl = fakeWebGl(this, world, {
      floatTextures: options.floatTextures ?? true,
      bytesRefused: options.bytesRefused ?? false,
    })
    world.contexts.push(gl)
    return gl
  }
  restore = () => (HTMLCanvasElement.prototype.getContext = original)
}

// The 2D context of the frame: what it was last given to draw.
function frameContext() {
  return {
    copied: [],
    drawImage(canvas) {
      this.copied.push({ ...canvas.drawn, at: world.call })
    },
    fillRect() {
      this.filled = true
    },
  }
}

async function freshGlow() {
  return (await freshGlowModule()).drawGlowBackdrop
}

async function freshGlowModule() {
  vi.resetModules()
  return import('../src/pages/lyric/glowShader.js')
}

const frameAt = (t) => ({ t, drive: DRIVE, travel: 0 })

// Draws frames 0..count-1 of an export at 30 fps, each with the next two
// given ahead; answers what each frame copied.
function exportFrames(drawGlowBackdrop, count) {
  const ctx = frameContext()
  for (let i = 0; i < count; i++) {
    world.call = i
    const ahead = [frameAt((i + 1) / 30), frameAt((i + 2) / 30)]
    drawGlowBackdrop(ctx, 1280, 720, i / 30, DRIVE, 0, 0.5, ahead)
  }
  return ctx.copied
}

beforeEach(() => installFakeWebGl())
afterEach(() => restore())

describe('glow backdrop of the export', () => {
  it.each([
    ['two glows in turn', {}],
    ['one glow where a second cannot be made', { maxContexts: 1 }],
  ])('shows every frame its own time, from the field of that time (%s)', async (_name, options) => {
    restore()
    installFakeWebGl(options)
    const drawGlowBackdrop = await freshGlow()
    const copied = exportFrames(drawGlowBackdrop, 40)
    expect(copied.map((c) => c.time)).toEqual(Array.from({ length: 40 }, (_, i) => i / 30))
    for (const c of copied) expect(c.field.time).toBe(c.time)
  })

  it('has drawn each frame whole, and its field, before the call that copies it', async () => {
    const drawGlowBackdrop = await freshGlow()
    const copied = exportFrames(drawGlowBackdrop, 40)
    expect(world.contexts).toHaveLength(2)
    // Nothing a frame shows was drawn in its own call, and from the third frame
    // on its field was drawn a call before its finish: the software renderer
    // had a whole frame for each.
    for (const c of copied.slice(1)) expect(c.call).toBeLessThan(c.at)
    for (const c of copied.slice(2)) expect(c.field.call).toBeLessThan(c.call)
    // Each frame's field is drawn once.
    expect(world.fields.filter((f) => f.time === 20 / 30)).toHaveLength(1)
  })

  it('draws the preview from one glow, and a plain fill without WebGL', async () => {
    let drawGlowBackdrop = await freshGlow()
    const ctx = frameContext()
    drawGlowBackdrop(ctx, 960, 540, 1.5, DRIVE, 0)
    expect(ctx.copied).toEqual([expect.objectContaining({ time: 1.5, field: null })])
    expect(world.contexts).toHaveLength(1)

    restore()
    installFakeWebGl({ maxContexts: 0 })
    drawGlowBackdrop = await freshGlow()
    const plain = frameContext()
    drawGlowBackdrop(plain, 960, 540, 1.5, DRIVE, 0)
    expect(plain.filled).toBe(true)
    expect(plain.copied).toEqual([])
  })
})

describe('glow backdrop read for frames drawn on the workers', () => {
  // Reads frames 0..count-1 as the export does, each with the next
  // READ_GLOWS given ahead; every `onCanvas`-th frame is drawn on the canvas instead
  // (the frame the stage shows).
  function readFrames(glow, count, onCanvas = 0) {
    const ctx = frameContext()
    for (let i = 0; i < count; i++) {
      world.call = i
      const ahead = Array.from({ length: glow.READ_GLOWS }, (_, k) => frameAt((i + k + 1) / 30))
      if (onCanvas && i % onCanvas === 0) {
        glow.drawGlowBackdrop(ctx, 1280, 720, i / 30, DRIVE, 0, 0.5, ahead)
        continue
      }
      const backdrop = glow.glowBackdropReader(1280, 720, i / 30, DRIVE, 0, 0.5, ahead)
      expect([backdrop.width, backdrop.height]).toEqual([640, 360])
      backdrop.read(new Uint8Array(640 * 360 * 4))
    }
    return world.reads
  }

  it.each([
    ['six glows in turn', {}, 3, 3],
    ['five where a sixth cannot be made', { maxContexts: 5 }, 2, 3],
    ['three where a fourth cannot be made', { maxContexts: 3 }, 2, 1],
    ['two where a third cannot be made', { maxContexts: 2 }, 1, 1],
  ])(
    'reads every frame at its own time, drawn calls ahead (%s)',
    async (_name, options, callsAhead, fieldLead) => {
      restore()
      installFakeWebGl(options)
      const reads = readFrames(await freshGlowModule(), 40)
      expect(reads.map((r) => r.time)).toEqual(Array.from({ length: 40 }, (_, i) => i / 30))
      for (const r of reads) expect(r.field.time).toBe(r.time)
      // Once the turns are going, each was drawn whole `callsAhead` calls
      // before its read, and its field `fieldLead` calls before that: the
      // renderer had that many frames for each.
      for (const r of reads.slice(12)) {
        expect(r.call).toBe(r.at - callsAhead)
        expect(r.field.call).toBe(r.call - fieldLead)
      }
      expect(world.fields.filter((f) => f.time === 20 / 30)).toHaveLength(1)
    },
  )

  it('keeps every frame its own time with frames drawn on the canvas among them', async () => {
    const glow = await freshGlowModule()
    const reads = readFrames(glow, 60, 7)
    const expected = Array.from({ length: 60 }, (_, i) => i / 30).filter((_, i) => i % 7 !== 0)
    expect(reads.map((r) => r.time)).toEqual(expected)
    for (const r of reads) expect(r.field.time).toBe(r.time)
  })

  it('leaves the frame to the canvas with one glow or none', async () => {
    restore()
    installFakeWebGl({ maxContexts: 1 })
    const glow = await freshGlowModule()
    const ahead = [1, 2, 3].map((k) => frameAt(k / 30))
    expect(glow.glowBackdropReader(1280, 720, 0, DRIVE, 0, 0.5, ahead)).toBe(null)
  })
})

describe('noise lattice of the glow', () => {
  // The hash of a lattice point as the shader's one-pass form gives it.
  const hash = (x, y) => {
    const s = Math.sin(x * 127.1 + y * 311.7) * 43758.5453
    return s - Math.floor(s)
  }

  it("holds the hashes of each cell's corners: the noise is continuous across cells and the wrap", async () => {
    const { LATTICE, latticeHashes } = await freshGlowModule()
    const bytes = latticeHashes()
    const texel = (x, y) => {
      const o = 4 * (((y + LATTICE) % LATTICE) * LATTICE + ((x + LATTICE) % LATTICE))
      return bytes.slice(o, o + 4)
    }
    expect(bytes).toHaveLength(LATTICE * LATTICE * 4)
    for (const [x, y] of [
      [0, 0],
      [17, 200],
      [LATTICE - 1, 5],
      [9, LATTICE - 1],
      [LATTICE - 1, LATTICE - 1],
    ]) {
      const [h00, h10, h01, h11] = texel(x, y)
      expect(h00).toBe(Math.round(255 * hash(x, y)))
      // The right edge of this cell is the left edge of the next, the top
      // edge the bottom edge of the one above: no seam in the smoke.
      expect([h10, h11]).toEqual([texel(x + 1, y)[0], texel(x + 1, y)[2]])
      expect([h01, h11]).toEqual([texel(x, y + 1)[0], texel(x, y + 1)[1]])
    }
  })

  it.each([
    ['looked up where the web view takes the lattice', {}, true],
    ['hashed per corner where it does not', { bytesRefused: true }, false],
  ])('draws the field with its noise %s', async (_name, options, looked) => {
    restore()
    installFakeWebGl(options)
    const drawGlowBackdrop = await freshGlow()
    exportFrames(drawGlowBackdrop, 4)
    expect(world.fragments.size).toBe(2)
    for (const fragment of world.fragments) expect(fragment.startsWith('#define LATTICE')).toBe(looked)
  })
})
