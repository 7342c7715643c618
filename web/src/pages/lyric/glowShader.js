// The backdrop without a cover: light and smoke drawn by a fragment shader
// on off-screen WebGL canvases, driven by the song's loudness bands.

import { textureTarget } from './webglTarget.js'

const VERTEX = `
attribute vec2 aPos;
void main() { gl_Position = vec4(aPos, 0.0, 1.0); }
`

// The smooth field at uv: its colour before grain and vignette, and the
// mask that sets the grain's strength.
const FIELD = `
precision highp float;
uniform vec2 uRes;
uniform float uTime, uAmp, uLow, uMid, uHigh, uHit;

float hash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }
#ifdef LATTICE
// The four corners' hashes of the cell at floor(p), looked up: the field
// takes 24 noises a pixel, and four sines each were most of its cost on the
// software renderer.
uniform sampler2D uLattice;
float noise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = p - i;
  vec2 u = f * f * (3.0 - 2.0 * f);
  vec4 h = texture2D(uLattice, (i + 0.5) / LATTICE);
  return mix(mix(h.x, h.y, u.x), mix(h.z, h.w, u.x), u.y);
}
#else
float noise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  return mix(mix(hash(i), hash(i + vec2(1.0, 0.0)), u.x),
             mix(hash(i + vec2(0.0, 1.0)), hash(i + vec2(1.0, 1.0)), u.x), u.y);
}
#endif
float fbm(vec2 p) {
  float v = 0.0;
  float a = 0.5;
  for (int i = 0; i < 4; i++) { v += a * noise(p); p = p * 2.03 + vec2(1.7, 9.2); a *= 0.5; }
  return v;
}
float ribs(vec2 p) {
  float v = 0.0;
  float a = 0.55;
  for (int i = 0; i < 4; i++) {
    float r = 1.0 - abs(2.0 * noise(p) - 1.0);
    v += a * r * r;
    p = p * 2.05 + vec2(3.1, 1.7);
    a *= 0.5;
  }
  return v;
}
vec4 field(vec2 uv) {
  float aspect = uRes.x / uRes.y;
  float breathe = 1.0 + 0.34 * uLow + 0.22 * uHit;
  vec2 p = (uv - 0.5) * vec2(aspect, 1.0) / breathe;
  float T = uTime * (0.34 + 0.85 * uAmp);
  float drift = T * (0.55 + 0.4 * uLow);
  vec2 q = vec2(fbm(1.35 * p + vec2(drift, -0.4 * drift)), fbm(1.35 * p + vec2(5.2, -drift)));
  vec2 r = vec2(fbm(p + 2.4 * q + vec2(1.7, 9.2) + 0.7 * drift),
                fbm(p + 2.4 * q + vec2(8.3, 2.8) - 0.45 * drift));
  float smoke = fbm(1.7 * p + 2.5 * r);
  float silk = ribs((2.1 + 1.4 * uHigh) * p + 1.6 * r + vec2(0.9 * T, -0.35 * T));
  vec2 core = vec2(0.08 * sin(0.37 * T), 0.05 * cos(0.29 * T));
  float dL = length(p - vec2(-0.46 + 0.2 * uMid, 0.04) + core);
  float dC = length(p - vec2(0.0, -0.02) - 0.4 * core);
  float dR = length(p - vec2(0.58 - 0.16 * uHigh, 0.02) - core);
  float edge = 0.35 + 0.65 * smoke;
  float gL = exp(-dL * dL * (3.6 - 1.1 * uMid)) * edge * (0.42 + 0.95 * uMid);
  float gC = exp(-dC * dC * (1.85 - 0.55 * uLow)) * (0.5 + 0.85 * uLow + 0.35 * smoke);
  float gR = exp(-dR * dR * (3.5 - 0.8 * uHigh)) * edge * (0.32 + uHigh);
  float mask = clamp(gL + 0.85 * gC + gR, 0.0, 1.4);
  vec3 c = vec3(0.012, 0.008, 0.028)
    + vec3(0.16, 0.14, 0.92) * gL * (0.45 + 0.9 * smoke)
    + vec3(0.86, 0.08, 0.38) * gC
    + vec3(1.0, 0.38, 0.1) * gR
    + vec3(1.0, 0.62, 0.78) * pow(silk, 2.4) * mask * (0.22 + 0.7 * uHigh + 0.45 * uHit)
    + vec3(0.95, 0.35, 0.55) * smoke * smoke * smoke * mask * (0.08 + 0.28 * uAmp)
    + vec3(1.0, 0.9, 0.95) * uHit * exp(-1.7 * dot(p, p)) * 0.7;
  return vec4(c, mask);
}
`

