#include "main/tracks/text_track_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "main/text_util.h"
#include "main/tracks/path_text.h"
#include "platform/os_error.h"
#include "platform/utf8.h"

namespace korval {
namespace {

std::string read_whole_file(const std::filesystem::path& file, std::string& out) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return platform::os_error_text(errno);
  char buf[65536];
  std::string error;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error = platform::os_error_text(errno);
      break;
    }
  }
  ::close(fd);
  return error;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::string read_text_list_names(const std::filesystem::path& file, std::vector<std::string>& names) {
  std::string content;
  if (auto err = read_whole_file(file, content); !err.empty()) return err;
  if (!platform::is_valid_utf8(content)) return "stream did not contain valid UTF-8";
  std::string_view rest = content;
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
  return {};
}

}  // namespace korval
