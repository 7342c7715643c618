import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  batchTrack,
  checkIsrc,
  contractWork,
  defaultTrackFields,
  displayTitle,
  formatDuration,
  genreOptions,
  id3Fields,
  id3FromMeta,
  isrcApplication,
  normalizeIsrc,
  originalSubmission,
  releaseContractId,
  requiredFieldsHint,
  splitArtistTitle,
  splitVersionSuffix,
  trackFieldsFromMeta,
  trackTypeLabel,
  versionTitle,
} from '../src/pages/music/uploadPayloads.js'

afterEach(() => vi.useRealTimers())

const genre = (id, name, parent_id = null, sort_order = 0) => ({ id, name, slug: '', parent_id, sort_order })

// A tree as labels only: groups as [label, [option labels]], options as their label.
const labels = (tree) =>
  tree.map((e) => (e.type === 'group' ? [e.label, e.options.map((o) => o.label)] : e.option.label))

describe('genreOptions', () => {
  it('groups children under their main genre and puts orphans and grandchildren at the end', () => {
    const tree = genreOptions([
      genre(1, 'Pop', null, 1),
      genre(2, 'Rock', null, 2),
      genre(3, 'Synth Pop', 1, 1),
      genre(4, 'Lost', 9, 0),
      genre(5, 'Deep Synth', 3, 0),
    ])
    expect(labels(tree)).toEqual([
      ['Pop', ['Pop（主分类）', '↳ Synth Pop']],
      'Rock',
      '↳ Deep Synth',
      '↳ Lost',
    ])
    expect(tree[0].key).toBe('g-1')
    expect(tree[1]).toMatchObject({ key: 'o-2', option: { id: 2, name: 'Rock', label: 'Rock' } })
    expect(tree[0].options[0]).toEqual({ id: 1, name: 'Pop', label: 'Pop（主分类）' })
  })

  it('orders by sort_order, then by name in the Chinese collation', () => {
    const names = ['说唱', '电子', '爵士', '流行']
    const expected = [...names].sort(new Intl.Collator('zh').compare)
    const tree = genreOptions([genre(9, '最后', null, 5), ...names.map((n, i) => genre(i + 1, n, null, 1))])
    expect(labels(tree)).toEqual([...expected, '最后'])
  })

  it.each([
    ['a parent id of 0', 0],
    ['a negative parent id', -4],
    ['a parent id that is no number', 'x'],
  ])('treats %s as a main genre', (_, parent) => {
    expect(labels(genreOptions([genre(1, 'A', parent)]))).toEqual(['A'])
  })

  it.each([null, undefined, {}, 'x'])('gives an empty tree for %j', (value) => {
    expect(genreOptions(value)).toEqual([])
  })
})

describe('tags', () => {
  const meta = {
    title: ' Song ',
    artist: 'Mia',
    album_artist: 'Various',
    album: '',
    year: '2021',
    genre: 'Pop',
    label: '  ',
    bpm: '120',
    key: 'Am',
    isrc: 'CNA012400001',
    comment: 'c',
    track_number: '3/9',
    duration_secs: 201,
    cover_base64: 'data:image/png;base64,AAAA',
    file_size: 5,
  }

  it('id3FromMeta keeps the trimmed non-empty texts under their page names', () => {
    expect(id3FromMeta(meta)).toEqual({
      title: 'Song',
      artist: 'Mia',
      albumArtist: 'Various',
      year: '2021',
      genre: 'Pop',
      bpm: '120',
      key: 'Am',
      isrc: 'CNA012400001',
      comment: 'c',
      trackNumber: '3/9',
    })
    expect(id3FromMeta(null)).toEqual({})
  })

  it('id3Fields names each tag as the server reads it', () => {
    expect(id3Fields({ title: 'T', albumArtist: ' V ', label: 'L', trackNumber: '1', comment: ' ' })).toEqual(
      {
        id3_title: 'T',
        id3_album_artist: 'V',
        id3_label: 'L',
        id3_track_number: '1',
      },
    )
    expect(id3Fields(undefined)).toEqual({})
  })
})