// Grain (new every 1/18 s) and vignette, added per pixel of the output.
const FINISH = `
vec4 finish(vec2 uv, vec4 f) {
  vec3 c = f.rgb;
  c += (hash(gl_FragCoord.xy + floor(18.0 * uTime)) - 0.5) * (0.035 + 0.04 * f.a);
  c *= smoothstep(1.35, 0.22, length((uv - 0.5) * vec2(uRes.x / uRes.y, 1.0)));
  return vec4(c, 1.0);
}
`

// The whole backdrop in one pass, every pixel its own field.
const FRAGMENT = `${FIELD}${FINISH}
void main() {
  vec2 uv = gl_FragCoord.xy / uRes;
  gl_FragColor = finish(uv, field(uv));
}
`

// The field alone, into a float texture of a fraction of the output's size.
const FIELD_FRAGMENT = `${FIELD}
void main() { gl_FragColor = field(gl_FragCoord.xy / uRes); }
`

// The output from that texture, stretched, with the grain and vignette of
// each output pixel: the same grain as the one pass, so only the smooth
// field is interpolated.
const FINISH_FRAGMENT = `${FIELD}${FINISH}
uniform sampler2D uField;
void main() {
  vec2 uv = gl_FragCoord.xy / uRes;
  gl_FragColor = finish(uv, texture2D(uField, uv));
}
`

const UNIFORMS = ['uRes', 'uTime', 'uAmp', 'uLow', 'uMid', 'uHigh', 'uHit', 'uField', 'uLattice']
// The export's field is drawn at this fraction of its output and stretched.
const FIELD_DETAIL = 0.5

// The noise's lattice repeats every LATTICE cells, far more than a frame
// spans (about 60 at the finest octave).
export const LATTICE = 256
const LATTICE_UNIT = 1

// The hash of every lattice point, as bytes: texel (x, y) holds the hashes
// of its cell's corners (x, y), (x + 1, y), (x, y + 1) and (x + 1, y + 1),
// wrapping at the lattice's edge. Eight bits a value are far finer than the
// smoke's shading shows.
let latticeBytes = null
export function latticeHashes() {
  if (latticeBytes) return latticeBytes
  const hash = new Float64Array(LATTICE * LATTICE)
  for (let y = 0; y < LATTICE; y++)
    for (let x = 0; x < LATTICE; x++) {
      const s = Math.sin(x * 127.1 + y * 311.7) * 43758.5453
      hash[y * LATTICE + x] = s - Math.floor(s)
    }
  const at = (x, y) => Math.round(255 * hash[(y % LATTICE) * LATTICE + (x % LATTICE)])
  latticeBytes = new Uint8Array(LATTICE * LATTICE * 4)
  for (let y = 0; y < LATTICE; y++)
    for (let x = 0; x < LATTICE; x++) {
      const o = 4 * (y * LATTICE + x)
      latticeBytes[o] = at(x, y)
      latticeBytes[o + 1] = at(x + 1, y)
      latticeBytes[o + 2] = at(x, y + 1)
      latticeBytes[o + 3] = at(x + 1, y + 1)
    }
  return latticeBytes
}

