#include "tracks/zip_local_headers.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "tracks/list_limit.h"

namespace korval::tracks {
namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kEnd64LocatorSize = 20;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxCommentSize = 0xFFFF;
// libzip looks for end records in this many bytes at the end of the file:
// the longest comment, the end record and a ZIP64 locator before it.
constexpr std::size_t kSearchedTail = kMaxCommentSize + kEndSize + kEnd64LocatorSize;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

const char* const kNotZip = "invalid Zip archive: Not a zip archive";
const char* const kBadCentral = "invalid Zip archive: Invalid central directory";
const char* const kBadLocal = "invalid Zip archive: Invalid local file header";
const char* const kShortRead = "i/o error: Premature end of file";

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const std::uint8_t* p) { return u16(p) | static_cast<std::uint32_t>(u16(p + 2)) << 16; }
std::uint64_t u64(const std::uint8_t* p) { return u32(p) | static_cast<std::uint64_t>(u32(p + 4)) << 32; }

struct CentralDirectory {
  std::uint64_t entries = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The directory an end record at `end_pos` describes, following a ZIP64
// locator when the record's fields are saturated.
std::optional<CentralDirectory> directory_of(ZipReadCache& file, std::uint64_t end_pos,
                                             const std::uint8_t* end) {
  const std::uint64_t file_size = file.size();
  CentralDirectory cd{u16(end + 10), u32(end + 16), u32(end + 12)};
  if (cd.entries == 0xFFFF || cd.offset == 0xFFFFFFFF || cd.size == 0xFFFFFFFF) {
    std::uint8_t loc[kEnd64LocatorSize];
    std::uint8_t end64[kEnd64Size];
    if (end_pos < kEnd64LocatorSize) return std::nullopt;
    if (!file.read_exact(end_pos - kEnd64LocatorSize, loc, sizeof loc) || u32(loc) != kEnd64LocatorSig)
      return std::nullopt;
    if (!file.read_exact(u64(loc + 8), end64, sizeof end64) || u32(end64) != kEnd64Sig) return std::nullopt;
    cd = {u64(end64 + 32), u64(end64 + 48), u64(end64 + 40)};
  }
  // The directory must lie in the file, and hold room for every entry it claims.
  if (cd.offset > file_size || cd.size > file_size - cd.offset) return std::nullopt;
  if (cd.entries > cd.size / kCentralSize) return std::nullopt;
  return cd;
}

// Every place an end record at `end_pos` may send a reader to find the
// directory: its own offset, and that of a ZIP64 end record when a locator
// stands before it, saturated fields or not. libzip takes one of them.
std::vector<std::uint64_t> directory_starts(ZipReadCache& file, std::uint64_t end_pos,
                                            const std::uint8_t* end) {
  std::vector<std::uint64_t> starts{u32(end + 16)};
  std::uint8_t loc[kEnd64LocatorSize];
  std::uint8_t end64[kEnd64Size];
  if (end_pos >= kEnd64LocatorSize && file.read_exact(end_pos - kEnd64LocatorSize, loc, sizeof loc) &&
      u32(loc) == kEnd64LocatorSig && file.read_exact(u64(loc + 8), end64, sizeof end64) &&
      u32(end64) == kEnd64Sig && u64(end64 + 48) != starts.front())
    starts.push_back(u64(end64 + 48));
  return starts;
}

// The central records that follow one another from `start`, each counted as
// it is read; the run ends where no record starts.
Status count_run(ZipReadCache& file, std::uint64_t start, ListCount& count) {
  for (std::uint64_t pos = start;;) {
    std::uint8_t rec[kCentralSize];
    if (!file.read_exact(pos, rec, sizeof rec) || u32(rec) != kCentralSig) return {};
    if (auto counted = count.add(); !counted) return counted;
    pos += kCentralSize + u16(rec + 28) + u16(rec + 30) + u16(rec + 32);
  }
}

// The local header offset of a central record, taken from its ZIP64 extra
// field when the 32-bit field is saturated.
std::optional<std::uint64_t> local_offset(const std::uint8_t* rec, const std::uint8_t* extra,
                                          std::size_t extra_len) {
  std::uint64_t offset = u32(rec + 42);
  if (offset != 0xFFFFFFFF) return offset;
  std::size_t skip = (u32(rec + 24) == 0xFFFFFFFF ? 8 : 0) + (u32(rec + 20) == 0xFFFFFFFF ? 8 : 0);
  for (std::size_t i = 0; i + 4 <= extra_len;) {
    std::uint16_t id = u16(extra + i), len = u16(extra + i + 2);
    if (i + 4 + len > extra_len) break;
    if (id == kZip64ExtraId && skip + 8 <= len) return u64(extra + i + 4 + skip);
    i += 4 + len;
  }
  return std::nullopt;
}

// Record by record, so what is held is the offsets, never the directory
// itself at whatever size its end record gives.
Result<std::vector<std::uint64_t>> walk_directory(ZipReadCache& file, const CentralDirectory& cd) {
  std::vector<std::uint64_t> offsets;
  offsets.reserve(static_cast<std::size_t>(cd.entries));
  std::vector<std::uint8_t> extra;
  const std::uint64_t end = cd.offset + cd.size;
  std::uint64_t pos = cd.offset;
  for (std::uint64_t i = 0; i < cd.entries; ++i) {
    std::uint8_t rec[kCentralSize];
    if (end - pos < kCentralSize) return Err(kBadCentral);
    if (!file.read_exact(pos, rec, sizeof rec)) return Err(kShortRead);
    if (u32(rec) != kCentralSig) return Err(kBadCentral);
    const std::size_t name_len = u16(rec + 28), extra_len = u16(rec + 30), comment_len = u16(rec + 32);
    const std::uint64_t record = kCentralSize + name_len + extra_len + comment_len;
    if (end - pos < record) return Err(kBadCentral);
    extra.resize(extra_len);
    if (!file.read_exact(pos + kCentralSize + name_len, extra.data(), extra_len)) return Err(kShortRead);
    auto offset = local_offset(rec, extra.data(), extra_len);
    if (!offset) return Err(kBadCentral);
    offsets.push_back(*offset);
    pos += record;
  }
  return offsets;
}

// The file's last bytes, where the end records are; none when too short.
struct Tail {
  std::uint64_t start = 0;
  std::vector<std::uint8_t> bytes;
};
Result<Tail> read_tail(ZipReadCache& file) {
  const std::uint64_t file_size = file.size();
  if (file_size < kEndSize) return Err(kNotZip);
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kSearchedTail));
  Tail tail{file_size - tail_size, std::vector<std::uint8_t>(tail_size)};
  if (!file.read_exact(tail.start, tail.bytes.data(), tail.bytes.size())) return Err(kShortRead);
  return tail;
}

}  // namespace

