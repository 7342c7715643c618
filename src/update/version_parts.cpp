/*
 * Turns version texts into lists of numbers and compares the lists from the left. is_newer_version
 * parses both texts and accepts only a strictly greater result, so an equal version, or an offered
 * text without a usable number, is not newer.
 */
#include "update/version_parts.h"

#include <optional>

#include "base/text_util.h"

namespace korval::update {
namespace {

std::optional<std::uint32_t> parse_piece(std::string_view piece) {
  // One leading plus is allowed: "+7" gives 7, while "+" alone gives nothing.
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot wrap however long the piece is.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::vector<std::uint32_t> parse_version_parts(std::string_view text) {
  text = trim_unicode_whitespace(text);
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  std::vector<std::uint32_t> parts;
  while (true) {
    std::size_t dot = text.find('.');
    if (auto v = parse_piece(text.substr(0, dot))) parts.push_back(*v);
    // A text ending in a dot runs once more with an empty piece, which adds nothing.
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

int compare_version_parts(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t x = i < a.size() ? a[i] : 0;
    std::uint32_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool is_newer_version(std::string_view offered, std::string_view running) {
  return compare_version_parts(parse_version_parts(offered), parse_version_parts(running)) > 0;
}

}  // namespace korval::update
