/*
 * Sends the contract requests to the studio server and shapes the replies into command answers.
 * The functions share one path: a Server built from the call's context sends the request,
 * contract_reply reads the response, require_contract_success turns a refusal into an error, and
 * answer() hands a good reply to a lambda that picks what the page needs. Only the partner site
 * list skips the success check. No state is kept between calls, so each one brings its own token.
 */
#include "contract/contract_service.h"

#include "studio_server/answer.h"
#include "studio_server/contract_reply.h"
#include "studio_server/envelope.h"
#include "studio_server/members.h"
#include "studio_server/server.h"

namespace korval::contract {
namespace {

using studio_server::answer;
using studio_server::data_of;
using studio_server::member;
using studio_server::require_contract_success;
using studio_server::Server;

}  // namespace

CommandResult get_partner_sites(const CommandContext& ctx, const std::string& token) {
  const Server server(ctx);
  // The list is shown whatever the envelope says; no `success` check.
  auto reply = server.contract_reply(server.get("/api/partner/sites", token));
  return answer(reply, [](const Json& r) { return to_answer(data_of(r)); });
}

CommandResult generate_batch(const CommandContext& ctx, const std::string& token,
                             const GenerateRequest& request) {
  const Server server(ctx);
  auto reply =
      require_contract_success(server.contract_reply(server.post_json("/api/contract/generate-batch", token,
                                                                      generate_batch_body(request))),
                               "合同生成失败");
  // The batch is rebuilt member by member, so the page gets the defaults of contract_batch_json
  // instead of the server's raw data.
  return answer(reply, [](const Json& r) { return contract_batch_json(data_of(r)); });
}

CommandResult confirm_batch(const CommandContext& ctx, const std::string& token,
                            const std::vector<std::int64_t>& ids) {
  const Server server(ctx);
  auto reply =
      require_contract_success(server.contract_reply(server.post_json("/api/contract/confirm-batch", token,
                                                                      Json{{"contract_ids", ids}})),
                               "签署失败");
  // Success is the whole answer here; whatever data the reply holds is dropped and the page gets
  // null.
  return answer(reply, [](const Json&) { return OJson(nullptr); });
}

CommandResult poll_status(const CommandContext& ctx, const std::string& token, std::int64_t contract_id) {
  const Server server(ctx);
  auto reply = require_contract_success(
      server.contract_reply(server.get("/api/contract/status/" + std::to_string(contract_id), token)),
      "查询失败");
  return answer(reply, [](const Json& r) {
    // A reply without a pdf_status string answers "none", so the page has a text to compare on
    // every successful poll.
    return OJson(studio_server::string_member(data_of(r), "pdf_status").value_or("none"));
  });
}

CommandResult pending_transfer(const CommandContext& ctx, const std::string& token) {
  const Server server(ctx);
  auto reply = require_contract_success(
      server.contract_reply(server.get("/api/contract/pending-transfer", token)), "获取待签合同失败");
  // The groups are passed on without defaults or reshaping, unlike the generated batch.
  return answer(reply, [](const Json& r) { return to_answer(member(data_of(r), "groups")); });
}

}  // namespace korval::contract
