// The pack commands: requests as sent, records as read, and a creator's
// round trip through the fake server's pack store.
#include <regex>

#include "api_fixture.h"

namespace korval::testing {
namespace {

// Runs the pack commands as a signed-in creator and checks both ends: the recorded request with
// its path, query and form, and the record or error handed back. Tests of odd replies queue them
// with answer(), while the others rely on the fake server's seeded packs and its own refusals. The
// last test carries one pack through save, submit and read, where each step uses the id the save
// returned.
class PackCommands : public ApiTest {
 protected:
  void SetUp() override {
    // The base class starts the server, which has to be there before a token can be asked for.
    ApiTest::SetUp();
    // This leaves nothing in the request log; the test of refused ids counts on a log that is
    // still empty.
    token = creator_token();
  }
  std::string token;
};

TEST_F(PackCommands, GetPacksListsSummariesInTheServersOrder) {
  auto r = call("get_packs", {{"token", token}});
  ASSERT_TRUE(r.is_ok()) << r.error();
  ASSERT_EQ(r.value().size(), 7u);  // the creator's seeded packs, newest first
  EXPECT_EQ(r.value()[0]["id"], 7);
  EXPECT_EQ(r.value()[6]["id"], 1);
  // The keys are collected as the object yields them, so the comparison fixes their order as well
  // as their names.
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.value()[0].items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "title", "status", "status_label", "category_name", "updated_at",
                                      "submitted_at", "published_at", "editable", "review_note"}));
  auto req = only_request("/api/veltrane/packs");
  EXPECT_TRUE(std::regex_match(req.query, std::regex("_=[0-9]{13}")));
  EXPECT_EQ(req.header("Authorization"), "Bearer " + token);
}

TEST_F(PackCommands, EnvelopeOutcomesOfGetPacks) {
  // Only the integer 200 is a success: both "200" and 200.0 fail. The fallback text stands in for
  // a missing message, but an empty message is handed on as it is. On success, data that is not an
  // array reads as an empty list.
  struct Case {
    const char* reply;
    bool ok;
    const char* text;  // the answer's JSON, or the error
  } cases[] = {
      {R"({"code":200,"data":null})", true, "[]"},
      {R"({"code":200,"data":{"id":1}})", true, "[]"},
      {R"({"code":500})", false, "load failed"},
      {R"({"code":500,"message":"x"})", false, "x"},
      {R"({"code":"200","data":[]})", false, "load failed"},
      {R"({"code":200.0,"message":"m"})", false, "m"},
      {R"({"code":404,"message":""})", false, ""},
  };
  for (const auto& c : cases) {
    answer("/api/veltrane/packs", c.reply);
    auto r = call("get_packs", {{"token", token}});
    ASSERT_EQ(r.is_ok(), c.ok) << c.reply;
    EXPECT_EQ(c.ok ? r.value().dump() : r.error(), c.text) << c.reply;
  }
}

TEST_F(PackCommands, GetPackRenamesExtractCodesAndSortsTracklistMembers) {
  answer("/api/veltrane/packs/5",
         R"({"code":200,"data":{"id":5,"link1_extract_code":"a1","link1_code":"zz","link2_extract_code":"b2",
             "tracklist":[{"title":"T","artist":"A","bpm":"120"}],"editable":"false"}})");
  auto r = call("get_pack", {{"token", token}, {"id", 5}});
  ASSERT_TRUE(r.is_ok()) << r.error();
  // The reply holds both keys for link 1, and the value of `link1_extract_code` wins over the "zz"
  // in `link1_code`.
  EXPECT_EQ(r.value()["link1_code"], "a1");
  EXPECT_EQ(r.value()["link2_code"], "b2");
  EXPECT_FALSE(r.value().contains("link1_extract_code"));
  EXPECT_EQ(r.value()["tracklist"].dump(), R"([{"artist":"A","bpm":"120","title":"T"}])");
  // The server sent the text "false", which is not a boolean, so the default of true applies.
  // `can_submit` is missing and defaults the same way.
  EXPECT_EQ(r.value()["editable"], true);
  EXPECT_EQ(r.value()["can_submit"], true);
  auto req = only_request("/api/veltrane/packs/5");
  EXPECT_TRUE(std::regex_match(req.query, std::regex("_=[0-9]{13}")));
}