describe('titles and labels', () => {
  it.each([
    ['', '', 'Original Mix'],
    ['radio edit', '', 'Radio Edit'],
    ['other', '  ', 'Original Mix'],
    ['other', ' Sped Up ', 'Sped Up'],
    ['vip', '', 'vip'],
  ])('versionTitle(%j, %j) is %j', (preset, custom, shown) => {
    expect(versionTitle(preset, custom)).toBe(shown)
  })

  it.each([
    ['Mia - Song', 'Mia', 'Song'],
    ['Mia–Song', 'Mia', 'Song'],
    ['Mia — Song — Live', 'Mia', 'Song — Live'],
    ['Mia | Song', 'Mia', 'Song'],
    // The artist part is the shortest one: the hyphen inside the name splits first.
    ['Jay-Z - Song', 'Jay', 'Z - Song'],
    ['Song', '', 'Song'],
    [' - Song', '', '- Song'],
    ['Mia -', '', 'Mia -'],
  ])('splitArtistTitle(%j)', (text, artist, title) => {
    expect(splitArtistTitle(text)).toEqual({ artist, title })
  })

  it.each([
    ['Song (Extended Mix)', 'Song', 'extended mix', ''],
    ['Song [radio edit] ', 'Song', 'radio edit', ''],
    ['Song（Remix）', 'Song', 'remix', ''],
    ['Song【Live】', 'Song', 'live', ''],
    ['Song (Sped Up)', 'Song', 'other', 'Sped Up'],
    ['Song (A) (Club Mix)', 'Song (A)', 'club mix', ''],
    ['Song (a (b))', 'Song (a (b))', '', ''],
    ['Song (Remix', 'Song (Remix', '', ''],
    ['Song', 'Song', '', ''],
  ])('splitVersionSuffix(%j)', (title, rest, versionPreset, versionCustom) => {
    expect(splitVersionSuffix(title)).toEqual({ title: rest, versionPreset, versionCustom })
  })

  it.each([
    ['exclusive', '独家'],
    [' ep ', 'EP'],
    ['', '原创'],
    ['anything', '原创'],
  ])('trackTypeLabel(%j) is %j', (type, label) => {
    expect(trackTypeLabel(type)).toBe(label)
  })

  it('requiredFieldsHint asks for the stems archive except for an EP track', () => {
    expect(requiredFieldsHint('ep')).toBe('必填项：Artist、Title、发行年份、流派、正式价格')
    expect(requiredFieldsHint('original')).toBe('必填项：Artist、Title、发行年份、流派、正式价格、分轨 ZIP')
  })

  it.each([
    [' Mia ', ' Song ', 'remix', '', 'Mia - Song (Remix)'],
    ['', 'Song', '', '', 'Song (Original Mix)'],
    ['Mia', '', 'other', 'VIP', 'Mia (VIP)'],
    ['', ' ', 'remix', '', ''],
  ])('displayTitle(%j, %j, %j, %j)', (artist, title, preset, custom, shown) => {
    expect(displayTitle(artist, title, preset, custom)).toBe(shown)
  })

  it.each([
    [3725, '1:02:05'],
    [59.6, '1:00'],
    [61, '1:01'],
    [0, '—'],
    [0.4, '—'],
    [-5, '—'],
    [NaN, '—'],
    ['x', '—'],
  ])('formatDuration(%j) is %j', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text)
  })
})

describe('track fields', () => {
  it('defaultTrackFields differ by the number of files only in the track type', () => {
    expect(defaultTrackFields(true).trackType).toBe('ep')
    expect({ ...defaultTrackFields(false), trackType: 'ep' }).toEqual(defaultTrackFields(true))
    expect(defaultTrackFields(false)).toMatchObject({
      versionPreset: 'original mix',
      isrcMode: 'none',
      price: '0',
      externalReleased: 'no',
      saleType: 'immediate',
      artist: '',
    })
  })

  it('takes artist, title and version from the file name when the tags have none', () => {
    vi.useFakeTimers({ now: new Date(2031, 5, 1) })
    expect(trackFieldsFromMeta(false, null, 'Mia - Night Drive (Extended Mix).mp3')).toMatchObject({
      artist: 'Mia',
      title: 'Night Drive',
      versionPreset: 'extended mix',
      versionCustom: '',
      year: '2031',
      trackType: 'original',
    })
    expect(trackFieldsFromMeta(true, {}, 'Night Drive (Sped Up).flac')).toMatchObject({
      artist: '',
      title: 'Night Drive',
      versionPreset: 'other',
      versionCustom: 'Sped Up',
      trackType: 'ep',
    })
  })

  it('prefers the tags and keeps a title that is only a version', () => {
    const meta = {
      artist: ' Mia ',
      title: 'A - B',
      album: ' LP ',
      label: ' Lbl ',
      year: '2019-05-01',
      isrc: 'cn-a01-24-00001',
    }
    expect(trackFieldsFromMeta(false, meta, 'x.mp3')).toMatchObject({
      artist: 'Mia',
      title: 'A - B',
      album: 'LP',
      label: 'Lbl',
      year: '2019',
      isrc: 'CN-A01-24-00001',
    })
    expect(trackFieldsFromMeta(false, { title: '(Remix)' }, 'x.mp3')).toMatchObject({
      title: '(Remix)',
      versionPreset: 'remix',
    })
  })

  it.each([
    ['19', '2031'],
    ['20x1', '2031'],
    ['', '2031'],
    ['1999', '1999'],
  ])('a tag year %j gives %j', (year, expected) => {
    vi.useFakeTimers({ now: new Date(2031, 0, 15) })
    expect(trackFieldsFromMeta(false, { year }, 'a.mp3').year).toBe(expected)
  })
})

