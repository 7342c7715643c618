/*
 * Turns a request for a local file into what is to be sent: which bytes, under which content type,
 * from which path. Nothing here keeps state or opens a file, so the caller supplies the size and
 * does the reading. A Range header that cannot be understood leads to the whole file, while one
 * that starts past the end is reported as unsatisfiable.
 */
#include "shell/local_files.h"

#include <algorithm>
#include <charconv>

#include "base/text_util.h"
#include "shell/page_files.h"

namespace korval::shell {
namespace {

// The whole text must be digits: from_chars takes no sign or blank for an unsigned type, the check
// of the end pointer turns away "12x", and a number past 64 bits fails instead of wrapping.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

RangeDecision decide_range(std::optional<std::string_view> header, std::uint64_t size, std::uint64_t max_open,
                           std::uint64_t max_explicit) {
  RangeDecision whole{RangeOutcome::Whole, {0, size == 0 ? 0 : size - 1}};
  if (!header) return whole;
  std::string_view h = trim(*header);
  if (h.substr(0, 6) != "bytes=") return whole;
  h.remove_prefix(6);
  // Only the first range of a list is answered.
  if (auto comma = h.find(','); comma != std::string_view::npos) h = h.substr(0, comma);
  h = trim(h);
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view a = trim(h.substr(0, dash)), b = trim(h.substr(dash + 1));
  if (a.empty()) {
    // Suffix range: the last N bytes.
    auto n = parse_u64(b);
    if (!n) return whole;
    if (*n == 0 || size == 0) return {RangeOutcome::Unsatisfiable, {}};
    // A suffix longer than the file means all of it: "-500" of 200 bytes gives 0 to 199.
    std::uint64_t len = std::min(*n, size);
    return {RangeOutcome::Partial, {size - len, size - 1}};
  }
  auto first = parse_u64(a);
  if (!first) return whole;
  if (*first >= size) return {RangeOutcome::Unsatisfiable, {}};
  std::uint64_t last;
  if (b.empty()) {
    // The limits are compared as distances from `first`, so no sum can overflow, and `first` <
    // `size` keeps the subtraction from wrapping. Both limits must be at least 1. With size 1000,
    // first 200 and max_open 100, min(799, 99) gives last 299.
    last = *first + std::min(size - 1 - *first, max_open - 1);
  } else {
    auto l = parse_u64(b);
    if (!l || *l < *first) return whole;
    last = *first + std::min({*l - *first, size - 1 - *first, max_explicit - 1});
  }
  return {RangeOutcome::Partial, {*first, last}};
}

std::string local_content_type(std::string_view path) {
  // The last dot may belong to a folder: "/a.b/c" yields "b/c", which matches no entry and gets
  // the default type.
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext = ascii_lower(path.substr(dot + 1));
  static const std::pair<const char*, const char*> kTypes[] = {
      {"mp3", "audio/mpeg"},      {"wav", "audio/wav"},         {"flac", "audio/flac"},
      {"m4a", "audio/mp4"},       {"aac", "audio/aac"},         {"ogg", "audio/ogg"},
      {"oga", "audio/ogg"},       {"opus", "audio/ogg"},        {"aiff", "audio/aiff"},
      {"aif", "audio/aiff"},      {"wma", "audio/x-ms-wma"},    {"mid", "audio/midi"},
      {"midi", "audio/midi"},     {"mp4", "video/mp4"},         {"m4v", "video/mp4"},
      {"mov", "video/quicktime"}, {"webm", "video/webm"},       {"mkv", "video/x-matroska"},
      {"png", "image/png"},       {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},       {"webp", "image/webp"},       {"bmp", "image/bmp"},
      {"svg", "image/svg+xml"},   {"json", "application/json"}, {"txt", "text/plain"},
  };
  for (const auto& [e, t] : kTypes) {
    if (ext == e) return t;
  }
  return "application/octet-stream";
}

std::string local_path_from_url_path(std::string_view url_path) {
  std::string path = percent_decode(url_path);
  // "%00" would cut the path short where the system reads it: "x.txt%00.mp3"
  // would serve x.txt as audio.
  if (path.find('\0') != std::string::npos) return {};
  return path;
}

}  // namespace korval::shell
