#include "tracks/text_track_list.h"

#include <memory>

#include "base/text_util.h"
#include "base/utf8.h"
#include "platform/file_reader.h"
#include "tracks/list_limit.h"
#include "tracks/path_text.h"

namespace korval::tracks {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
const char* const kNotUtf8 = "stream did not contain valid UTF-8";

// Read a piece at a time, so a list is refused where it passes a limit
// rather than after all of it was read.
constexpr std::size_t kPieceSize = 64 * 1024;
// Lines that are no names (blank, comments) and one endless line are held
// to this; 200,000 names of a full path each come to far less.
constexpr std::uint64_t kMaxListBytes = 64ull * 1024 * 1024;

class NameLines {
 public:
  // One line without its "\n". Every line must be text, the comments too; a
  // UTF-8 sequence holds no "\n" byte, so line by line is the same check as
  // over the whole file.
  Status take(std::string_view line) {
    if (!is_valid_utf8(line)) return Err(kNotUtf8);
    // Editors on Windows start UTF-8 files with a byte-order mark; it belongs
    // to the encoding, not to the first name (nor would a first "#" line stay
    // a comment behind it).
    if (first_ && line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
    first_ = false;
    line = trim_unicode_whitespace(line);
    if (line.empty() || line.front() == '#') return {};
    if (auto counted = count_.add(); !counted) return counted;
    names_.emplace_back(last_component(line, "/\\").value_or(line));
    return {};
  }
  std::vector<std::string>& names() { return names_; }

 private:
  ListCount count_;
  std::vector<std::string> names_;
  bool first_ = true;
};

}  // namespace

Result<std::vector<std::string>> read_text_list_names(const std::filesystem::path& file) {
  platform::FileReader reader;
  if (auto opened = reader.open(file); !opened) return opened.err();
  NameLines lines;
  std::string partial;  // a line begun in an earlier piece
  const std::unique_ptr<char[]> buf(new char[kPieceSize]);
  for (std::uint64_t offset = 0;;) {
    auto got = reader.read_at(offset, buf.get(), kPieceSize);
    if (!got) return got.err();
    if (*got == 0) break;
    if (*got > kMaxListBytes - offset) return Err(platform::file_too_large_text(kMaxListBytes));
    offset += *got;
    std::string_view piece(buf.get(), *got);
    for (std::size_t end; (end = piece.find('\n')) != std::string_view::npos;) {
      std::string_view line = piece.substr(0, end);
      if (!partial.empty()) line = partial.append(line);
      if (auto taken = lines.take(line); !taken) return taken.err();
      partial.clear();
      piece.remove_prefix(end + 1);
    }
    partial.append(piece);
  }
  if (!partial.empty()) {
    if (auto taken = lines.take(partial); !taken) return taken.err();
  }
  return std::move(lines.names());
}

}  // namespace korval::tracks
