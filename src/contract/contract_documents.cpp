#include "contract/contract_documents.h"

#include <fmt/format.h>

#include "contract/contract_reply.h"
#include "contract/same_origin.h"
#include "http_client/api_json.h"
#include "http_client/shared_client.h"
#include "base/base64.h"
#include "upload/json_fields.h"
#include "upload/music_request.h"

namespace korval::contract {

upload::Outcome<std::string> fetch_contract_html(const CommandContext& ctx, const std::string& token,
                                                 std::int64_t contract_id) {
  auto reply = accepted_contract_reply(
      fetch_contract_reply(upload::studio_request(
          http::Method::Get, upload::studio_get_url(ctx, "/api/contract/html/" + std::to_string(contract_id)),
          token)),
      "获取合同失败");
  if (!reply.ok()) return Failure{reply.error()};
  return upload::string_member(http::json_member(reply.value(), "data"), "html").value_or("");
}

std::string resolve_pdf_url(const std::string& server_url, const std::string& pdf_url) {
  // Compared as written: "HTTPS://..." counts as a relative address.
  if (pdf_url.starts_with("http://") || pdf_url.starts_with("https://")) return pdf_url;
  if (pdf_url.starts_with("/")) return server_url + pdf_url;
  return server_url + "/" + pdf_url;
}

upload::Outcome<std::string> fetch_contract_pdf(const CommandContext& ctx, const std::string& token,
                                                const std::string& pdf_url) {
  http::Request request;
  request.method = http::Method::Get;
  request.url = resolve_pdf_url(ctx.settings.server_url, pdf_url);
  if (same_origin(request.url, ctx.settings.server_url)) request.bearer_token = token;
  http::HttpResult result = http::shared_http_client().send(request);
  if (!result.ok()) return Failure{upload::to_error_text(result.error())};
  const http::Response& response = result.response();
  if (response.status != 200) return Failure{fmt::format("PDF 请求失败，HTTP {}", response.status)};
  const std::string& body = response.body;
  if (body.size() < 5 || body.compare(0, 4, "%PDF") != 0) return Failure{"PDF 尚未生成，请稍候再试"};
  return base64_encode(body);
}

}  // namespace korval::contract
