/*
 * Decides where the WAV may go, and supplies the address arithmetic for following redirects by
 * hand. All of it works on libcurl's URL parser, so an address that parser rejects is refused, or
 * gives nullopt.
 */
#include "ace/node_address.h"

#include <curl/curl.h>

#include <memory>

#include "base/text_util.h"

namespace korval::ace {
namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

// libcurl allocates the string, so it is copied and then released with curl_free; a part the URL
// lacks gives nullopt.
std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, which, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

Url parse(const std::string& url) {
  Url u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return nullptr;
  return u;
}

bool is_loopback_host(std::string host) {
  host = ascii_lower(host);
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8, written as curl normalises it (dotted decimal).
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

}  // namespace

bool is_allowed_node_address(const std::string& url) {
  Url u = parse(url);
  if (!u) return false;
  auto scheme = part(u.get(), CURLUPART_SCHEME);
  auto host = part(u.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return false;
  const std::string s = ascii_lower(*scheme);
  if (s == "https") return true;
  return s == "http" && is_loopback_host(*host);
}

std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  Url u = parse(base);
  if (!u) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return part(u.get(), CURLUPART_URL);
}

std::optional<std::string> origin_of(const std::string& url) {
  Url u = parse(url);
  if (!u) return std::nullopt;
  auto scheme = part(u.get(), CURLUPART_SCHEME);
  auto host = part(u.get(), CURLUPART_HOST);
  auto port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return ascii_lower(*scheme) + "://" + ascii_lower(*host) + ":" + *port;
}

}  // namespace korval::ace
