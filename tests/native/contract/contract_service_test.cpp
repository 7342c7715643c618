// Contract generation, signing, status, partner sites and pending
// transfers against the fake studio server.
#include <fmt/format.h>

#include "fake_server/contract_area.h"
#include "native/upload/studio_fixture.h"

namespace korval::testing {
namespace {

// Runs the contract commands against the fake studio server and compares the exact request bodies,
// the answers and the error texts. generate_args() supplies a valid request that a test changes in
// one or more keys, and last_generate_body() reads back what was actually sent. Some tests use the
// server's own seeded state, where earlier calls change later answers, so their order matters.
// Others set a canned reply with answer() to try malformed or unusual content.
class Contracts : public StudioTest {
 protected:
  Json generate_args(Json extra = Json::object()) {
    Json a = {{"token", token},
              {"publishType", "original"},
              {"partnerSiteIds", Json::array()},
              {"worksList", {{{"title", "Song"}, {"artist", "Me"}}}}};
    // Merging is by top-level key: a given "partnerSiteIds" replaces the whole array, and keys not
    // given keep the values above.
    a.update(extra);
    return a;
  }
  // Needs at least one generate request already recorded, since back() on an empty list is
  // undefined. A test that expects no request checks requests_to() instead.
  std::string last_generate_body() { return studio.requests_to("/api/contract/generate-batch").back().body; }
};

TEST_F(Contracts, GenerateBodyOrderAndDefaults) {
  OJson batch = ok("contract_generate_batch", generate_args());
  // Members are sent in alphabetical order, so "artist" precedes "title" although the arguments
  // name them the other way round. The absent scene becomes "batch_upload"; absent track and sale
  // types are left out.
  EXPECT_EQ(last_generate_body(),
            R"({"contract_scene":"batch_upload","partner_site_ids":[],"publish_type":"original",)"
            R"("works_list":[{"artist":"Me","title":"Song"}]})");
  ASSERT_EQ(batch["contracts"].size(), 1u);
  const OJson& c = batch["contracts"][0];
  std::vector<std::string> keys;
  // The answer keeps its own member order, which is not alphabetical ("id" before "contract_no"),
  // so the keys are collected in sequence and compared as a list.
  for (auto it = c.begin(); it != c.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "contract_no", "pdf_url", "title", "type"}));
  EXPECT_EQ(c["title"], "音乐作品授权协议《Song》");
  EXPECT_EQ(batch["upload_mode"], "batch");

  // The call fails, but its body was still sent and can be checked. Site ids keep the caller's
  // order, 2 before 1.
  EXPECT_EQ(err("contract_generate_batch", generate_args({{"contractScene", "original_upload"},
                                                          {"trackType", "ep"},
                                                          {"saleType", "preorder"},
                                                          {"partnerSiteIds", {2, 1}},
                                                          {"publishType", ""}})),
            "缺少发行类型");
  // An empty publish type is sent as it is (the fake then refuses it).
  EXPECT_EQ(
      last_generate_body(),
      R"({"contract_scene":"original_upload","partner_site_ids":[2,1],"publish_type":"","sale_type":"preorder",)"
      R"("track_type":"ep","works_list":[{"artist":"Me","title":"Song"}]})");

  // An empty scene falls back to the default, and an empty track type or null sale type is
  // omitted, unlike the empty publish type above.
  ok("contract_generate_batch",
     generate_args({{"contractScene", ""}, {"trackType", ""}, {"saleType", nullptr}}));
  EXPECT_EQ(last_generate_body(),
            R"({"contract_scene":"batch_upload","partner_site_ids":[],"publish_type":"original",)"
            R"("works_list":[{"artist":"Me","title":"Song"}]})");
}

TEST_F(Contracts, PartnerSiteIdsMustBeIntegers) {
  // Braces make one-element arrays: a fraction, 2^63 (one above the largest signed 64-bit value)
  // and a number in a string.
  for (const Json& bad : {Json{1.5}, Json{9223372036854775808ull}, Json{"1"}}) {
    std::string e = err("contract_generate_batch", generate_args({{"partnerSiteIds", bad}}));
    EXPECT_NE(e.find("partnerSiteIds"), std::string::npos) << e;
  }
  // The arguments are refused before anything reaches the server.
  EXPECT_TRUE(studio.requests_to("/api/contract/generate-batch").empty());
}