describe('contractWork', () => {
  it('fills the work from the form with UTC dates', () => {
    // Late evening of 31 December in UTC is already 1 January east of it.
    vi.useFakeTimers({ now: new Date(Date.UTC(2030, 11, 31, 23, 30)) })
    expect(
      contractWork({
        title: ' Song ',
        artist: ' Mia ',
        year: '2024',
        isrc: 'cn-a01-24-00001',
        isrcMode: 'apply',
        trackType: 'exclusive',
        versionPreset: 'remix',
        externalReleased: 'yes',
        externalUrl: ' https://x ',
        fileName: 'song.final.flac',
        duration: 201.4,
      }),
    ).toEqual({
      title: 'Song',
      artist: 'Mia',
      composer: 'Mia',
      lyricist: 'Mia',
      arranger: '',
      performer: 'Mia',
      duration: '3:21',
      completion_date: '2024-01-01',
      first_publish_date: '2030-12-31',
      isrc: 'CNA012400001',
      isrc_mode: 'apply',
      isrc_mode_label: '申请本站分配ISRC',
      track_type: 'exclusive',
      track_type_label: '独家',
      external_platform_released: 'yes',
      external_platform_url: 'https://x',
      version_title: 'Remix',
      audio_format: 'FLAC',
      copyright_proof_file: '',
      remark: '',
      create_date: '2024-01-01',
      release_date: '2030-12-31',
    })
  })

  it('falls back to today and the defaults', () => {
    vi.useFakeTimers({ now: new Date(Date.UTC(2030, 0, 2, 3)) })
    expect(contractWork({ year: '24', fileName: 'noext', isrcMode: 'register' })).toMatchObject({
      completion_date: '',
      create_date: '2030-01-02',
      isrc_mode: 'register',
      isrc_mode_label: '注册已填写ISRC',
      track_type: 'original',
      track_type_label: '原创',
      external_platform_released: 'no',
      audio_format: '',
      duration: '—',
    })
    expect(contractWork({}).isrc_mode_label).toBe('暂不处理ISRC')
  })
})

describe('releaseContractId', () => {
  it.each([
    [
      'the copyright agreement',
      [
        { id: 1, type: 'license' },
        { id: 2, type: 'copyright_agreement' },
      ],
      2,
    ],
    [
      'the batch agreement',
      [
        { id: 1, type: 'x' },
        { id: 3, type: 'batch_copyright_agreement' },
      ],
      3,
    ],
    [
      'the first contract otherwise',
      [
        { id: 7, type: 'license' },
        { id: 8, type: 'distribution' },
      ],
      7,
    ],
    ['0 without contracts', [], 0],
    ['0 for no list', null, 0],
  ])('uses %s', (_, contracts, id) => {
    expect(releaseContractId(contracts)).toBe(id)
  })
})

