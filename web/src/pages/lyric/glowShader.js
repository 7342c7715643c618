// The backdrop without a cover: light and smoke drawn by a fragment shader
// on one off-screen WebGL canvas, driven by the song's loudness bands.

const VERTEX = `
attribute vec2 aPos;
void main() { gl_Position = vec4(aPos, 0.0, 1.0); }
`

const FRAGMENT = `
precision highp float;
uniform vec2 uRes;
uniform float uTime, uAmp, uLow, uMid, uHigh, uHit;

float hash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }
float noise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  return mix(mix(hash(i), hash(i + vec2(1.0, 0.0)), u.x),
             mix(hash(i + vec2(0.0, 1.0)), hash(i + vec2(1.0, 1.0)), u.x), u.y);
}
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
void main() {
  vec2 uv = gl_FragCoord.xy / uRes;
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
  c += (hash(gl_FragCoord.xy + floor(18.0 * uTime)) - 0.5) * (0.035 + 0.04 * mask);
  c *= smoothstep(1.35, 0.22, length((uv - 0.5) * vec2(aspect, 1.0)));
  gl_FragColor = vec4(c, 1.0);
}
`

const UNIFORMS = ['uRes', 'uTime', 'uAmp', 'uLow', 'uMid', 'uHigh', 'uHit']

function compile(gl, type, source) {
  const shader = gl.createShader(type)
  gl.shaderSource(shader, source)
  gl.compileShader(shader)
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(shader))
  return shader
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
  const program = gl.createProgram()
  gl.attachShader(program, compile(gl, gl.VERTEX_SHADER, VERTEX))
  gl.attachShader(program, compile(gl, gl.FRAGMENT_SHADER, FRAGMENT))
  gl.linkProgram(program)
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program))
  gl.useProgram(program)
  const buffer = gl.createBuffer()
  gl.bindBuffer(gl.ARRAY_BUFFER, buffer)
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW)
  const pos = gl.getAttribLocation(program, 'aPos')
  gl.enableVertexAttribArray(pos)
  gl.vertexAttribPointer(pos, 2, gl.FLOAT, false, 0, 0)
  const loc = Object.fromEntries(UNIFORMS.map((u) => [u, gl.getUniformLocation(program, u)]))
  return { canvas, gl, loc }
}

// Made once; a web view without WebGL (or the shader) gets a plain fill
// and no second attempt.
let glow
// The uniforms the field on the glow canvas was last drawn with.
let drawnKey = ''

function glowContext() {
  if (glow === undefined) {
    try {
      glow = createGlow()
    } catch {
      glow = null
    }
  }
  return glow
}

function renderField(cw, ch, t, drive, travel) {
  const { canvas, gl, loc } = glow
  const key = [cw, ch, t + travel, drive.amp, drive.low, drive.mid, drive.high, drive.hit].join(',')
  if (key === drawnKey) return
  if (canvas.width !== cw || canvas.height !== ch) {
    canvas.width = cw
    canvas.height = ch
  }
  gl.viewport(0, 0, cw, ch)
  gl.uniform2f(loc.uRes, cw, ch)
  gl.uniform1f(loc.uTime, t + travel)
  gl.uniform1f(loc.uAmp, drive.amp)
  gl.uniform1f(loc.uLow, drive.low)
  gl.uniform1f(loc.uMid, drive.mid)
  gl.uniform1f(loc.uHigh, drive.high)
  gl.uniform1f(loc.uHit, drive.hit)
  gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4)
  gl.flush()
  drawnKey = key
}

// scale < 1 draws the field at a fraction of the frame's size and stretches
// it: the export does, where the shader's cost per pixel would hold every
// frame back (the field is smooth; only its grain grows coarser).
// ahead = { t, drive, travel } of the frame that follows starts that field
// as soon as this one is copied, so the shader runs while the caller goes on
// with this frame.
export function drawGlowBackdrop(ctx, w, h, t, drive, travel, scale = 1, ahead = null) {
  if (!glowContext()) {
    ctx.fillStyle = '#070814'
    ctx.fillRect(0, 0, w, h)
    return
  }
  const cw = Math.max(2, Math.floor(w * scale))
  const ch = Math.max(2, Math.floor(h * scale))
  renderField(cw, ch, t, drive, travel)
  ctx.drawImage(glow.canvas, 0, 0, w, h)
  if (ahead) renderField(cw, ch, ahead.t, ahead.drive, ahead.travel)
}
