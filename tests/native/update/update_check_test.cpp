// check_update against the fake studio server: the offer read leniently,
// the envelope judged strictly, the request as the server expects it.
#include "update_fixture.h"

namespace korval::update {
namespace {

using testing::UpdateFixture;

class UpdateCheckTest : public UpdateFixture {
 protected:
  // Replaces the server's normal reply on the update path with a given body, so that a test can
  // send envelopes the fake server would not build itself.
  void answer(const std::string& body, int status = 200) {
    fake::FaultRule rule;
    rule.path = "/api/veltrane/update";
    rule.action = fake::FaultAction::Answer;
    rule.status = status;
    rule.body = body;
    server.add_fault(rule);
  }
};

TEST_F(UpdateCheckTest, OfferedNewerVersionWithEveryField) {
  with_state([](fake::FakeState& s) {
    s.update_offer = {{"version", "v1.4.34"}, {"download_url", "https://d/x.exe"},  {"release_notes", "修复"},
                      {"force", true},        {"manifest_url", "https://d/m.json"}, {"extra", 1}};
  });
  auto r = call("check_update");
  ASSERT_TRUE(r.is_ok()) << r.error();
  // The exact text is compared, so the order of the fields counts too, and the unknown "extra"
  // from the offer must not be passed on.
  EXPECT_EQ(
      r.value().dump(),
      R"({"has_update":true,"version":"v1.4.34","download_url":"https://d/x.exe","release_notes":"修复",)"
      R"("force":true,"manifest_url":"https://d/m.json"})");

  auto sent = server.requests_to("/api/veltrane/update");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].query_param("platform"), "linux");
  // The program's own version, 1.4.33, is the one offers are measured against; v1.4.34 above is
  // newer despite its leading v.
  EXPECT_EQ(sent[0].query_param("version"), "1.4.33");
  // Only the presence of this parameter is checked, not its value.
  EXPECT_TRUE(sent[0].query_param("_"));
  EXPECT_FALSE(sent[0].header("Authorization"));
  EXPECT_EQ(sent[0].header("User-Agent"), "KORVAL-Tonvera/1.3.28");
}

TEST_F(UpdateCheckTest, LenientFields) {
  struct Case {
    std::string body;
    std::string expected;
  };
  // No data means no offer. An equal version is no update, and values of the wrong type, such as
  // "true" or 5, fall back to false or empty. In 1.x.40 the x cannot count as 0: 1.0.40 would be
  // older than 1.4.33.
  const std::vector<Case> cases = {
      {R"({"code":200})",
       R"({"has_update":false,"version":"","download_url":"","release_notes":"","force":false,"manifest_url":""})"},
      {R"({"code":200,"data":{"version":"1.4.33","force":"true","download_url":5}})",
       R"({"has_update":false,"version":"1.4.33","download_url":"","release_notes":"","force":false,"manifest_url":""})"},
      {R"({"code":200,"data":{"version":"1.x.40"}})",
       R"({"has_update":true,"version":"1.x.40","download_url":"","release_notes":"","force":false,"manifest_url":""})"},
  };
  for (const auto& c : cases) {
    answer(c.body);
    auto r = call("check_update");
    ASSERT_TRUE(r.is_ok()) << c.body << ": " << r.error();
    EXPECT_EQ(r.value().dump(), c.expected) << c.body;
  }
}

TEST_F(UpdateCheckTest, EnvelopeFailures) {
  // Only the integer 200 is success, not "200" or 200.0. A message that is a string becomes the
  // error even when empty; a missing or non-string one gives the fixed text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"code":"200","message":"字符串代码"})", "字符串代码"},
      {R"({"code":200.0,"data":{"version":"9"}})", "update check failed"},
      {R"({"code":500,"message":""})", ""},
      {R"({"code":403,"message":7})", "update check failed"},
  };
  for (const auto& [body, error] : cases) {
    answer(body, 200);
    auto r = call("check_update");
    ASSERT_FALSE(r.is_ok()) << body;
    EXPECT_EQ(r.error(), error) << body;
  }
  // The HTTP status plays no part.
  answer(R"({"code":200,"data":{"version":"2.0"}})", 500);
  EXPECT_TRUE(call("check_update").value()["has_update"]);

  answer("<html>oops</html>");
  auto r = call("check_update");
  ASSERT_FALSE(r.is_ok());
  // A body that is not JSON is quoted after the parser's complaint, so the error shows what the
  // server really sent.
  EXPECT_EQ(r.error().rfind("JSON: ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("| <html>oops</html>"), std::string::npos) << r.error();
}

TEST_F(UpdateCheckTest, TransportFailureGivesClientText) {
  fake::FaultRule rule;
  rule.path = "/api/veltrane/update";
  rule.action = fake::FaultAction::Refuse;
  server.add_fault(rule);
  auto r = call("check_update");
  ASSERT_FALSE(r.is_ok());
  // The comparison stops at the question mark, leaving the query out of it.
  EXPECT_EQ(r.error().rfind("error sending request for url (" + server.url() + "/api/veltrane/update?", 0),
            0u)
      << r.error();
}

}  // namespace
}  // namespace korval::update
