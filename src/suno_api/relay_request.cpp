/*
 * Sends one HTTP request described by the page and returns the status with a body made into JSON
 * text. The time limit and method are worked out first, then a client is built for this request
 * alone, since the limit is one of its options. Construction and transport errors come back as
 * failure texts, while the received status is handed on for the page to judge.
 */
#include "suno_api/relay_request.h"

#include <locale.h>
#include <wctype.h>

#include <limits>

#include <fmt/format.h>

#include "http_client/http_client.h"
#include "http_client/shared_client.h"
#include "base/text_util.h"

namespace korval::suno_api {
namespace {

// Unicode upper case, so that the method text is read the way the page's
// own fetch would read it.
std::string unicode_upper(std::string_view s) {
  // Made once and kept for the program's life; if the system has no such locale it is null, and
  // only ASCII letters are raised below.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte tells the sequence's length; a stray continuation byte counts as 1 and is
    // copied unchanged.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (len == 1 || i + len > s.size() || loc == static_cast<locale_t>(nullptr)) {
      out += static_cast<char>(b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b);
      ++i;
      continue;
    }
    // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    char32_t cp = b & (0x3F >> (len - 1));
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    auto up = static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc));
    // Only a result in ASCII can matter to the method names, so other characters keep their
    // original bytes. The long s U+017F becomes "S", for example, and "poſt" is read as POST.
    if (up < 0x80)
      out += static_cast<char>(up);
    else
      out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

http::Method relay_method(const std::string& method) {
  const std::string m = unicode_upper(method);
  if (m == "POST") return http::Method::Post;
  if (m == "PUT") return http::Method::Put;
  if (m == "PATCH") return http::Method::Patch;
  if (m == "DELETE") return http::Method::Delete;
  // Unlisted methods, HEAD and an empty text among them, are sent as GET.
  return http::Method::Get;
}

}  // namespace

OJson http_relay_result_json(const HttpRelayResult& r) {
  OJson j = OJson::object();
  j["status"] = r.status;
  j["body"] = r.body;
  return j;
}

std::string normalise_relay_body(const std::string& text) {
  if (trim_unicode_whitespace(text).empty()) return "{}";
  // The JSON parser takes a NUL byte for the end of input, so without the first check "{}"
  // followed by NUL and other bytes would pass as JSON.
  if (!nul_byte_fault(text) && Json::accept(text)) return text;
  return Json{{"msg", text}}.dump();
}

std::chrono::milliseconds relay_timeout(std::optional<std::uint64_t> timeout_secs,
                                        std::chrono::milliseconds second) {
  std::uint64_t secs = timeout_secs ? std::max<std::uint64_t>(*timeout_secs, 5) : 60;
  // At least 1, so that the division below cannot be by zero.
  const auto unit = static_cast<std::uint64_t>(std::max<std::int64_t>(second.count(), 1));
  // The largest number of seconds whose product still fits: with a unit of 1000 it is
  // 9223372036854775, and a larger request is cut to that instead of overflowing.
  const std::uint64_t cap = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / unit;
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(secs, cap) * unit));
}

Result<HttpRelayResult> relay_http_request(const std::string& url, const std::string& method,
                                           const std::map<std::string, std::string>& headers,
                                           const std::optional<std::string>& body,
                                           std::optional<std::uint64_t> timeout_secs,
                                           std::chrono::milliseconds second) {
  http::ClientOptions options;
  options.timeout = relay_timeout(timeout_secs, second);
  options.user_agent = http::kPlainUserAgent;
  options.max_redirects = 10;
  std::unique_ptr<http::HttpClient> client;
  // A constructor can report failure only by throwing; it is caught here so the caller gets a
  // Result.
  try {
    client = std::make_unique<http::HttpClient>(std::move(options));
  } catch (const std::exception& e) {
    return Err(e.what());
  }

  http::Request req;
  req.method = relay_method(method);
  req.url = url;
  for (const auto& [name, value] : headers) {
    if (name.empty()) continue;
    req.headers.push_back({name, value});
  }
  // The caller's headers carry the body's type; none is added here.
  if (body) req.body = http::RawBody{"", *body};

  http::HttpResult result = client->send(req);
  if (!result) {
    const auto& e = result.error();
    // Tells a reply that broke off or grew too large from a request that failed earlier, as each
    // has its own wording.
    bool reading = e.kind == http::ErrorKind::Body || e.kind == http::ErrorKind::BodyTooLarge;
    return Err(reading ? fmt::format("读取响应失败：{}", e.text()) : fmt::format("请求失败：{}", e.text()));
  }
  return HttpRelayResult{static_cast<std::uint16_t>(result->status), normalise_relay_body(result->text())};
}

}  // namespace korval::suno_api
