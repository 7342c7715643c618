/*
 * Compares two URLs by the origin that libcurl's URL parser finds in them. Each URL is reduced to
 * scheme, host and port, and these are compared as text; path, query and user name play no part.
 */
#include "studio_server/same_origin.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "base/text_util.h"

namespace korval::studio_server {
namespace {

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(u.get(), which, &value, flags) != CURLUE_OK) return std::nullopt;
    std::string s(value);
    curl_free(value);
    return s;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{ascii_lower(*scheme), ascii_lower(*host), *port};
}

}  // namespace

bool same_origin(const std::string& a, const std::string& b) {
  auto oa = origin_of(a);
  auto ob = origin_of(b);
  // A URL that cannot be parsed matches nothing, not even an identical text.
  return oa && ob && *oa == *ob;
}

}  // namespace korval::studio_server
