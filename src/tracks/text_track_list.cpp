#include "tracks/text_track_list.h"

#include "base/text_util.h"
#include "tracks/path_text.h"
#include "platform/file_reader.h"
#include "base/utf8.h"

namespace korval::tracks {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

Result<std::vector<std::string>> read_text_list_names(const std::filesystem::path& file) {
  auto content = platform::read_whole_file(file);
  if (!content) return content.err();
  if (!is_valid_utf8(*content)) return Err("stream did not contain valid UTF-8");
  std::vector<std::string> names;
  std::string_view rest = *content;
  // Editors on Windows start UTF-8 files with a byte-order mark; it belongs
  // to the encoding, not to the first name (nor would a first "#" line stay
  // a comment behind it).
  if (rest.starts_with(kByteOrderMark)) rest.remove_prefix(kByteOrderMark.size());
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    line = trim_unicode_whitespace(line);
    if (line.empty() || line.front() == '#') continue;
    names.emplace_back(last_component(line, "/\\").value_or(line));
  }
  return names;
}

}  // namespace korval::tracks