TEST_F(Contracts, GeneratedItemsAreReadLeniently) {
  answer("/api/contract/generate-batch", 200, R"({"success":true,"data":{"upload_mode":5,"contracts":[
      {"id":"42"},{"id":"+42","title":""},{"id":4.2,"contract_no":7},{"id":"4x"},{"id":" 42"},
      {"id":"-9223372036854775808","pdf_url":"/p.pdf","type":"license"},{"id":9223372036854775808}]}})");
  OJson batch = ok("contract_generate_batch", generate_args());
  const OJson& list = batch["contracts"];
  // An unreadable id becomes 0; it does not drop the item, so all seven remain.
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(list[0],
            (OJson{{"id", 42}, {"contract_no", ""}, {"pdf_url", ""}, {"title", "合同"}, {"type", ""}}));
  // A leading plus sign is accepted in a string id.
  EXPECT_EQ(list[1]["id"], 42);
  // Only an absent title gets the default text; an empty one stays empty.
  EXPECT_EQ(list[1]["title"], "");
  EXPECT_EQ(list[2]["id"], 0);
  EXPECT_EQ(list[2]["contract_no"], "");
  EXPECT_EQ(list[3]["id"], 0);
  EXPECT_EQ(list[4]["id"], 0);  // no trimming here
  // The lowest signed 64-bit value still fits, while 2^63 in the last item does not and gives 0.
  EXPECT_EQ(list[5]["id"], std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(list[6]["id"], 0);
  // The reply's mode was the number 5; a value that is not text falls back to "batch".
  EXPECT_EQ(batch["upload_mode"], "batch");

  answer("/api/contract/generate-batch", 200, R"({"success":true})");
  EXPECT_EQ(ok("contract_generate_batch", generate_args()),
            (OJson{{"contracts", OJson::array()}, {"upload_mode", "batch"}}));
}

TEST_F(Contracts, SuccessMustBeTheJsonTrue) {
  struct Case {
    const char* command;
    const char* path;
    const char* reply;
    std::string error;
  };
  // The string "true" and the number 1 both count as failure. An empty message is passed on as it
  // is; the command's own text is used only where the message is absent or null.
  const std::vector<Case> cases = {
      {"contract_generate_batch", "/api/contract/generate-batch", R"({"success":"true","message":"x"})", "x"},
      {"contract_generate_batch", "/api/contract/generate-batch", R"({"success":false})", "合同生成失败"},
      {"contract_generate_batch", "/api/contract/generate-batch", R"({"success":1,"message":""})", ""},
      {"contract_confirm_batch", "/api/contract/confirm-batch", R"({"success":false})", "签署失败"},
      {"contract_poll_status", "/api/contract/status/1", R"({"message":null})", "查询失败"},
      {"contract_pending_transfer", "/api/contract/pending-transfer", R"({"code":200})", "获取待签合同失败"},
  };
  // One argument set serves every command in the table, each taking the keys it needs. A null
  // works list does not stop the generate request.
  const Json args = {{"token", token},       {"publishType", "p"}, {"partnerSiteIds", Json::array()},
                     {"worksList", nullptr}, {"contractIds", {1}}, {"contractId", 1}};
  for (const auto& c : cases) {
    answer(c.path, 200, c.reply);
    EXPECT_EQ(err(c.command, args), c.error) << c.command << " " << c.reply;
  }
}

TEST_F(Contracts, ReplyThatIsNotJsonQuotesTwoHundredBytes) {
  // The three-byte character fills bytes 199 to 201, across the 200-byte limit. The quote must
  // then end at 198 bytes instead of splitting it.
  const std::string body = std::string(198, 'a') + "\xE4\xB8\xAD" + std::string(299, 'b');
  ASSERT_EQ(body.size(), 500u);
  answer("/api/contract/pending-transfer", 500, body, 1, "text/html; charset=utf-8");
  std::string e = err("contract_pending_transfer", {{"token", token}});
  EXPECT_TRUE(e.starts_with("JSON parse error: ")) << e;
  EXPECT_TRUE(e.ends_with(" | raw: " + std::string(198, 'a'))) << e;
  EXPECT_NE(e.find("syntax error"), std::string::npos) << e;
  EXPECT_EQ(e.find("JSON: "), std::string::npos) << e;

  // Hostile nesting is refused as not JSON, not followed down.
  answer("/api/contract/pending-transfer", 200, std::string(100000, '[') + std::string(100000, ']'));
  e = err("contract_pending_transfer", {{"token", token}});
  EXPECT_TRUE(e.starts_with("JSON parse error: ")) << e.substr(0, 200);
  // Here each character is one byte, so the quote is exactly 200 long. The failure messages are
  // shortened because the reply is 200000 bytes.
  EXPECT_TRUE(e.ends_with(" | raw: " + std::string(200, '['))) << e.substr(0, 200);

  answer("/api/contract/pending-transfer", 500, "short", 1, "text/plain");
  EXPECT_TRUE(err("contract_pending_transfer", {{"token", token}}).ends_with(" | raw: short"));
  // An error status with a JSON body is read like any other reply.
  answer("/api/contract/pending-transfer", 503, R"({"success":true,"data":{"groups":[]}})");
  EXPECT_EQ(ok("contract_pending_transfer", {{"token", token}}), OJson::array());
}

