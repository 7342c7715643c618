// Slice, StridedSlice, Concat and Pack for TensorFlow.js's WebAssembly
// backend, copying with plain loops over the backend's memory. The backend's
// own versions are script that copies one innermost row at a time through a
// new typed-array view (`subarray` + `set`); the transcription model's
// harmonic stacking slices and joins tensors whose innermost rows hold one
// or eight values, so a window made about a million such views, and those
// copies cost about as much as all its convolutions. The values are the
// same: these kernels only move them.
import { backend_util, getKernel, registerKernel, slice_util, unregisterKernel, util } from '@tensorflow/tfjs'

const BACKEND = 'wasm'
// Rows at least this long are moved with copyWithin; shorter ones one value
// at a time (a call costs more than a few values).
const BLOCK_COPY = 16

// The whole memory of the backend as one typed array of the dtype, and the
// element offset of a tensor in it.
function heapOf(backend, dtype) {
  const buffer = backend.wasm.HEAPU8.buffer
  return dtype === 'int32'
    ? new Int32Array(buffer)
    : dtype === 'bool'
      ? new Uint8Array(buffer)
      : new Float32Array(buffer)
}
const offsetOf = (backend, t) => backend.dataIdMap.get(t.dataId).memoryOffset / util.bytesPerElement(t.dtype)

function copyRun(heap, to, from, length) {
  if (length >= BLOCK_COPY) heap.copyWithin(to, from, from + length)
  else for (let i = 0; i < length; i++) heap[to + i] = heap[from + i]
}

// Copies the box `size` at `begin` of a tensor of `shape` (both as long as
// the shape) from `from` to `to`, rows of the last axis whole.
export function copyBox(heap, from, shape, begin, size, to) {
  const rank = shape.length
  const strides = util.computeStrides(shape)
  const row = size[rank - 1]
  const outer = rank > 1 ? size.slice(0, rank - 1) : []
  const count = outer.reduce((a, b) => a * b, 1)
  let base = from + (rank ? begin[rank - 1] : 0)
  for (let d = 0; d < rank - 1; d++) base += begin[d] * strides[d]
  const index = new Array(outer.length).fill(0)
  let source = base
  let out = to
  for (let r = 0; r < count; r++) {
    copyRun(heap, out, source, row)
    out += row
    // Next row: the last outer axis moves first.
    for (let d = outer.length - 1; d >= 0; d--) {
      index[d]++
      source += strides[d]
      if (index[d] < outer[d]) break
      source -= strides[d] * outer[d]
      index[d] = 0
    }
  }
}

function slice({ inputs: { x }, attrs: { begin, size }, backend }, original) {
  if (x.dtype === 'string') return original({ inputs: { x }, attrs: { begin, size }, backend })
  const [begin_, size_] = slice_util.parseSliceParams(x, begin, size)
  const out = backend.makeOutput(size_, x.dtype)
  if (util.sizeFromShape(size_) === 0) return out
  const heap = heapOf(backend, x.dtype)
  copyBox(heap, offsetOf(backend, x), x.shape, begin_, size_, offsetOf(backend, out))
  return out
}

function concat({ inputs, attrs, backend }, original) {
  const axis = util.parseAxisParam(attrs.axis, inputs[0].shape)[0]
  const present = inputs.filter((t) => util.sizeFromShape(t.shape) > 0)
  if (present.length < 2 || present[0].dtype === 'string') return original({ inputs, attrs, backend })
  backend_util.assertParamsConsistent(
    inputs.map((t) => t.shape),
    axis,
  )
  const outShape = backend_util.computeOutShape(
    inputs.map((t) => t.shape),
    axis,
  )
  const out = backend.makeOutput(outShape, inputs[0].dtype)
  const heap = heapOf(backend, inputs[0].dtype)
  const rows = util.sizeFromShape(present[0].shape.slice(0, axis))
  const inner = present.map((t) => util.sizeFromShape(t.shape.slice(axis)))
  const from = present.map((t) => offsetOf(backend, t))
  let to = offsetOf(backend, out)
  for (let r = 0; r < rows; r++)
    for (let i = 0; i < present.length; i++) {
      copyRun(heap, to, from[i] + r * inner[i], inner[i])
      to += inner[i]
    }
  return out
}

// Stacking along an axis is joining tensors given a new axis of length one.
function pack({ inputs, attrs, backend }, original, reshape) {
  if (inputs.length < 2 || inputs[0].dtype === 'string') return original({ inputs, attrs, backend })
  const rank = inputs[0].shape.length
  const axis = attrs.axis < 0 ? attrs.axis + rank + 1 : attrs.axis
  const shape = [...inputs[0].shape.slice(0, axis), 1, ...inputs[0].shape.slice(axis)]
  const expanded = inputs.map((t) => reshape({ inputs: { x: t }, backend, attrs: { shape } }))
  try {
    return concat({ inputs: expanded, attrs: { axis }, backend })
  } finally {
    for (const t of expanded) backend.disposeData(t.dataId)
  }
}

// The backend's own StridedSlice, except that a slice of whole steps goes
// through the slice above.
function stridedSlice({ inputs, attrs, backend }, original, reshape) {
  const { x } = inputs
  const info = slice_util.sliceInfo(
    x.shape,
    attrs.begin,
    attrs.end,
    attrs.strides,
    attrs.beginMask,
    attrs.endMask,
    attrs.ellipsisMask,
    attrs.newAxisMask,
    attrs.shrinkAxisMask,
  )
  if (info.isIdentity || !(info.sliceDim0 || info.isSimpleSlice) || x.dtype === 'string')
    return original({ inputs, attrs, backend })
  const size = slice_util.computeOutShape(info.begin, info.end, info.strides)
  const sliced = slice({ inputs: { x }, attrs: { begin: info.begin, size }, backend }, null)
  const result = reshape({ inputs: { x: sliced }, backend, attrs: { shape: info.finalShape } })
  backend.disposeData(sliced.dataId)
  return result
}

let installed = false

// Puts the kernels above in place of the backend's own; once, after the
// backend is registered.
export function installCopyKernels() {
  if (installed) return
  const reshape = getKernel('Reshape', BACKEND)?.kernelFunc
  if (!reshape) return
  const replace = (name, kernel) => {
    const own = getKernel(name, BACKEND)
    if (!own) return
    unregisterKernel(name, BACKEND)
    registerKernel({ ...own, kernelFunc: (args) => kernel(args, own.kernelFunc, reshape) })
  }
  replace('Slice', slice)
  replace('Concat', concat)
  replace('Pack', pack)
  replace('StridedSlice', stridedSlice)
  installed = true
}
