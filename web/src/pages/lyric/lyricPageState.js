// The state of the lyric video page (one per visit) and the steps that
// several of its flows share: the song analysis, the storyboard, seeking and
// the selection.
import { computed, reactive } from 'vue'
import { currentLineAt, isRealLyric, visibleLines } from './lyricLines.js'
import { detectSongStructure } from './songStructure.js'
import { buildStoryboard, pictureAt } from './storyboard.js'

export const PEAK_COUNT = 1800

export function createLyricPageState() {
  const state = reactive({
    audioPath: '',
    audioName: '',
    audioUrl: '',
    lines: [],
    duration: 0,
    playhead: 0,
    playing: false,
    zoom: 64,
    peaks: [],
    features: null,
    cover: null,
    analysisDuration: 0,
    sections: [],
    highlights: [],
    energy: [],
    shots: [],
    pictures: [],
    selectedLine: -1,
    selectedPicture: -1,
    selectionMode: 'line',
    structureEdited: false,
    autoPlay: true,
    transcribing: false,
    exporting: false,
    footageBusy: false,
    audioReading: false,
    progress: null,
    status: '',
    scrubbing: false,
  })

  const shown = computed(() => visibleLines(state.lines))
  const current = computed(() => currentLineAt(shown.value, state.playhead))
  const busy = computed(
    () => state.transcribing || state.exporting || state.footageBusy || state.audioReading,
  )
  const shotById = computed(() => new Map(state.shots.map((s) => [s.id, s])))
  const selectedPicture = computed(() => state.pictures[state.selectedPicture] ?? null)
  const selectedLine = computed(() => {
    const line = state.lines[state.selectedLine]
    return line && isRealLyric(line) ? line : null
  })

  function analyse() {
    const lines = shown.value.map((s) => s.line)
    const result = detectSongStructure(state.duration, lines, state.peaks)
    state.analysisDuration = result.duration
    state.sections = result.sections
    state.highlights = result.highlights
    state.energy = result.energy
  }

  function rebuildStoryboard() {
    state.pictures = buildStoryboard({
      duration: state.duration,
      sections: state.sections,
      highlights: state.highlights,
      lines: shown.value.map((s) => s.line),
      shots: state.shots,
    })
    if (state.selectedPicture >= state.pictures.length) state.selectedPicture = -1
  }

  function selectFirstPicture() {
    if (state.pictures.length) {
      state.selectionMode = 'picture'
      if (state.selectedPicture < 0) state.selectedPicture = 0
    }
  }

  function clearSongWork() {
    state.lines = []
    state.selectedLine = -1
    state.selectedPicture = -1
    state.sections = []
    state.highlights = []
    state.energy = []
    state.pictures = []
    state.structureEdited = false
  }

  const pictureNow = () => pictureAt(state.pictures, state.playhead)

  return {
    state,
    shown,
    current,
    busy,
    shotById,
    selectedPicture,
    selectedLine,
    analyse,
    rebuildStoryboard,
    selectFirstPicture,
    clearSongWork,
    pictureNow,
  }
}
