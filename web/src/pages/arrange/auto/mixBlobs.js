// The mix's WAVs made blobs for the players a few MB at a time, the page
// getting a turn between pieces: one blob of a whole master (tens of MB)
// held the page's thread for a large fraction of a second while the web
// view copied it. A blob made of blobs copies nothing; the bytes are the same.
export const BLOB_PIECE_BYTES = 4 << 20

const turn = () => new Promise((resolve) => setTimeout(resolve, 0))

// `onPiece(fraction)` hears how far it got.
export async function wavBlob(bytes, onPiece = () => {}) {
  const parts = []
  for (let offset = 0; offset === 0 || offset < bytes.length; offset += BLOB_PIECE_BYTES) {
    parts.push(new Blob([bytes.subarray(offset, offset + BLOB_PIECE_BYTES)]))
    onPiece(Math.min(1, (offset + BLOB_PIECE_BYTES) / Math.max(1, bytes.length)))
    await turn()
  }
  return new Blob(parts, { type: 'audio/wav' })
}