describe('originalSubmission', () => {
  const copyright = {
    copyrightType: 'personal',
    copyrightOwner: ' Mia ',
    copyrightPhone: '',
    copyrightEmail: ' mia@example.com ',
    copyrightStartDate: '2030-01-01',
    copyrightEndDate: '',
    copyrightNote: '  ',
    agreeDistribution: true,
  }
  const entries = (fields = {}, extra = {}) => ({
    tempAudioPath: 'http://store/a.mp3',
    fileName: 'a.mp3',
    fileSize: 1234,
    fields: {
      ...defaultTrackFields(false),
      artist: 'Mia',
      title: 'Song',
      year: '2030',
      genreId: '21',
      ...fields,
    },
    id3: { title: 'Tag', label: 'TagLabel' },
    copyright,
    contractId: 9101,
    coverLocalPath: '',
    coverBase64: 'data:image/png;base64,AAAA',
    stemsPath: '/s/stems.zip',
    proofPaths: ['/p/1.png'],
    authPath: '/p/auth.pdf',
    ...extra,
  })

  it('builds a single release with only the optional members that are set', () => {
    expect(originalSubmission(entries())).toEqual({
      temp_audio_path: 'http://store/a.mp3',
      original_filename: 'a.mp3',
      file_size: '1234',
      title: 'Song',
      artist: 'Mia',
      version_title: 'Original Mix',
      album: '',
      year: '2030',
      genre_id: '21',
      track_type: 'original',
      sale_type: 'immediate',
      publish_type: 'original',
      external_platform_released: 'no',
      external_platform_url: '',
      price: '0',
      description: '',
      copyright_type: 'personal',
      copyright_owner: 'Mia',
      copyright_statement: true,
      agree_partner_distribution: '1',
      contract_id: '9101',
      cover_local_path: '',
      cover_base64: 'data:image/png;base64,AAAA',
      stems_local_path: '/s/stems.zip',
      proof_local_paths: ['/p/1.png'],
      auth_local_path: '',
      id3_title: 'Tag',
      id3_label: 'TagLabel',
      label: 'TagLabel',
      copyright_contact: 'mia@example.com',
      copyright_start_date: '2030-01-01',
    })
  })

  it.each([
    [
      'an EP track drops stems and proofs',
      { trackType: 'ep' },
      {},
      { stems_local_path: '', proof_local_paths: [] },
    ],
    [
      'a local cover wins over the tag cover',
      {},
      { coverLocalPath: '/c.jpg' },
      { cover_local_path: '/c.jpg', cover_base64: '' },
    ],
    ['no size read sends "0"', {}, { fileSize: 0 }, { file_size: '0' }],
    ['the form label wins', { label: ' Own ' }, {}, { label: 'Own', id3_label: 'Own' }],
    ['the ISRC is normalised', { isrc: 'cn-a01 24 00001' }, {}, { isrc: 'CNA012400001' }],
    ['an empty price sends "0"', { price: ' ' }, {}, { price: '0' }],
    [
      'the extra members win',
      {},
      { extra: { contract_id: '5', release_format: 'ep' } },
      { contract_id: '5', release_format: 'ep' },
    ],
  ])('%s', (_, fields, extra, expected) => {
    expect(originalSubmission(entries(fields, extra))).toMatchObject(expected)
  })

  it('sends the authorisation document only for company copyright', () => {
    const company = { ...copyright, copyrightType: 'company' }
    expect(originalSubmission(entries({}, { copyright: company })).auth_local_path).toBe('/p/auth.pdf')
    expect(
      originalSubmission(entries({}, { copyright: { ...copyright, copyrightType: 'public' } }))
        .auth_local_path,
    ).toBe('')
  })

  it('adds the preorder members only for a preorder', () => {
    const pre = originalSubmission(
      entries({
        saleType: 'preorder',
        trackType: 'exclusive',
        preorderPrice: '',
        preorderStart: '2030-02-01T10:00',
      }),
    )
    expect(pre).toMatchObject({ publish_type: 'preorder', sale_type: 'preorder', preorder_price: '0' })
    expect(pre.preorder_start_date).toBe('2030-02-01T10:00')
    expect(pre).not.toHaveProperty('preorder_end_date')
    const now = originalSubmission(entries({ preorderPrice: '9', preorderStart: '2030-02-01T10:00' }))
    expect(Object.keys(now).filter((k) => k.startsWith('preorder'))).toEqual([])
  })
})

