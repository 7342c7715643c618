#include "contract/contract_service.h"

#include "contract/contract_reply.h"
#include "http_client/api_json.h"
#include "upload/form_text_parts.h"
#include "upload/json_fields.h"
#include "upload/music_request.h"

namespace korval::contract {
namespace {

http::Request get(const CommandContext& ctx, const std::string& path, const std::string& token) {
  return upload::studio_request(http::Method::Get, upload::studio_get_url(ctx, path), token);
}

http::Request post(const CommandContext& ctx, const std::string& path, const std::string& token,
                   const Json& body) {
  return upload::studio_request(http::Method::Post, upload::studio_url(ctx, path), token,
                                http::json_body(upload::compact_json(body)));
}

Json data_member(const Json& reply, std::string_view key) {
  return http::json_member(http::json_member(reply, "data"), key);
}

}  // namespace

CommandResult get_partner_sites(const CommandContext& ctx, const std::string& token) {
  // The list is shown whatever the envelope says; no `success` check.
  auto reply = fetch_contract_reply(get(ctx, "/api/partner/sites", token));
  if (!reply.ok()) return CommandResult::fail(reply.error());
  return CommandResult::ok(to_answer(http::json_member(reply.value(), "data")));
}

CommandResult generate_batch(const CommandContext& ctx, const std::string& token,
                             const GenerateRequest& request) {
  auto reply = accepted_contract_reply(
      fetch_contract_reply(post(ctx, "/api/contract/generate-batch", token, generate_batch_body(request))),
      "合同生成失败");
  if (!reply.ok()) return CommandResult::fail(reply.error());
  return CommandResult::ok(contract_batch_json(http::json_member(reply.value(), "data")));
}

CommandResult confirm_batch(const CommandContext& ctx, const std::string& token,
                            const std::vector<std::int64_t>& ids) {
  auto reply = accepted_contract_reply(
      fetch_contract_reply(post(ctx, "/api/contract/confirm-batch", token, Json{{"contract_ids", ids}})),
      "签署失败");
  if (!reply.ok()) return CommandResult::fail(reply.error());
  return CommandResult::ok(nullptr);
}

CommandResult poll_status(const CommandContext& ctx, const std::string& token, std::int64_t contract_id) {
  auto reply = accepted_contract_reply(
      fetch_contract_reply(get(ctx, "/api/contract/status/" + std::to_string(contract_id), token)),
      "查询失败");
  if (!reply.ok()) return CommandResult::fail(reply.error());
  return CommandResult::ok(
      upload::string_member(http::json_member(reply.value(), "data"), "pdf_status").value_or("none"));
}

CommandResult pending_transfer(const CommandContext& ctx, const std::string& token) {
  auto reply = accepted_contract_reply(
      fetch_contract_reply(get(ctx, "/api/contract/pending-transfer", token)), "获取待签合同失败");
  if (!reply.ok()) return CommandResult::fail(reply.error());
  return CommandResult::ok(to_answer(data_member(reply.value(), "groups")));
}

}  // namespace korval::contract
