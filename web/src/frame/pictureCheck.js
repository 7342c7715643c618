// A picture the user chose, checked by its content before it is uploaded:
// the web view decodes it. A file named .jpg that holds text (or anything
// else no decoder reads) is refused with a text the page shows beside it.
import { localFileUrl } from '../native/korval.js'
import { fetchLocalFile, localFileUnreachable } from '../native/localFileErrors.js'

export const NOT_A_PICTURE = '所选文件不是可识别的图片，请换一张 JPG、PNG、WebP 或 GIF 图片'

async function decode(blob) {
  if (typeof globalThis.createImageBitmap === 'function') {
    const bitmap = await globalThis.createImageBitmap(blob)
    bitmap.close?.()
    return
  }
  const url = URL.createObjectURL(blob)
  try {
    const img = new Image()
    img.src = url
    await img.decode()
  } finally {
    URL.revokeObjectURL(url)
  }
}

// Resolves when the file at `path` is a picture; rejects with the text to show.
export async function checkPicture(path) {
  const lead = '无法读取所选图片'
  const res = await fetchLocalFile(localFileUrl(path), { lead })
  let blob
  try {
    blob = await res.blob()
  } catch (e) {
    throw localFileUnreachable(e, { lead })
  }
  try {
    await decode(blob)
  } catch {
    throw new Error(NOT_A_PICTURE)
  }
}
