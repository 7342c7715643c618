// A small Matroska writer for a stream of JPEG pictures (one video track,
// codec V_MJPEG), written front to back so it can be sent to disk in pieces:
// the segment's size is left unknown, each cluster is written whole.

const ID = {
  EBML: [0x1a, 0x45, 0xdf, 0xa3],
  EBMLVersion: [0x42, 0x86],
  EBMLReadVersion: [0x42, 0xf7],
  EBMLMaxIDLength: [0x42, 0xf2],
  EBMLMaxSizeLength: [0x42, 0xf3],
  DocType: [0x42, 0x82],
  DocTypeVersion: [0x42, 0x87],
  DocTypeReadVersion: [0x42, 0x85],
  Segment: [0x18, 0x53, 0x80, 0x67],
  Info: [0x15, 0x49, 0xa9, 0x66],
  TimestampScale: [0x2a, 0xd7, 0xb1],
  Duration: [0x44, 0x89],
  MuxingApp: [0x4d, 0x80],
  WritingApp: [0x57, 0x41],
  Tracks: [0x16, 0x54, 0xae, 0x6b],
  TrackEntry: [0xae],
  TrackNumber: [0xd7],
  TrackUID: [0x73, 0xc5],
  TrackType: [0x83],
  FlagLacing: [0x9c],
  CodecID: [0x86],
  DefaultDuration: [0x23, 0xe3, 0x83],
  Video: [0xe0],
  PixelWidth: [0xb0],
  PixelHeight: [0xba],
  Cluster: [0x1f, 0x43, 0xb6, 0x75],
  Timestamp: [0xe7],
  SimpleBlock: [0xa3],
}

const UNKNOWN_SIZE = [0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff]

// The length of a piece of the stream: bytes, or a Blob of them.
export const pieceSize = (piece) => piece.length ?? piece.size

export function concatBytes(parts) {
  let total = 0
  for (const p of parts) total += p.length
  const out = new Uint8Array(total)
  let pos = 0
  for (const p of parts) {
    out.set(p, pos)
    pos += p.length
  }
  return out
}

// An element size as a variable-length integer of the fewest bytes.
export function sizeBytes(size) {
  let length = 1
  while (length < 8 && size >= 2 ** (7 * length) - 1) length++
  const out = new Uint8Array(length)
  let v = size
  for (let i = length - 1; i >= 0; i--) {
    out[i] = v % 256
    v = Math.floor(v / 256)
  }
  out[0] |= 0x80 >> (length - 1)
  return out
}

function uintBytes(value) {
  const bytes = []
  let v = value
  do {
    bytes.unshift(v % 256)
    v = Math.floor(v / 256)
  } while (v > 0)
  return Uint8Array.from(bytes)
}

function floatBytes(value) {
  const out = new Uint8Array(8)
  new DataView(out.buffer).setFloat64(0, value)
  return out
}

const element = (id, payload) => concatBytes([Uint8Array.from(id), sizeBytes(payload.length), payload])
const master = (id, children) => element(id, concatBytes(children))
const uint = (id, v) => element(id, uintBytes(v))
const text = (id, s) => element(id, new TextEncoder().encode(s))

export function createMatroskaStream({ width, height, fps, durationSeconds, clusterFrames = fps }) {
  const frameMs = (i) => Math.round((i * 1000) / fps)
  let count = 0
  let clusterStart = 0
  // Block heads and pictures, two pieces per frame.
  let blocks = []

  function header() {
    const ebml = master(ID.EBML, [
      uint(ID.EBMLVersion, 1),
      uint(ID.EBMLReadVersion, 1),
      uint(ID.EBMLMaxIDLength, 4),
      uint(ID.EBMLMaxSizeLength, 8),
      text(ID.DocType, 'matroska'),
      uint(ID.DocTypeVersion, 4),
      uint(ID.DocTypeReadVersion, 2),
    ])
    const info = master(ID.Info, [
      uint(ID.TimestampScale, 1_000_000),
      element(ID.Duration, floatBytes(durationSeconds * 1000)),
      text(ID.MuxingApp, 'KORVAL Tonvera'),
      text(ID.WritingApp, 'KORVAL Tonvera'),
    ])
    const tracks = master(ID.Tracks, [
      master(ID.TrackEntry, [
        uint(ID.TrackNumber, 1),
        uint(ID.TrackUID, 1),
        uint(ID.TrackType, 1),
        uint(ID.FlagLacing, 0),
        text(ID.CodecID, 'V_MJPEG'),
        uint(ID.DefaultDuration, Math.round(1e9 / fps)),
        master(ID.Video, [uint(ID.PixelWidth, width), uint(ID.PixelHeight, height)]),
      ]),
    ])
    return concatBytes([ebml, Uint8Array.from(ID.Segment), Uint8Array.from(UNKNOWN_SIZE), info, tracks])
  }

  // A cluster leaves as a list of pieces (its head, then each block's head
  // and picture) so the pictures are copied only once, when written.
  function closeCluster() {
    if (!blocks.length) return null
    const timestamp = uint(ID.Timestamp, frameMs(clusterStart))
    let size = timestamp.length
    for (const b of blocks) size += pieceSize(b)
    const pieces = [Uint8Array.from(ID.Cluster), sizeBytes(size), timestamp, ...blocks]
    blocks = []
    return pieces
  }

  // Adds one JPEG picture (its bytes, or a Blob of them); answers a finished
  // cluster's pieces, or null.
  function frame(jpeg) {
    const index = count++
    if (!blocks.length) clusterStart = index
    const head = new Uint8Array(4)
    head[0] = 0x81 // track 1
    new DataView(head.buffer).setInt16(1, frameMs(index) - frameMs(clusterStart))
    head[3] = 0x80 // key frame
    const size = head.length + pieceSize(jpeg)
    blocks.push(concatBytes([Uint8Array.from(ID.SimpleBlock), sizeBytes(size), head]), jpeg)
    return blocks.length >= 2 * clusterFrames ? closeCluster() : null
  }

  return { header, frame, finish: closeCluster }
}
