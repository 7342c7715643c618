/*
 * Looks up, decodes and stores received requests and turns them into JSON for reading back. The
 * lookups share one linear search that returns the first match, so a repeated name yields its
 * earliest value. The log has its own mutex, numbers requests as they are added and hands out
 * copies.
 */
#include "fake_server/recorded_request.h"

#include <strings.h>

#include "base/base64.h"
#include "base/utf8.h"

namespace korval::fake {
namespace {

// Bounds the log's memory: once this many are held, each new request pushes out the oldest.
constexpr std::size_t kKeptRequests = 10000;

std::optional<std::string> find(const Pairs& pairs, std::string_view name, bool ignore_case) {
  for (const auto& [k, v] : pairs) {
    const bool same = ignore_case
                          ? (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0)
                          : k == name;
    if (same) return v;
  }
  return std::nullopt;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An escape that is cut short or not hexadecimal stays as it is, so "100%" comes out unchanged.
// "%20x" gives 2 * 16 + 0 = 32, a blank, and then "x".
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

nlohmann::json pairs_json(const Pairs& pairs) {
  auto out = nlohmann::json::array();
  // The JSON library throws when it dumps text that is not valid UTF-8, so values are repaired
  // first.
  for (const auto& [k, v] : pairs) out.push_back({k, to_valid_utf8(v)});
  return out;
}

// Text stays text; other bytes travel as Base64 beside their size.
void put_bytes(nlohmann::json& j, const char* key, const std::string& data) {
  if (is_valid_utf8(data))
    j[key] = data;
  else
    j[std::string(key) + "_base64"] = base64_encode(data);
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  return find(headers, name, true);
}
std::optional<std::string> RecordedRequest::query_param(std::string_view name) const {
  return find(query_params, name, false);
}
std::optional<std::string> RecordedRequest::form_field(std::string_view name) const {
  return find(form, name, false);
}

// The pointer leads into this request's own parts, so it is good only while the request lives and
// parts is unchanged.
const RecordedPart* RecordedRequest::part(std::string_view name) const {
  for (const auto& p : parts) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

nlohmann::json RecordedRequest::to_json() const {
  nlohmann::json j = {{"seq", seq},
                      {"method", method},
                      {"path", path},
                      {"query", query},
                      {"query_params", pairs_json(query_params)},
                      {"headers", pairs_json(headers)},
                      {"form", pairs_json(form)}};
  put_bytes(j, "body", body);
  auto parts_json = nlohmann::json::array();
  for (const auto& p : parts) {
    nlohmann::json pj = {{"name", p.name},
                         {"file_name", p.file_name},
                         {"content_type", p.content_type},
                         {"size", p.data.size()}};
    put_bytes(pj, "data", p.data);
    parts_json.push_back(std::move(pj));
  }
  j["parts"] = std::move(parts_json);
  return j;
}

void RequestLog::add(RecordedRequest r) {
  std::lock_guard lock(mu_);
  // Numbered under the lock, so sequence numbers follow the order in the log; a seq set by the
  // caller is overwritten.
  r.seq = next_seq_++;
  if (requests_.size() >= kKeptRequests) requests_.erase(requests_.begin());
  requests_.push_back(std::move(r));
}

std::vector<RecordedRequest> RequestLog::all() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void RequestLog::clear() {
  std::lock_guard lock(mu_);
  // next_seq_ is kept, so numbers go on rising and are not reused after a clear.
  requests_.clear();
}

// Splits before decoding, so an escaped "&" or "=" stays inside its value. Only the first "="
// separates: "a=b=c" gives "a" and "b=c". Empty fields, as in "a=1&&b=2", are skipped.
Pairs parse_urlencoded(std::string_view text) {
  Pairs out;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view field = text.substr(0, amp);
    if (!field.empty()) {
      std::size_t eq = field.find('=');
      if (eq == std::string_view::npos)
        out.emplace_back(percent_decode(field), "");
      else
        out.emplace_back(percent_decode(field.substr(0, eq)), percent_decode(field.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace korval::fake