// The lattice as a texture on its own unit (no pass draws into it), or false
// where the web view will not take it: the shader then hashes every corner.
function loadLattice(gl) {
  const texture = gl.createTexture()
  if (!texture) return false
  gl.activeTexture(gl.TEXTURE0 + LATTICE_UNIT)
  gl.bindTexture(gl.TEXTURE_2D, texture)
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST)
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST)
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.REPEAT)
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.REPEAT)
  const bytes = latticeHashes()
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, LATTICE, LATTICE, 0, gl.RGBA, gl.UNSIGNED_BYTE, bytes)
  gl.activeTexture(gl.TEXTURE0)
  return gl.getError() === gl.NO_ERROR
}

function compile(gl, type, source) {
  const shader = gl.createShader(type)
  gl.shaderSource(shader, source)
  gl.compileShader(shader)
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(shader))
  return shader
}

function link(gl, fragment, lattice) {
  const source = lattice ? `#define LATTICE ${LATTICE.toFixed(1)}\n${fragment}` : fragment
  const program = gl.createProgram()
  gl.attachShader(program, compile(gl, gl.VERTEX_SHADER, VERTEX))
  gl.attachShader(program, compile(gl, gl.FRAGMENT_SHADER, source))
  gl.bindAttribLocation(program, 0, 'aPos')
  gl.linkProgram(program)
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program))
  const loc = Object.fromEntries(UNIFORMS.map((u) => [u, gl.getUniformLocation(program, u)]))
  return { program, loc }
}

// The field's texture and its framebuffer, where the web view can draw into
// a float texture and filter it (half floats hold the field's range and
// far more than the 8 bits of the output); null where it cannot.
function fieldTarget(gl) {
  const float = gl.getExtension('OES_texture_float')
  const floatLinear = gl.getExtension('OES_texture_float_linear')
  const half = gl.getExtension('OES_texture_half_float')
  const halfLinear = gl.getExtension('OES_texture_half_float_linear')
  const types = []
  if (float && floatLinear) types.push(gl.FLOAT)
  if (half && halfLinear) types.push(half.HALF_FLOAT_OES)
  for (const type of types) {
    const target = textureTarget(gl, 2, 2, type, gl.LINEAR)
    if (target) return { ...target, type, width: 2, height: 2 }
  }
  return null
}

function createGlow() {
  const canvas = document.createElement('canvas')
  const gl = canvas.getContext('webgl', {
    antialias: false,
    alpha: false,
    premultipliedAlpha: false,
    preserveDrawingBuffer: true,
  })
  if (!gl) return null
  const lattice = loadLattice(gl)
  const whole = link(gl, FRAGMENT, lattice)
  const buffer = gl.createBuffer()
  gl.bindBuffer(gl.ARRAY_BUFFER, buffer)
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW)
  gl.enableVertexAttribArray(0)
  gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0)
  // The two passes are a saving only; without them the export draws in one.
  let split = null
  try {
    const target = fieldTarget(gl)
    if (target)
      split = {
        target,
        field: link(gl, FIELD_FRAGMENT, lattice),
        finish: link(gl, FINISH_FRAGMENT, lattice),
      }
  } catch {
    split = null
  }
  return { canvas, gl, whole, split }
}

// The glows made so far, each a canvas and context of its own: the first
// draws the preview and every frame; the export draws from the first two in
// turn. A web view without WebGL (or the shader) gets a plain fill and no
// second attempt; a second glow that cannot be made leaves the export with
// the first alone.
const glows = []
const tried = []

function glowAt(index) {
  while (glows.length <= index && !tried[glows.length]) {
    tried[glows.length] = true
    let made = null
    try {
      made = createGlow()
    } catch {
      made = null
    }
    if (!made) break
    // What its canvas and its field texture were last drawn for.
    made.drawnKey = ''
    made.fieldKey = ''
    glows.push(made)
  }
  return glows[index] ?? null
}

