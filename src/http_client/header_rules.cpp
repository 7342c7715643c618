/*
 * Checks and normalises the parts of a request before they reach libcurl. The header checks work
 * on single bytes and do not depend on the locale; the URL is encoded first and then parsed by
 * libcurl's URL functions, with an empty string as the one sign of refusal.
 */
#include "http_client/header_rules.h"

#include <curl/curl.h>

#include <cstdint>
#include <memory>

namespace korval::http {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  for (char t : std::string_view("!#$%&'*+-.^_`|~")) {
    if (c == static_cast<unsigned char>(t)) return true;
  }
  return false;
}

// Lets unique_ptr free the parsed URL on each return path.
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Gives an empty string both for a missing part and for a failure. libcurl allocates the text, so
// it is copied and then released with curl_free.
std::string url_part(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

// Percent-encodes blanks and non-ASCII bytes after the authority, as browsers
// and other HTTP clients do before sending.
std::string encode_after_authority(std::string_view url) {
  std::size_t start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  std::size_t rest = url.find_first_of("/?#", start);
  if (rest == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, rest));
  static const char* const kHex = "0123456789ABCDEF";
  for (char ch : url.substr(rest)) {
    auto c = static_cast<unsigned char>(ch);
    // A "%" is left as it is, so text that is already encoded is not encoded twice.
    if (c == ' ' || c >= 0x80) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

bool header_name_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!is_tchar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool is_valid_header_value(std::string_view value) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// Scans two tokens and looks at what follows. For "text/html; charset=x" slash is 4 and end is 9,
// where ";" is accepted; "text/" fails because its second token is empty.
bool is_valid_media_type(std::string_view type) {
  auto token_end = [&](std::size_t from) {
    std::size_t i = from;
    while (i < type.size() && is_tchar(static_cast<unsigned char>(type[i]))) ++i;
    return i;
  };
  const std::size_t slash = token_end(0);
  if (slash == 0 || slash >= type.size() || type[slash] != '/') return false;
  const std::size_t end = token_end(slash + 1);
  if (end == slash + 1) return false;
  if (end == type.size()) return true;
  const char next = type[end];
  return (next == ';' || next == ' ' || next == '\t') && is_valid_header_value(type.substr(end));
}

std::string normalize_request_url(std::string_view url) {
  while (!url.empty() && url.front() == ' ') url.remove_prefix(1);
  while (!url.empty() && url.back() == ' ') url.remove_suffix(1);
  // This comes before the c_str() call below, which a NUL byte would cut short.
  for (char ch : url) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return {};
  }
  const std::string encoded = encode_after_authority(url);
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  // With no flags set libcurl does not guess a scheme, so "example.com/x" is refused.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, encoded.c_str(), 0) != CURLUE_OK) return {};
  const std::string scheme = url_part(u.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") return {};
  if (url_part(u.get(), CURLUPART_HOST).empty()) return {};
  return url_part(u.get(), CURLUPART_URL);
}

}  // namespace korval::http
