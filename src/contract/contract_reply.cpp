#include "contract/contract_reply.h"

#include <fmt/format.h>

#include "http_client/api_json.h"
#include "platform/utf8.h"
#include "upload/music_request.h"

namespace korval::contract {
namespace {

constexpr std::size_t kRawExcerptBytes = 200;

std::string_view raw_excerpt(std::string_view text) {
  if (text.size() <= kRawExcerptBytes) return text;
  std::size_t cut = kRawExcerptBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

struct TooDeep {};

}  // namespace

Outcome<Json> parse_contract_json(std::string_view body) {
  // A reply nested deeper than any real one is refused before it can
  // exhaust the stack when it is later written out for the page.
  auto guard = [](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= http::kMaxJsonDepth) {
      throw TooDeep{};
    }
    return true;
  };
  std::string fault;
  try {
    return Json::parse(body.begin(), body.end(), guard);
  } catch (const Json::parse_error& e) {
    std::string_view what(e.what());
    // Without the library's bracketed tag: "parse error at line 1, column 1: ...".
    if (auto end = what.find("] "); !what.empty() && what.front() == '[' && end != std::string_view::npos) {
      what.remove_prefix(end + 2);
    }
    fault = platform::to_valid_utf8(what);
  } catch (const TooDeep&) {
    fault = fmt::format("nesting deeper than {} levels", http::kMaxJsonDepth);
  }
  return Failure{fmt::format("JSON parse error: {} | raw: {}", fault, raw_excerpt(body))};
}

Outcome<Json> fetch_contract_reply(const http::Request& request) {
  Outcome<std::string> text = upload::send_for_text(request);
  if (!text.ok()) return Failure{text.error()};
  return parse_contract_json(text.value());
}

Outcome<Json> accepted_contract_reply(Outcome<Json> reply, std::string_view default_text) {
  if (!reply.ok()) return reply;
  const Json& success = http::json_member(reply.value(), "success");
  if (success.is_boolean() && success.get<bool>()) return reply;
  return Failure{http::api_error_message(reply.value(), default_text)};
}

}  // namespace korval::contract
