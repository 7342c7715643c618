#pragma once
// The studio server's upload ticket: what is asked for, and how its reply
// decides between uploading and answering the page at once.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "suno_api/relay_request.h"

namespace korval::ace {

// {"bodyHash":…,"fileName":"ref.wav","size":…}, compact, names in order.
std::string source_ticket_body(const std::string& sha256_hex, std::uint64_t size);

struct NodeTicket {
  std::string upload_url;
  std::vector<std::pair<std::string, std::string>> headers;  // string members only
};

// A reply that ends the call without an upload, a ticket to upload with,
// or the failure text ("申请上传失败", "出曲节点未就绪").
using TicketOutcome = std::variant<suno_api::HttpRelayResult, NodeTicket>;
Result<TicketOutcome> judge_ticket_reply(long status, const std::string& text);

// The body handed back to the page: the text, or "{}" when it is blank.
std::string body_or_empty_object(const std::string& text);

}  // namespace korval::ace