TEST_F(Contracts, PartnerSitesAreTakenWhateverTheEnvelopeSays) {
  OJson sites = ok("contract_get_partner_sites", {{"token", token}});
  EXPECT_EQ(sites.size(), 3u);
  EXPECT_EQ(sites[0], (OJson{{"id", 1}, {"name", "声海音乐"}}));
  EXPECT_TRUE(studio.requests_to("/api/partner/sites")[0].query.starts_with("_="));

  answer("/api/partner/sites", 401, R"({"code":401})");
  // A reply without data gives null, even with status 401; below, data is returned although
  // success is false.
  EXPECT_EQ(ok("contract_get_partner_sites", {{"token", token}}), OJson());
  answer("/api/partner/sites", 200, R"({"success":false,"data":[{"id":5}]})");
  EXPECT_EQ(ok("contract_get_partner_sites", {{"token", token}}), (OJson::array({{{"id", 5}}})));
}

TEST_F(Contracts, StatusPollsUntilThePdfIsReady) {
  OJson batch = ok("contract_generate_batch", generate_args());
  const std::int64_t id = batch["contracts"][0]["id"];
  // Two identical polls give different answers, so exactly one must precede the "ready" check.
  EXPECT_EQ(ok("contract_poll_status", {{"token", token}, {"contractId", id}}), OJson("generating"));
  EXPECT_EQ(ok("contract_poll_status", {{"token", token}, {"contractId", id}}), OJson("ready"));
  EXPECT_EQ(err("contract_poll_status", {{"token", token}, {"contractId", -5}}), "合同不存在");
  answer("/api/contract/status/1", 200, R"({"success":true,"data":{}})");
  // A successful reply without a status is answered as "none".
  EXPECT_EQ(ok("contract_poll_status", {{"token", token}, {"contractId", 1}}), OJson("none"));
}

TEST_F(Contracts, PendingTransferGroupIsSignedAndGone) {
  OJson groups = ok("contract_pending_transfer", {{"token", token}});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]["transfer_no"], "TR-20240601-001");
  EXPECT_EQ(groups[0]["track_count"], 2);
  ASSERT_EQ(groups[0]["contracts"].size(), 2u);

  std::vector<std::int64_t> ids;
  for (const auto& c : groups[0]["contracts"]) ids.push_back(c["id"]);
  // One unknown id fails the batch even beside a valid one. These refusals come before the real
  // signing, which removes the group.
  EXPECT_EQ(err("contract_confirm_batch", {{"token", token}, {"contractIds", {ids[0], 1}}}), "合同 1 不存在");
  EXPECT_EQ(err("contract_confirm_batch", {{"token", token}, {"contractIds", Json::array()}}),
            "请选择要签署的合同");
  EXPECT_EQ(ok("contract_confirm_batch", {{"token", token}, {"contractIds", ids}}), OJson());
  // Doubled braces are literal ones in a fmt pattern; ids 5 and 6 would give
  // {"contract_ids":[5,6]}.
  EXPECT_EQ(studio.requests_to("/api/contract/confirm-batch").back().body,
            fmt::format(R"({{"contract_ids":[{},{}]}})", ids[0], ids[1]));
  EXPECT_EQ(ok("contract_pending_transfer", {{"token", token}}), OJson::array());

  // Another user sees no group and may not sign the creator's contracts.
  const std::string admin = studio.token_for(fake::kAdminName);
  // The other user is told the contract does not exist, not that access is denied.
  EXPECT_EQ(err("contract_confirm_batch", {{"token", admin}, {"contractIds", {ids[0]}}}),
            fmt::format("合同 {} 不存在", ids[0]));
  EXPECT_EQ(err("contract_pending_transfer", {{"token", "expired"}}), "登录已失效，请重新登录");
}

}  // namespace
}  // namespace korval::testing
