/*
 * Turns system errors and time limits into message text, tests a file's exact length, and picks a
 * value out of a tool's text report. The functions share no state, and a value that is not found
 * comes back as an empty string.
 */
#include "stem_sep/runtime_text.h"

#include <fmt/format.h>

#include "base/text_util.h"
#include "platform/os_error.h"

namespace korval::stem_sep {
namespace {

// Whether `s` begins with a Unicode white-space character.
bool starts_with_space(std::string_view s) {
  // Trimming moves the start of the view only when something was cut from the front, so comparing
  // the two data pointers answers the question.
  return !s.empty() && trim_unicode_whitespace(s).data() != s.data();
}

}  // namespace

std::string io_error_text(const std::error_code& ec) { return platform::os_error_text(ec); }
std::string io_error_text(int errnum) { return platform::os_error_text(errnum); }

// The division is in floating point, so 1500 ms gives "1.5" and not "1".
std::string seconds_text(std::chrono::milliseconds d) { return fmt::format("{:g}", d.count() / 1000.0); }

bool file_has_size(const std::filesystem::path& path, std::uint64_t size) {
  std::error_code ec;
  const auto length = std::filesystem::file_size(path, ec);
  return !ec && length == size;
}

std::string value_after_label(std::string_view text, const std::vector<std::string>& labels) {
  for (const auto& label : labels) {
    const auto at = text.find(label);
    if (at == std::string_view::npos) continue;
    // Leading blanks are skipped; the value ends at the next blank.
    std::string_view rest = trim_unicode_whitespace(text.substr(at + label.size()));
    // With the label "Version:" and the text "Version: 12.4 |", rest is "12.4 |", end stops at 4
    // and the value is "12.4".
    std::size_t end = 0;
    while (end < rest.size() && !starts_with_space(rest.substr(end))) ++end;
    std::string_view value = rest.substr(0, end);
    while (!value.empty() && value.front() == '|') value.remove_prefix(1);
    while (!value.empty() && value.back() == '|') value.remove_suffix(1);
    // A value made only of bars is empty by now, so the next label gets its turn.
    if (!value.empty()) return std::string(value);
  }
  return {};
}

}  // namespace korval::stem_sep
