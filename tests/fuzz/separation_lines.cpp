// The separation script's reply lines: any output line is read or passed
// over; the answer made from a "done" line is written without a fault, and
// names the model asked for where the script names none.
#include "base/json.h"
#include "fuzz_support.h"
#include "stem_sep/separation_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace st = korval::stem_sep;
  std::string_view rest = korval::fuzz::text_of(data, size);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    auto reply = st::parse_reply_line(line);
    if (!reply) continue;
    (void)st::reply_type(*reply);
    const st::SeparationResult result = st::done_result(*reply, "htdemucs");
    // The script's own model name is taken as it stands (an empty one too);
    // only a reply that names none gets the model asked for.
    const auto named = reply->find("model");
    const bool script_names_it = named != reply->end() && named->is_string();
    korval::fuzz::require(script_names_it || result.model == "htdemucs",
                          "a result without a model name of the script's names the one asked for");
    (void)st::run_result_json(result).dump(-1, ' ', false, korval::OJson::error_handler_t::strict);
  }
  return 0;
}
