#pragma once
// ZIP archives written byte by byte, so that tests can make the archives no
// archiver would: wrong flags, unknown methods, broken headers, lying
// directories.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korval::testing {

struct ZipEntrySpec {
  std::string name;  // raw name bytes as stored
  std::string data;
  std::uint16_t method = 0;  // 8: the data is deflated here; others store it as is
  std::uint16_t flags = 0;   // bit 0 encrypted, bit 11 UTF-8 name
  std::string extra;         // the same extra fields in both headers
  bool break_local_signature = false;
};

inline constexpr std::uint16_t kFlagEncrypted = 1;
inline constexpr std::uint16_t kFlagUtf8 = 1 << 11;

struct ZipBytes {
  std::string bytes;
  std::size_t central_offset = 0;  // where the central directory starts
  std::size_t end_offset = 0;      // where the end record starts
};

ZipBytes build_zip(const std::vector<ZipEntrySpec>& entries);

// A plain end record: `entries` in a directory of `size` bytes at `offset`,
// followed by a comment of `comment_size` bytes.
std::string end_record(std::uint16_t entries, std::uint32_t size, std::uint32_t offset,
                       std::uint16_t comment_size = 0);
// The end records of a ZIP64 archive (more than 65,535 entries) claiming
// `entries`, in place of the plain one build_zip wrote; `comment` ends the
// file as the end record's comment.
std::string with_zip64_end(const ZipBytes& zip, std::uint64_t entries, std::string_view comment = {});

// An Info-ZIP Unicode Path extra field naming `raw_name` as `utf8`.
std::string unicode_path_field(std::string_view raw_name, std::string_view utf8, bool right_crc = true);

void put16(std::string& out, std::uint16_t v);
void put32(std::string& out, std::uint32_t v);
void put64(std::string& out, std::uint64_t v);
void poke16(std::string& bytes, std::size_t at, std::uint16_t v);
void poke32(std::string& bytes, std::size_t at, std::uint32_t v);

}  // namespace korval::testing
