/*
 * Builds the ticket request's body and sorts the server's reply into three outcomes: an answer for
 * the page, a ticket to upload with, or a failure text. The status is judged before the body, and
 * the body's own code before its data.
 */
#include "ace/source_ticket.h"

#include "base/json.h"
#include "base/text_util.h"

namespace korval::ace {

std::string source_ticket_body(const std::string& sha256_hex, std::uint64_t size) {
  OJson j = OJson::object();
  j["bodyHash"] = sha256_hex;
  j["fileName"] = "ref.wav";
  j["size"] = size;
  return j.dump();
}

std::string body_or_empty_object(const std::string& text) {
  return trim_unicode_whitespace(text).empty() ? std::string("{}") : text;
}

Result<TicketOutcome> judge_ticket_reply(long status, const std::string& text) {
  const auto status16 = static_cast<std::uint16_t>(status);
  // Tested before parsing, so an error page that is not JSON still reaches the caller with its
  // status.
  if (status >= 400) return TicketOutcome{suno_api::HttpRelayResult{status16, body_or_empty_object(text)}};
  Json j = parse_outside_json(text);
  if (j.is_discarded()) return Err("申请上传失败");
  // Only the whole number 200 lets the upload go ahead; the page reads any
  // other reply itself.
  const Json* code = j.is_object() && j.contains("code") ? &j["code"] : nullptr;
  // The type test comes first: the string "200" and the fraction 200.0 are both turned away.
  const bool ok = code != nullptr && code->is_number_integer() && code->get<long long>() == 200;
  if (!ok) return TicketOutcome{suno_api::HttpRelayResult{status16, text}};

  NodeTicket ticket;
  const Json* url = j.contains("data") && j["data"].is_object() && j["data"].contains("uploadUrl")
                        ? &j["data"]["uploadUrl"]
                        : nullptr;
  if (url != nullptr && url->is_string()) ticket.upload_url = url->get<std::string>();
  if (ticket.upload_url.empty()) return Err("出曲节点未就绪");
  // A non-empty address was read out of data, so data is known to be an object here.
  const Json& data = j["data"];
  if (data.contains("headers") && data["headers"].is_object()) {
    for (const auto& [name, value] : data["headers"].items()) {
      if (value.is_string()) ticket.headers.emplace_back(name, value.get<std::string>());
    }
  }
  return TicketOutcome{std::move(ticket)};
}

}  // namespace korval::ace
