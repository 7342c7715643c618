#include "update/update_urls.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>

#include <fmt/format.h>

#include "base/text_util.h"

namespace korval::update {
namespace {

bool is_loopback_host(std::string host) {
  host = ascii_lower(host);
  if (host == "localhost") return true;
  // An IPv6 host stands in brackets in a URL, but inet_pton takes it without them.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// The host as libcurl itself reads the address, so the check and the
// transfer cannot disagree about where a request goes.
std::string curl_host(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return {};
  char* host = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) return {};
  std::string out(host);
  // libcurl allocated the text, so it is copied first and then released with libcurl's own
  // function.
  curl_free(host);
  return out;
}

}  // namespace

bool is_allowed_update_url(std::string_view url) {
  if (url.starts_with("https://")) return true;
  if (!url.starts_with("http://")) return false;
  std::string host = curl_host(url);
  // An address that libcurl cannot parse yields an empty host and is refused.
  return !host.empty() && is_loopback_host(host);
}

std::string manifest_files_base_url(std::string_view manifest_url) {
  std::string_view s = trim_unicode_whitespace(manifest_url);
  // The query goes first, because a "/" inside it would be taken for the last one of the path.
  s = s.substr(0, s.find('?'));
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  std::size_t slash = s.rfind('/');
  if (slash == std::string_view::npos) return {};
  s = s.substr(0, slash + 1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return fmt::format("{}/files/", s);
}

std::string percent_encode_path(std::string_view path) {
  std::string out;
  for (char ch : path) {
    // A plain char may be negative for bytes above 127; unsigned, the UTF-8 bytes of "é" become
    // "%C3%A9".
    auto c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~' || c == '/';
    if (keep)
      out += ch;
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace korval::update
