/*
 * Builds the request line for the separation script and reads its reply lines back into typed
 * results. A raw line goes through parse_reply_line, reply_type tells what kind it is, and
 * done_result turns a finished reply into a SeparationResult, which run_result_json renders for
 * the caller. Reading is lenient: a missing or wrongly typed member becomes a default or is
 * skipped, and does not fail the reply.
 */
#include "stem_sep/separation_protocol.h"

#include "base/text_util.h"
#include "base/utf8.h"

namespace korval::stem_sep {
namespace {

// Tests the type before the read, because get would throw on a number or null.
std::string string_member(const Json& j, const char* key, const std::string& fallback) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

std::string separation_request_line(const std::string& input, const std::string& out_dir,
                                    const std::string& model, const std::string& device) {
  // Json keeps its keys sorted, so the line is written in byte order.
  Json request = {
      {"cmd", "sep"}, {"device", device}, {"input", input}, {"model", model}, {"outDir", out_dir}};
  // An indent of -1 keeps the object on one line, and line breaks inside strings are escaped, so
  // the only real newline is the one added here. The replace handler substitutes invalid UTF-8,
  // for instance in a path, where the default handler would throw.
  return request.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<Json> parse_reply_line(std::string_view raw) {
  // The trimmed view below points into this string, so it must stay alive until parsing is done.
  const std::string text = to_valid_utf8(raw);
  std::string_view line = trim_unicode_whitespace(text);
  if (line.empty()) return std::nullopt;
  Json value = parse_outside_json(line);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string reply_type(const Json& reply) {
  return reply.is_object() ? string_member(reply, "type", "") : std::string();
}

std::vector<StemFile> stem_entries(const Json& stems) {
  std::vector<StemFile> out;
  if (!stems.is_array()) return out;
  for (const auto& e : stems) {
    if (!e.is_object()) continue;
    auto name = e.find("name");
    auto path = e.find("path");
    // One unusable entry is left out while the others are still returned.
    if (name == e.end() || path == e.end() || !name->is_string() || !path->is_string()) continue;
    out.push_back({name->get<std::string>(), path->get<std::string>()});
  }
  return out;
}

SeparationResult done_result(const Json& reply, const std::string& requested_model) {
  SeparationResult r;
  // A reply without stems gives an empty list and no error; a caller that needs stems must check
  // for that.
  if (auto stems = reply.find("stems"); stems != reply.end()) r.stems = stem_entries(*stems);
  r.out_dir = string_member(reply, "out_dir", "");
  r.device = string_member(reply, "device", "");
  r.model = string_member(reply, "model", requested_model);
  return r;
}

OJson run_result_json(const SeparationResult& result) {
  OJson stems = OJson::array();
  for (const auto& s : result.stems) stems.push_back(OJson{{"name", s.name}, {"path", s.path}});
  // The script's "out_dir" leaves here as "outDir".
  OJson out = OJson::object();
  out["stems"] = std::move(stems);
  out["outDir"] = result.out_dir;
  out["device"] = result.device;
  out["model"] = result.model;
  return out;
}

}  // namespace korval::stem_sep