TEST_F(PackCommands, GetPackWithoutDataGivesDefaults) {
  answer("/api/veltrane/packs/9", R"({"code":200})");
  auto r = call("get_pack", {{"token", token}, {"id", 9}});
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(
      r.value().dump(),
      R"({"id":0,"title":"","status":"","status_label":"","review_note":"","category_id":0,"category_name":"",)"
      R"("access_type":"","summary":"","tags":"","cover_image":"","link1_provider":"","link1_url":"",)"
      R"("link1_code":"","link2_provider":"","link2_url":"","link2_code":"","tracklist":null,"updated_at":"",)"
      R"("submitted_at":"","published_at":"","editable":true,"can_submit":true})");
  // The canned reply was for pack 9 only, so this refusal comes from the server's own handler.
  EXPECT_EQ(call("get_pack", {{"token", token}, {"id", 999}}).error(), "资源包不存在");
}

TEST_F(PackCommands, IdsThatAreNoIntegerAreRefusedBeforeAnyRequest) {
  // A fraction, a string, and 2^64 - 1, which is a whole number but too large for a signed 64-bit
  // id.
  for (const Json& id : {Json(1.5), Json("7"), Json(18446744073709551615ull)}) {
    auto r = call("get_pack", {{"token", token}, {"id", id}});
    EXPECT_FALSE(r.is_ok()) << id.dump();
    EXPECT_EQ(r.error().rfind("invalid args `id` for command `get_pack`", 0), 0u) << r.error();
  }
  EXPECT_TRUE(studio.requests().empty());
}

TEST_F(PackCommands, SaveFormCarriesStringMembersOrNothing) {
  // The form is all or nothing: one member that is not a string empties it. `title` "A" with the
  // number 5 as `id` therefore sends 0 fields, not 1. The request still goes out, with the form
  // content type.
  struct Case {
    Json data;
    std::size_t fields;
  } cases[] = {
      {Json{{"title", "新包 &=+"}, {"id", "0"}, {"tracklist_json", "[]"}}, 3},
      {Json{{"title", "A"}, {"id", 5}}, 0},
      {Json::object(), 0},
      {Json::array({"a"}), 0},
      {Json("text"), 0},
      {Json(nullptr), 0},
      {Json{{"title", "A"}, {"x", Json::object()}}, 0},
  };
  for (const auto& c : cases) {
    // Clears the rounds before, since only_request() accepts a single request to the path.
    studio.clear_requests();
    // The result is ignored on purpose: this test is about what was sent, whether or not the
    // server accepts it.
    call("save_pack", {{"token", token}, {"data", c.data}});
    auto req = only_request("/api/veltrane/packs/save");
    EXPECT_EQ(req.form.size(), c.fields) << c.data.dump();
    EXPECT_EQ(req.query, "");
    EXPECT_EQ(req.header("Content-Type"), "application/x-www-form-urlencoded") << c.data.dump();
    if (c.fields == 3) {
      // The space, `&`, `=` and `+` all have a meaning in a form body, so the title comes back
      // whole only if they were escaped.
      EXPECT_EQ(req.form_field("title"), "新包 &=+");
    }
  }
}

TEST_F(PackCommands, DeleteIsNotCacheBustedAndSubmitSendsTheId) {
  ASSERT_TRUE(call("delete_pack", {{"token", token}, {"id", 1}}).is_ok());
  auto del = only_request("/api/veltrane/packs/1");
  EXPECT_EQ(del.method, "DELETE");
  EXPECT_EQ(del.query, "");
  // Here the server's own message is passed on; the reply queued next has none and brings out the
  // fallback.
  EXPECT_EQ(call("delete_pack", {{"token", token}, {"id", 5}}).error(), "只能删除草稿");
  answer("/api/veltrane/packs/7", R"({"code":403})");
  EXPECT_EQ(call("delete_pack", {{"token", token}, {"id", 7}}).error(), "delete failed");

  answer("/api/veltrane/packs/submit", R"({"code":200})");
  // A negative id is still an integer, so the command sends it and leaves the judgement to the
  // server.
  ASSERT_TRUE(call("submit_pack", {{"token", token}, {"id", -3}}).value().is_null());
  auto submit = only_request("/api/veltrane/packs/submit");
  EXPECT_EQ(submit.form_field("id"), "-3");
  answer("/api/veltrane/packs/submit", R"({"code":400})");
  EXPECT_EQ(call("submit_pack", {{"token", token}, {"id", 6}}).error(), "submit failed");
}

