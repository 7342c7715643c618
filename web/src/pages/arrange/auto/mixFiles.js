// Where the saved mix goes: the master at the chosen name (made a .wav),
// and each bus beside it named after the master, so saving never replaces
// files the user did not choose.

function splitPath(path) {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  return { dir: path.slice(0, cut + 1), file: path.slice(cut + 1) }
}

export function masterSavePath(chosen) {
  if (/\.wav$/i.test(chosen)) return chosen
  const { dir, file } = splitPath(chosen)
  const dot = file.lastIndexOf('.')
  const stem = dot > 0 ? file.slice(0, dot) : file
  return `${dir}${stem}.wav`
}

export function stemSavePath(masterPath, bus) {
  const { dir, file } = splitPath(masterPath)
  return `${dir}${file.replace(/\.wav$/i, '')}-${bus}.wav`
}

export function firstLine(text) {
  return String(text ?? '').split('\n')[0]
}
