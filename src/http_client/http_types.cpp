/*
 * Turns the values of an HTTP exchange into text: method names, header lookups, decoded bodies and
 * failure messages. Both header() methods share one search, and Response::text() goes through it
 * to find the type that tells how to decode its raw bytes. For failures, the error's kind decides
 * whether the message shows the URL, the detail, the size cap or none of them.
 */
#include "http_client/http_types.h"

#include <fmt/format.h>

#include "base/text_util.h"
#include "http_client/body_text.h"
#include "http_client/header_rules.h"

namespace korval::http {
namespace {

// The first match in list order wins, so a repeated name yields its earliest value, returned as a
// copy.
std::optional<std::string> find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (header_name_equals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

// Only exact multiples use a larger unit, so nothing is rounded: 67108864 gives "64 MiB", 1572864
// gives "1536 KiB" and 1537 gives "1537 bytes".
std::string size_text(std::size_t bytes) {
  constexpr std::size_t kMiB = 1024 * 1024;
  constexpr std::size_t kKiB = 1024;
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  if (bytes >= kKiB && bytes % kKiB == 0) return fmt::format("{} KiB", bytes / kKiB);
  return fmt::format("{} bytes", bytes);
}

}  // namespace

std::string_view method_name(Method m) {
  switch (m) {
    case Method::Get: return "GET";
    case Method::Head: return "HEAD";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Patch: return "PATCH";
    case Method::Delete: return "DELETE";
    case Method::Options: return "OPTIONS";
  }
  return "GET";
}

RawBody json_body(std::string json_text) { return RawBody{"application/json", std::move(json_text)}; }

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  return find_header(headers, name);
}

std::optional<std::string> Response::header(std::string_view name) const {
  return find_header(headers, name);
}

std::string Response::text() const { return decode_body_text(body, header("Content-Type").value_or("")); }

std::string TransportError::text() const {
  switch (kind) {
    case ErrorKind::Builder: return "builder error";
    // File alone shows `detail`; for other kinds the cause has to be read from that field.
    case ErrorKind::File: return detail;
    case ErrorKind::Send: return fmt::format("error sending request for url ({})", quoted_argument(url));
    case ErrorKind::Redirect:
      return fmt::format("error following redirect for url ({})", quoted_argument(url));
    case ErrorKind::Body: return "error decoding response body";
    case ErrorKind::BodyTooLarge:
      return fmt::format("error decoding response body: the reply is larger than {}", size_text(body_limit));
    case ErrorKind::Aborted:
      return fmt::format("request stopped by the caller for url ({})", quoted_argument(url));
  }
  return "error sending request";
}

}  // namespace korval::http
