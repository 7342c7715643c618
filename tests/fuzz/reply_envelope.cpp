// The studio server's reply envelope and its lenient member readers: any
// reply reads without a crash; the success rule and the readers keep their
// stated forms.
#include <cmath>

#include "base/json.h"
#include "fuzz_support.h"
#include "studio_server/envelope.h"
#include "studio_server/members.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ss = korval::studio_server;
  using korval::fuzz::require;
  const std::string_view text = korval::fuzz::text_of(data, size);

  // The text read as a number: what parse_i64_text takes, written back, is
  // the same number.
  if (auto n = ss::parse_i64_text(text))
    require(ss::parse_i64_text(std::to_string(*n)) == n, "integer text round trip");

  const korval::Json reply = korval::Json::parse(text, nullptr, false);
  if (reply.is_discarded()) return 0;
  const bool success = ss::is_success(reply);
  require(!success || reply.at("code").is_number_integer(), "only an integer code succeeds");
  auto required = ss::require_success(reply);
  require(required.has_value() == success, "require_success follows is_success");
  if (!required)
    require(required.error() == ss::message_or(reply, ss::kRequestFailed), "a refusal's text is its message");
  const korval::Json& body = ss::data_of(reply);
  for (const char* key : {"code", "message", "data", "id", "name", "count", "token", ""}) {
    for (const korval::Json* value : {&reply, &body}) {
      (void)ss::member(*value, key);
      (void)ss::text_member(*value, key);
      (void)ss::string_member(*value, key);
      (void)ss::bool_member(*value, key);
      if (auto n = ss::integer_member(*value, key))
        require(ss::member(*value, key).is_number_integer(), "integer member");
      (void)ss::integer_or_text_member(*value, key);
    }
    if (auto s = ss::data_string_field(reply, key)) require(!s->empty(), "data string fields are not empty");
  }
  return 0;
}
