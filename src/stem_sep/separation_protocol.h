#pragma once
// The separation script's JSON-lines protocol: the request and quit lines we
// write, and the reply lines ("ready", "status", "done", "error") it answers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace korval::stem_sep {

struct StemFile {
  std::string name;
  std::string path;
};

struct SeparationResult {
  std::vector<StemFile> stems;
  std::string out_dir;
  std::string device;
  std::string model;
};

// {"cmd":"sep","device":..,"input":..,"model":..,"outDir":..} and "\n":
// compact, keys in byte order.
std::string separation_request_line(const std::string& input, const std::string& out_dir,
                                    const std::string& model, const std::string& device);
inline constexpr std::string_view kQuitLine = "{\"cmd\":\"quit\"}\n";

// One output line as a JSON value: decoded as UTF-8 (invalid bytes
// replaced) and trimmed; nullopt for an empty line or one that is no JSON.
std::optional<Json> parse_reply_line(std::string_view raw);
// The reply's "type" when it is a string, else "".
std::string reply_type(const Json& reply);
// The elements of a "stems" array that carry a string name and path.
std::vector<StemFile> stem_entries(const Json& stems);
// A "done" reply read into a result; the requested model stands in for a missing one.
SeparationResult done_result(const Json& reply, const std::string& requested_model);

// The command's answer {stems, outDir, device, model}.
OJson run_result_json(const SeparationResult& result);

}  // namespace korval::stem_sep
