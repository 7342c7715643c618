// Names of local files as the upload forms show them.

export function fileNameOf(path) {
  return String(path ?? '')
    .split(/[\\/]/)
    .pop()
}

export function withoutExtension(name) {
  const dot = name.lastIndexOf('.')
  return dot > 0 ? name.slice(0, dot) : name
}

// "--" until the size is known, then KB below one MiB, else MB.
export function sizeText(bytes) {
  const n = Number(bytes)
  if (!(n > 0)) return '--'
  return n < 1048576 ? `${(n / 1024).toFixed(1)} KB` : `${(n / 1048576).toFixed(1)} MB`
}