describe('ISRC', () => {
  it.each([
    ['cn-a01-24-00001', 'CNA012400001'],
    [' us rc1 17 60 7839 ', 'USRC117607839'],
    ['ＣＮ-12', '12'],
    [null, ''],
  ])('normalizeIsrc(%j) is %j', (given, code) => {
    expect(normalizeIsrc(given)).toBe(code)
  })

  it.each([
    ['register', '', '你选择了“注册我填写的ISRC”，请先填写ISRC编码'],
    ['register', 'CNA01240000', 'ISRC编码格式错误，请填写12位编码（示例：CNA012400001）'],
    ['register', '1NA012400001', 'ISRC编码格式错误，请填写12位编码（示例：CNA012400001）'],
    ['register', 'CNA01X400001', 'ISRC编码格式错误，请填写12位编码（示例：CNA012400001）'],
    ['register', 'cn-a01-24-00001', null],
    ['apply', 'garbage', null],
    ['none', '', null],
  ])('checkIsrc(%j, %j)', (mode, isrc, message) => {
    if (message === null) expect(() => checkIsrc(mode, isrc)).not.toThrow()
    else expect(() => checkIsrc(mode, isrc)).toThrow(message)
  })

  it('isrcApplication fills a registration and an assignment request', () => {
    vi.useFakeTimers({ now: new Date(Date.UTC(2030, 6, 4, 12)) })
    const base = {
      isrc: 'cn-a01-24-00001',
      title: ' Song ',
      artist: ' Mia ',
      versionPreset: 'live',
      album: ' LP ',
      rightsHolder: 'Mia Music',
      year: '2029',
      duration: 200.6,
    }
    expect(isrcApplication({ ...base, isrcMode: 'register' })).toEqual({
      apply_reason: '原创上传时提交自有ISRC注册',
      isrc_code: 'CNA012400001',
      recording_title: 'Song',
      version_title: 'Live',
      main_artist: 'Mia',
      label_name: 'LP',
      release_date: '2029-01-01',
      p_rights_holder: 'Mia Music',
      duration_seconds: 201,
    })
    expect(isrcApplication({ ...base, isrcMode: 'apply', year: '', duration: undefined })).toMatchObject({
      apply_reason: '原创上传时申请本站分配ISRC',
      isrc_code: '',
      release_date: '2030-07-04',
      duration_seconds: 0,
    })
    expect(() => isrcApplication({ ...base, isrcMode: 'register', isrc: 'CN1' })).toThrow('ISRC编码格式错误')
  })
})

describe('batchTrack', () => {
  const entries = {
    title: 'Song',
    genreId: 21,
    genreName: 'House',
    artistName: 'Mia',
    album: '',
    year: '2030',
    price: 9.9,
    tags: 'a,b',
    description: '',
    duration: 200,
    audioFile: 'http://store/a.mp3',
    originalFilename: 'a.mp3',
    artwork: ' http://store/c.jpg ',
    bpm: '120',
    fileSize: 99,
    id3: { title: 'Tag', label: 'TagLabel' },
    publishType: 'exclusive',
    preorderPrice: '',
    preorderStart: '',
    preorderEnd: '',
    editedLabel: '',
  }

  it('lays out the track in the order the server keeps it', () => {
    const track = batchTrack(entries)
    expect(Object.keys(track)).toEqual([
      'title',
      'genre_id',
      'genre',
      'genre_name',
      'artist_name',
      'album',
      'year',
      'price',
      'tags',
      'description',
      'duration',
      'audio_file',
      'temp_path',
      'original_filename',
      'artwork',
      'cover_path',
      'bpm',
      'file_size',
      'id3',
      'id3_title',
      'id3_label',
      'label',
      'processedData',
      'publish_type',
      'preorder_price',
      'preorder_start_date',
      'preorder_end_date',
    ])
    expect(track).toMatchObject({
      genre: 21,
      temp_path: 'http://store/a.mp3',
      artwork: 'http://store/c.jpg',
      cover_path: 'http://store/c.jpg',
      id3: { title: 'Tag', label: 'TagLabel' },
      label: 'TagLabel',
      processedData: {},
    })
  })

  it('sends null for an empty tag reading and a blank cover, and the edited label over the tag', () => {
    const track = batchTrack({ ...entries, id3: {}, artwork: '  ', editedLabel: ' Own ' })
    expect(track).toMatchObject({
      id3: null,
      artwork: null,
      cover_path: null,
      label: 'Own',
      id3_label: 'Own',
    })
    expect(batchTrack({ ...entries, id3: {}, editedLabel: '' })).not.toHaveProperty('label')
  })
})