function drawPass(gl, { program, loc }, width, height, time, drive) {
  gl.useProgram(program)
  gl.viewport(0, 0, width, height)
  gl.uniform2f(loc.uRes, width, height)
  gl.uniform1f(loc.uTime, time)
  gl.uniform1f(loc.uAmp, drive.amp)
  gl.uniform1f(loc.uLow, drive.low)
  gl.uniform1f(loc.uMid, drive.mid)
  gl.uniform1f(loc.uHigh, drive.high)
  gl.uniform1f(loc.uHit, drive.hit)
  if (loc.uField) gl.uniform1i(loc.uField, 0)
  if (loc.uLattice) gl.uniform1i(loc.uLattice, LATTICE_UNIT)
  gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4)
}

function keyOf(cw, ch, twoPass, time, drive) {
  return [cw, ch, twoPass, time, drive.amp, drive.low, drive.mid, drive.high, drive.hit].join(',')
}

// The first of the two passes: the field into the glow's texture. Sampling
// that texture makes the software renderer finish this pass first, so it is
// started ahead and has run by the time the second pass needs it.
function startField(glow, cw, ch, time, drive) {
  const { gl, split } = glow
  const key = keyOf(cw, ch, true, time, drive)
  if (key === glow.fieldKey) return
  const { target } = split
  const fw = Math.max(2, Math.round(cw * FIELD_DETAIL))
  const fh = Math.max(2, Math.round(ch * FIELD_DETAIL))
  gl.bindTexture(gl.TEXTURE_2D, target.texture)
  if (target.width !== fw || target.height !== fh) {
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, fw, fh, 0, gl.RGBA, target.type, null)
    target.width = fw
    target.height = fh
  }
  gl.bindFramebuffer(gl.FRAMEBUFFER, target.framebuffer)
  drawPass(gl, split.field, fw, fh, time, drive)
  gl.bindFramebuffer(gl.FRAMEBUFFER, null)
  gl.flush()
  glow.fieldKey = key
}

// The backdrop on the glow's canvas: in one pass, or (twoPass) from the
// field's texture.
function renderField(glow, cw, ch, time, drive, twoPass) {
  const { canvas, gl, whole, split } = glow
  const key = keyOf(cw, ch, twoPass, time, drive)
  if (key === glow.drawnKey) return
  if (canvas.width !== cw || canvas.height !== ch) {
    canvas.width = cw
    canvas.height = ch
  }
  if (twoPass) {
    startField(glow, cw, ch, time, drive)
    drawPass(gl, split.finish, cw, ch, time, drive)
  } else {
    drawPass(gl, whole, cw, ch, time, drive)
  }
  gl.flush()
  glow.drawnKey = key
}

const frameTime = (frame) => frame.t + frame.travel

// The export's frames from two glows in turn: the canvas copied now was
// drawn whole while the last frame was encoded. Then the next frame is drawn
// whole on the other glow (its field was started a frame ago) and the field
// of the frame after it is started on this one; the software renderer runs
// both while the caller goes on with this frame.
function drawAlternating(ctx, w, h, cw, ch, now, [next, afterNext], pair) {
  const key = keyOf(cw, ch, true, frameTime(now), now.drive)
  const shown = pair.find((g) => g.drawnKey === key) ?? pair[0]
  renderField(shown, cw, ch, frameTime(now), now.drive, true)
  ctx.drawImage(shown.canvas, 0, 0, w, h)
  const other = shown === pair[0] ? pair[1] : pair[0]
  renderField(other, cw, ch, frameTime(next), next.drive, true)
  if (afterNext) startField(shown, cw, ch, frameTime(afterNext), afterNext.drive)
}

// Glows the export's frames are read from in turn. A frame's field is
// started FIELD_LEAD frames before its backdrop is drawn from it: drawing
// from the field makes the renderer finish the field first, and with one
// frame between them the page's thread waited there for almost half of the
// export while the encoders kept the other cores busy. The backdrop is drawn
// frames before it is read for the same reason. Six WebGL contexts stay well
// inside the web view's limit of sixteen.
export const READ_GLOWS = 6
const FIELD_LEAD = 3

