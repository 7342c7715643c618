// Contract HTML and PDF, through the main-thread and task twins alike, and
// the rule that the session token goes only to the studio server's origin.
#include "contract/contract_documents.h"
#include "native/upload/studio_fixture.h"
#include "base/base64.h"

namespace korval::testing {
namespace {

// Calls the contract HTML and PDF commands by name with JSON arguments, then checks both the
// answer and the requests the fake studio server recorded. Tests that need a real contract get its
// id and PDF path from seeded_contract(), which itself asks the server for the pending transfers.
// Where a reply must be odd or broken, answer() sets it for one path before the command runs. The
// recorded requests show what the answer cannot: the query, and whether the token was sent.
class ContractDocuments : public StudioTest {
 protected:
  // The id and PDF address of a contract of the seeded pending transfer.
  std::pair<std::int64_t, std::string> seeded_contract() {
    // The id comes from the first contract of the first group, so no test depends on a fixed
    // number. The path is built here from the id rather than read from the reply.
    OJson groups = ok("contract_pending_transfer", {{"token", token}});
    std::int64_t id = groups[0]["contracts"][0]["id"];
    return {id, "/files/contracts/KV-" + std::to_string(id) + ".pdf"};
  }
};

TEST_F(ContractDocuments, HtmlFromBothTwins) {
  auto [id, pdf] = seeded_contract();
  OJson sync = ok("contract_fetch_html", {{"token", token}, {"contractId", id}});
  OJson task = ok("contract_fetch_html_async", {{"token", token}, {"contractId", id}});
  EXPECT_EQ(sync, task);
  EXPECT_NE(sync.get<std::string>().find("作品转移授权协议"), std::string::npos);
  auto reqs = studio.requests_to("/api/contract/html/" + std::to_string(id));
  ASSERT_EQ(reqs.size(), 2u);
  // The HTML request carries a "_=" query, while the PDF request in PdfFromTheServer must have an
  // empty one.
  EXPECT_TRUE(reqs[0].query.starts_with("_="));
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer " + token);

  for (const char* name : {"contract_fetch_html", "contract_fetch_html_async"}) {
    // Success without any HTML is answered as an empty string, not as an error.
    answer("/api/contract/html/1", 200, R"({"success":true,"data":{}})");
    EXPECT_EQ(ok(name, {{"token", token}, {"contractId", 1}}), OJson(""));
    answer("/api/contract/html/1", 200, R"({"success":false})");
    EXPECT_EQ(err(name, {{"token", token}, {"contractId", 1}}), "获取合同失败");
  }
  EXPECT_EQ(err("contract_fetch_html_async", {{"token", token}, {"contractId", 77}}), "合同不存在");
}

TEST_F(ContractDocuments, PdfAddressesAreJoinedToTheServerOrigin) {
  const std::string base = "https://studio.example";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://cdn.example/c1.pdf", "https://cdn.example/c1.pdf"},
      {"http://cdn.example/c1.pdf", "http://cdn.example/c1.pdf"},
      {"/files/c1.pdf", base + "/files/c1.pdf"},
      {"files/c1.pdf", base + "/files/c1.pdf"},
      {"HTTPS://cdn.example/c1.pdf", base + "/HTTPS://cdn.example/c1.pdf"},
      {"", base + "/"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(contract::resolve_pdf_url(base, in), want) << in;
}

TEST_F(ContractDocuments, PdfFromTheServer) {
  auto [id, pdf] = seeded_contract();
  for (const char* name : {"contract_open_pdf", "contract_open_pdf_async"}) {
    std::string b64 = ok(name, {{"token", token}, {"pdfUrl", pdf}});
    auto bytes = base64_decode(b64);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 5), "%PDF-");
  }
  // Relative without the leading slash, no cache buster, with the token.
  ok("contract_open_pdf", {{"token", token}, {"pdfUrl", pdf.substr(1)}});
  auto reqs = studio.requests_to(pdf);
  // One request from each twin plus the slashless one, all under the same path; the last is
  // therefore reqs[2].
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[2].query, "");
  EXPECT_EQ(reqs[2].header("Authorization"), "Bearer " + token);
}

TEST_F(ContractDocuments, PdfReplies) {
  struct Case {
    int status;
    std::string body, content_type;
    std::optional<std::string> want_b64;
    std::string error;
  };
  // Four bytes "%PDF" fail and five bytes "%PDF-" alone pass, so the signature includes the dash.
  // The 404 and 206 rows have a good body, which shows that the status decides first and that 206
  // is not accepted as success.
  const std::vector<Case> cases = {
      {200, "%PDF", "application/pdf", std::nullopt, "PDF 尚未生成，请稍候再试"},
      {200, "%PDF-", "application/pdf", base64_encode(std::string("%PDF-")), ""},
      {200, "<html>生成中</html>", "text/html", std::nullopt, "PDF 尚未生成，请稍候再试"},
      {200, R"({"success":false})", "application/json", std::nullopt, "PDF 尚未生成，请稍候再试"},
      {404, "%PDF-1.4", "application/pdf", std::nullopt, "PDF 请求失败，HTTP 404"},
      {206, "%PDF-1.4", "application/pdf", std::nullopt, "PDF 请求失败，HTTP 206"},
  };
  for (const auto& c : cases) {
    answer("/files/any.pdf", c.status, c.body, 1, c.content_type);
    CommandResult r = call("contract_open_pdf_async", {{"token", token}, {"pdfUrl", "/files/any.pdf"}});
    if (c.want_b64) {
      EXPECT_TRUE(r.is_ok()) << r.error();
      EXPECT_EQ(r.value(), OJson(*c.want_b64));
    } else {
      EXPECT_EQ(r.error(), c.error) << c.body;
    }
  }
}

TEST_F(ContractDocuments, TokenStaysWithTheStudioOrigin) {
  // This name reaches the same fake server, so the request is still recorded, but the host differs
  // from the studio address and makes it another origin.
  const std::string other_host = "http://localhost:" + std::to_string(studio.port());
  // A PDF on another host is fetched without the token.
  ok("contract_open_pdf", {{"token", token}, {"pdfUrl", other_host + "/external/pdf/c9.pdf"}});
  auto external = studio.requests_to("/external/pdf/c9.pdf");
  ASSERT_EQ(external.size(), 1u);
  EXPECT_FALSE(external[0].header("Authorization").has_value());

  // A studio address that redirects to another host loses the token on the way.
  ok("contract_open_pdf_async", {{"token", token}, {"pdfUrl", "/files/moved/c8.pdf"}});
  // The first hop must carry the token; otherwise its absence after the redirect would prove
  // nothing.
  EXPECT_EQ(studio.requests_to("/files/moved/c8.pdf")[0].header("Authorization"), "Bearer " + token);
  auto moved = studio.requests_to("/external/pdf/c8.pdf");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_FALSE(moved[0].header("Authorization").has_value());

  // The same origin written absolutely keeps it.
  ok("contract_open_pdf", {{"token", token}, {"pdfUrl", studio.url() + "/external/pdf/c7.pdf"}});
  // The path lies under /external/ as before, yet the token is sent: the origin decides, not the
  // path.
  EXPECT_EQ(studio.requests_to("/external/pdf/c7.pdf")[0].header("Authorization"), "Bearer " + token);
}

TEST_F(ContractDocuments, UnreachableHostGivesTheClientText) {
  std::string e = err("contract_open_pdf", {{"token", token}, {"pdfUrl", "http://127.0.0.1:1/x.pdf"}});
  EXPECT_EQ(e, "error sending request for url (http://127.0.0.1:1/x.pdf)");
}

}  // namespace
}  // namespace korval::testing