Result<std::vector<std::uint64_t>> read_local_header_offsets(ZipReadCache& file,
                                                             std::uint64_t expected_entries) {
  auto tail = read_tail(file);
  if (!tail) return tail.err();
  // The last end record that describes a sound directory with the entry
  // count libzip read is the one libzip used.
  for (std::size_t i = tail->bytes.size() - kEndSize + 1; i-- > 0;) {
    if (u32(&tail->bytes[i]) != kEndSig) continue;
    auto cd = directory_of(file, tail->start + i, &tail->bytes[i]);
    if (!cd || cd->entries != expected_entries) continue;
    if (auto offsets = walk_directory(file, *cd)) return offsets;
  }
  return Err(kNotZip);
}

Status count_directory_entries(ZipReadCache& file) {
  auto tail = read_tail(file);
  if (!tail) return {};  // nothing to count; libzip says what is wrong
  ListCount count;
  std::map<std::uint64_t, std::uint64_t> runs;  // a start already walked, and its records
  for (std::size_t i = tail->bytes.size() - kEndSize + 1; i-- > 0;) {
    if (u32(&tail->bytes[i]) != kEndSig) continue;
    for (const std::uint64_t start : directory_starts(file, tail->start + i, &tail->bytes[i])) {
      // libzip reads the directory of every end record it finds, so each
      // one's records count, a run that two of them share twice.
      if (auto known = runs.find(start); known != runs.end()) {
        if (auto counted = count.add(known->second); !counted) return counted;
        continue;
      }
      const std::uint64_t before = count.counted();
      if (auto counted = count_run(file, start, count); !counted) return counted;
      runs.emplace(start, count.counted() - before);
    }
  }
  return {};
}

Status check_local_header(ZipReadCache& file, std::uint64_t offset) {
  std::uint8_t header[kLocalSize];
  if (!file.read_exact(offset, header, sizeof header)) return Err(kShortRead);
  if (u32(header) != kLocalSig) return Err(kBadLocal);
  return {};
}

}  // namespace korval::tracks
