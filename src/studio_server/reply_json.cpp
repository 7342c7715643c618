#include "studio_server/reply_json.h"

#include <optional>

#include <fmt/format.h>

#include "base/utf8.h"

namespace korval::studio_server {
namespace {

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

}  // namespace

std::string_view utf8_excerpt(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

Result<Json> parse_json_text(std::string_view text) {
  if (auto fault = nul_byte_fault(text)) return Err(std::move(*fault));
  const auto too_deep = find_too_deep(text);
  // Only the text before an over-deep bracket is parsed: a fault there is
  // the first fault of the whole text; running out of text there means the
  // nesting is what fails.
  const std::string_view parsed_part = too_deep ? text.substr(0, too_deep->offset) : text;
  try {
    Json value = Json::parse(parsed_part.begin(), parsed_part.end());
    if (!too_deep) return value;
  } catch (const Json::parse_error& e) {
    if (!too_deep || e.byte <= parsed_part.size()) return Err(fault_description(e.what()));
  }
  return Err(fmt::format("nesting deeper than {} levels at line {}, column {}", kMaxJsonDepth, too_deep->line,
                         too_deep->column));
}

Result<Json> parse_reply_json(std::string_view text) {
  auto parsed = parse_json_text(text);
  if (!parsed) return Err(fmt::format("JSON: {} | {}", parsed.error(), utf8_excerpt(text, 300)));
  return parsed;
}

}  // namespace korval::studio_server
