#include "http_client/api_json.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace korval::http {
namespace {

constexpr std::size_t kExcerptBytes = 300;

std::string excerpt(std::string_view text) {
  if (text.size() <= kExcerptBytes) return std::string(text);
  std::size_t cut = kExcerptBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

// "[json.exception.parse_error.101] parse error at line 1, column 1: ..."
// without the library's bracketed tag.
std::string fault_description(const char* what) {
  std::string_view s(what);
  if (!s.empty() && s.front() == '[') {
    std::size_t end = s.find("] ");
    if (end != std::string_view::npos) s.remove_prefix(end + 2);
  }
  return to_valid_utf8(s);
}

struct TooDeep {
  std::size_t offset = 0;  // of the bracket that opens level kMaxJsonDepth + 1
  std::size_t line = 1;
  std::size_t column = 0;
};

// Found by a scan ahead of the parser: the parser keeps a flat stack, but
// the value it builds would be torn down and written out again recursively,
// and its callback hook is far too slow to guard every reply.
std::optional<TooDeep> find_too_deep(std::string_view text) {
  int depth = 0;
  TooDeep at;
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    ++at.column;
    if (c == '\n') {
      ++at.line;
      at.column = 0;
    }
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == ']' || c == '}') {
      --depth;
    } else if ((c == '[' || c == '{') && ++depth > kMaxJsonDepth) {
      at.offset = i;
      return at;
    }
  }
  return std::nullopt;
}

ParsedJson parse_failure(std::string_view fault, std::string_view text) {
  return {std::nullopt, fmt::format("JSON: {} | {}", fault, excerpt(text))};
}

}  // namespace

ParsedJson parse_api_json(std::string_view text) {
  const auto too_deep = find_too_deep(text);
  // Only the text before an over-deep bracket is parsed: a fault there is
  // the first fault of the whole text; running out of text there means the
  // nesting is what fails.
  const std::string_view parsed_part = too_deep ? text.substr(0, too_deep->offset) : text;
  try {
    Json value = Json::parse(parsed_part.begin(), parsed_part.end());
    if (!too_deep) return {std::move(value), {}};
  } catch (const Json::parse_error& e) {
    if (!too_deep || e.byte <= parsed_part.size()) return parse_failure(fault_description(e.what()), text);
  }
  return parse_failure(fmt::format("nesting deeper than {} levels at line {}, column {}", kMaxJsonDepth,
                                   too_deep->line, too_deep->column),
                       text);
}

bool is_api_success(const Json& reply) {
  const Json& code = json_member(reply, "code");
  if (code.is_number_unsigned()) return code.get<std::uint64_t>() == 200;
  if (code.is_number_integer()) return code.get<std::int64_t>() == 200;
  return false;
}

std::string api_error_message(const Json& reply, std::string_view fallback) {
  const Json& message = json_member(reply, "message");
  return message.is_string() ? message.get<std::string>() : std::string(fallback);
}

const Json& json_member(const Json& value, std::string_view key) {
  static const Json kNull;
  if (!value.is_object()) return kNull;
  auto it = value.find(key);
  return it == value.end() ? kNull : *it;
}

std::string json_str_field(const Json& value, std::string_view key) {
  const Json& v = json_member(value, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::optional<std::int64_t> json_i64_field(const Json& value, std::string_view key) {
  const Json& v = json_member(value, key);
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::optional<bool> json_bool_field(const Json& value, std::string_view key) {
  const Json& v = json_member(value, key);
  if (v.is_boolean()) return v.get<bool>();
  return std::nullopt;
}

ParsedJson require_success(ParsedJson parsed, std::string_view fallback) {
  if (!parsed.value || is_api_success(*parsed.value)) return parsed;
  return {std::nullopt, api_error_message(*parsed.value, fallback)};
}

ParsedJson fetch_api_json(const HttpClient& client, const Request& request) {
  HttpResult result = client.send(request);
  if (!result.ok()) return {std::nullopt, result.error().text()};
  return parse_api_json(result.response().text());
}

}  // namespace korval::http
