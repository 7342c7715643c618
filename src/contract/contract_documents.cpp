/*
 * Fetches a contract's HTML and PDF from the studio server. The HTML is a member of a JSON reply
 * that must report success; the PDF comes as raw bytes, is judged by status and leading signature,
 * and leaves as Base64 text. A PDF address is made absolute first, because the choice to send the
 * token depends on the final URL.
 */
#include "contract/contract_documents.h"

#include <fmt/format.h>

#include "base/base64.h"
#include "studio_server/contract_reply.h"
#include "studio_server/envelope.h"
#include "studio_server/members.h"
#include "studio_server/server.h"

namespace korval::contract {

Result<std::string> fetch_contract_html(const CommandContext& ctx, const std::string& token,
                                        std::int64_t contract_id) {
  const studio_server::Server server(ctx);
  auto reply = studio_server::require_contract_success(
      server.contract_reply(server.get("/api/contract/html/" + std::to_string(contract_id), token)),
      "获取合同失败");
  if (!reply) return reply.err();
  // A successful reply without an html string gives empty text, not an error.
  return studio_server::string_member(studio_server::data_of(*reply), "html").value_or("");
}

std::string resolve_pdf_url(const std::string& server_url, const std::string& pdf_url) {
  // Compared as written: "HTTPS://..." counts as a relative address.
  if (pdf_url.starts_with("http://") || pdf_url.starts_with("https://")) return pdf_url;
  // With server_url S, which should not end in a slash, "/c/1.pdf" and "c/1.pdf" both become
  // S/c/1.pdf.
  if (pdf_url.starts_with("/")) return server_url + pdf_url;
  return server_url + "/" + pdf_url;
}

Result<std::string> fetch_contract_pdf(const CommandContext& ctx, const std::string& token,
                                       const std::string& pdf_url) {
  const studio_server::Server server(ctx);
  // Not cache-busted; the token only when the address is the server's own.
  const std::string url = resolve_pdf_url(ctx.settings.server_url, pdf_url);
  std::optional<std::string> bearer;
  if (server.is_own_origin(url)) bearer = token;
  http::HttpResult result = server.client().send(studio_server::request(http::Method::Get, url, bearer));
  if (!result) return Err(result.error().text());
  if (result->status != 200) return Err(fmt::format("PDF 请求失败，HTTP {}", result->status));
  const std::string& body = result->body;
  // Status 200 is not enough: a JSON or HTML notice sent with it lacks the %PDF start and becomes
  // the try-again text instead of being encoded.
  if (body.size() < 5 || body.compare(0, 4, "%PDF") != 0) return Err("PDF 尚未生成，请稍候再试");
  return base64_encode(body);
}

}  // namespace korval::contract