// The export's glow backdrop of time t as pixels, for a frame whose layers
// are drawn off the page's thread: read back at the glow's own size instead
// of copied into a 2D canvas (that copy stretched it on the page's thread).
// ahead: the frames that follow, as drawLyricFrame gives them (at least
// READ_GLOWS of them for the glows to take turns). Answers { width, height,
// read(view) }, read putting the backdrop into view bottom row first (as
// WebGL reads) and then starting the frames ahead; or null where fewer than
// two glows can be had (the caller then draws on its canvas).
export function glowBackdropReader(w, h, t, drive, travel, scale, ahead) {
  if (scale >= 1 || !ahead?.length) return null
  const pool = []
  for (let i = 0; i < READ_GLOWS; i++) {
    const glow = glowAt(i)
    if (!glow?.split) break
    pool.push(glow)
  }
  if (pool.length < 2 || ahead.length < pool.length) return null
  const cw = Math.max(2, Math.floor(w * scale))
  const ch = Math.max(2, Math.floor(h * scale))
  const keyAt = (frame) => keyOf(cw, ch, true, frameTime(frame), frame.drive)
  const now = { t, drive, travel }
  const shown = pool.find((g) => g.drawnKey === keyAt(now)) ?? pool[0]
  renderField(shown, cw, ch, frameTime(now), drive, true)
  // Frame N reads this glow; then the backdrop of frame N + turns - lead is
  // drawn on the glow holding its field, and the field of frame N + turns is
  // started on this one. With fewer glows the lead is shorter.
  const turns = pool.length
  const lead = Math.max(1, Math.min(FIELD_LEAD, turns - 2))
  const finishing = ahead[turns - lead - 1]
  const starting = ahead[turns - 1]
  // Glows no other frame may take: those holding backdrops drawn ahead, and
  // those holding fields started for frames after the one finishing now.
  const held = new Set(ahead.slice(0, turns - lead - 1).map(keyAt))
  const fields = new Set(ahead.slice(turns - lead, turns - 1).map(keyAt))
  return {
    width: cw,
    height: ch,
    read(view) {
      const { gl } = shown
      gl.readPixels(0, 0, cw, ch, gl.RGBA, gl.UNSIGNED_BYTE, view)
      const target =
        pool.find((g) => g !== shown && g.fieldKey === keyAt(finishing)) ??
        pool.find((g) => g !== shown && !held.has(g.drawnKey) && !fields.has(g.fieldKey)) ??
        pool.find((g) => g !== shown && !held.has(g.drawnKey)) ??
        pool.find((g) => g !== shown)
      renderField(target, cw, ch, frameTime(finishing), finishing.drive, true)
      startField(shown, cw, ch, frameTime(starting), starting.drive)
    },
  }
}

// scale < 1 draws the backdrop at a fraction of the frame's size and
// stretches it: the export does, where the shader's cost per pixel would
// hold every frame back (the field is smooth; only its grain grows
// coarser). There the smooth field itself is computed at FIELD_DETAIL of
// that size and stretched again, with the grain and the vignette still of
// every pixel.
// ahead = [{ t, drive, travel }, ...] of the frames that follow (the export
// gives two) lets their drawing start as soon as this one is copied, so the
// shader runs while the caller goes on with this frame.
export function drawGlowBackdrop(ctx, w, h, t, drive, travel, scale = 1, ahead = null) {
  const glow = glowAt(0)
  if (!glow) {
    ctx.fillStyle = '#070814'
    ctx.fillRect(0, 0, w, h)
    return
  }
  const cw = Math.max(2, Math.floor(w * scale))
  const ch = Math.max(2, Math.floor(h * scale))
  const twoPass = scale < 1 && !!glow.split
  const next = ahead?.[0]
  const second = next && twoPass ? glowAt(1) : null
  if (second?.split) {
    drawAlternating(ctx, w, h, cw, ch, { t, drive, travel }, ahead, [glow, second])
    return
  }
  renderField(glow, cw, ch, t + travel, drive, twoPass)
  ctx.drawImage(glow.canvas, 0, 0, w, h)
  if (!next) return
  if (twoPass) startField(glow, cw, ch, frameTime(next), next.drive)
  else renderField(glow, cw, ch, frameTime(next), next.drive, false)
}