TEST_F(PackCommands, CategoriesIgnoreTheCodeButNotAParseFailure) {
  auto r = call("get_categories", {{"token", token}});
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r.value()[0].dump(), R"({"id":1,"name":"鼓组采样"})");

  auto refused = call("get_categories", {{"token", "stale"}});  // the server says 401 with data null
  ASSERT_TRUE(refused.is_ok()) << refused.error();
  EXPECT_EQ(refused.value().dump(), "[]");

  // The code 500 is ignored and the list is still read. The first entry has a string id and a
  // number as name, so it becomes 0 and "" but keeps its place.
  answer("/api/veltrane/categories", R"({"code":500,"data":[{"id":"3","name":4},{"id":2,"name":"b"}]})");
  EXPECT_EQ(call("get_categories", {{"token", token}}).value().dump(),
            R"([{"id":0,"name":""},{"id":2,"name":"b"}])");

  answer("/api/veltrane/categories", "<html>502</html>", 502, "text/html");
  auto broken = call("get_categories", {{"token", token}});
  ASSERT_FALSE(broken.is_ok());
  // The parser's own words between the prefix and the bar are left open; after the bar comes the
  // body as received.
  EXPECT_EQ(broken.error().rfind("JSON: ", 0), 0u);
  EXPECT_EQ(broken.error().substr(broken.error().find(" | ")), " | <html>502</html>");
}

// A creator's whole road: save a new pack, read it back, hand it in.
TEST_F(PackCommands, NewPackIsSavedReadAndSubmitted) {
  // Every value is a string, numbers included, because a single other type would send an empty
  // form.
  Json form = {{"id", "0"},
               {"title", "新建包"},
               {"category_id", "2"},
               {"access_type", "vip"},
               {"summary", "s"},
               {"tags", "a,b"},
               {"cover_image", ""},
               {"link1_provider", "baidu"},
               {"link1_url", "https://pan/x"},
               {"link1_extract_code", "c1"},
               {"link2_provider", "quark"},
               {"link2_url", ""},
               {"link2_extract_code", ""},
               {"tracklist_json", R"([{"title":"T","artist":"A"}])"}};
  auto saved = call("save_pack", {{"token", token}, {"data", form}});
  ASSERT_TRUE(saved.is_ok()) << saved.error();
  const auto id = saved.value()["id"].get<std::int64_t>();
  // The seed holds eight packs, so a new one has to be numbered above them.
  EXPECT_GT(id, 8);
  EXPECT_EQ(saved.value()["status"], "draft");
  // The form sent only category id 2; the server added the name.
  EXPECT_EQ(saved.value()["category_name"], "旋律 Loop");
  EXPECT_EQ(saved.value()["link1_code"], "c1");
  // The tracklist went out as JSON text in `tracklist_json` and comes back as a real array with
  // its keys sorted.
  EXPECT_EQ(saved.value()["tracklist"].dump(), R"([{"artist":"A","title":"T"}])");

  ASSERT_TRUE(call("submit_pack", {{"token", token}, {"id", id}}).is_ok());
  auto read = call("get_pack", {{"token", token}, {"id", id}});
  ASSERT_TRUE(read.is_ok());
  EXPECT_EQ(read.value()["status"], "pending_review");
  // Both flags default to true when absent, so false here must have come from the server as a
  // boolean.
  EXPECT_EQ(read.value()["editable"], false);
  EXPECT_EQ(read.value()["can_submit"], false);
  EXPECT_FALSE(read.value()["submitted_at"].get<std::string>().empty());
}

}  // namespace
}  // namespace korval::testing
