// How every music request is built and its reply judged, shown on the genre
// and merge endpoints.
#include "native/upload/studio_fixture.h"

namespace korval::testing {
namespace {

class MusicRequests : public StudioTest {};

TEST_F(MusicRequests, ReplyCodeMustBeTheInteger200) {
  struct Case {
    const char* body;
    int http_status;
    bool ok;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"code":200})", 200, true, ""},
      {R"({"code":200,"data":[]})", 502, true, ""},  // the status is not looked at
      {R"({"code":"200"})", 200, false, "request failed"},
      {R"({"code":200.0})", 200, false, "request failed"},
      {R"({"code":null,"message":7})", 200, false, "request failed"},
      {R"({"message":"no code"})", 200, false, "no code"},
      {R"({"code":500,"message":""})", 200, false, ""},
      {R"({"code":401,"message":"登录已失效"})", 401, false, "登录已失效"},
  };
  for (const auto& c : cases) {
    answer("/api/genres", c.http_status, c.body);
    CommandResult r = call("music_get_genres", {{"token", token}});
    EXPECT_EQ(r.is_ok(), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(r.value(), OJson::array()) << c.body;  // no data: the empty list
    } else {
      EXPECT_EQ(r.error(), c.error) << c.body;
    }
  }
}

TEST_F(MusicRequests, BodyThatIsNotJsonIsQuotedUpToThreeHundredBytes) {
  const std::string page = "<html><body>" + std::string(400, 'x') + "</body></html>";
  answer("/api/genres", 502, page, 1, "text/html");
  std::string e = err("music_get_genres", {{"token", token}});
  ASSERT_TRUE(e.starts_with("JSON: ")) << e;
  EXPECT_TRUE(e.ends_with(" | " + page.substr(0, 300))) << e;

  // A three-byte character on bytes 299-301 is not cut: the quote ends at 299.
  const std::string body = std::string(299, 'a') + "\xE4\xB8\xAD" + std::string(98, 'b');
  ASSERT_EQ(body.size(), 400u);
  answer("/api/genres", 200, body, 1, "text/plain; charset=utf-8");
  e = err("music_get_genres", {{"token", token}});
  EXPECT_TRUE(e.ends_with(" | " + std::string(299, 'a'))) << e;
}

TEST_F(MusicRequests, GetsAreCacheBustedBeforeTheirParametersAndCarryTheToken) {
  ok("music_get_upload_status", {{"token", token}, {"fileId", "a b&c"}, {"totalChunks", 4}});
  auto reqs = studio.requests_to("/api/music/uploadTempAudioStatus");
  ASSERT_EQ(reqs.size(), 1u);
  const std::string& q = reqs[0].query;
  EXPECT_TRUE(q.starts_with("_=")) << q;
  EXPECT_NE(q.find("&file_id=a+b%26c&total_chunks=4"), std::string::npos) << q;
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer " + token);
  EXPECT_EQ(reqs[0].header("Cache-Control"), "no-cache");
  EXPECT_EQ(reqs[0].header("User-Agent"), "KORVAL-Tonvera/1.3.28");

  // POSTs are not cache-busted.
  err("music_merge_chunks", {{"token", token}, {"fileId", "none"}, {"filename", "x.mp3"}});
  auto merges = studio.requests_to("/api/music/mergeTempAudioChunks");
  ASSERT_EQ(merges.size(), 1u);
  EXPECT_EQ(merges[0].query, "");
}

TEST_F(MusicRequests, NetworkFailureGivesTheClientText) {
  const std::string url = studio.url();
  studio.stop();
  std::string e = err("music_get_genres", {{"token", token}});
  EXPECT_TRUE(e.starts_with("error sending request for url (" + url + "/api/genres?_=")) << e;
}

TEST_F(MusicRequests, MissingArgumentFailsBeforeAnyRequest) {
  std::string e = err("music_get_genres", Json::object());
  EXPECT_NE(e.find("token"), std::string::npos) << e;
  EXPECT_TRUE(studio.requests().empty());
}

TEST(MusicCommands, EveryPublishingCommandOfTheTableHasABody) {
  CommandBindings b;
  upload::bind_upload_commands(b);
  contract::bind_contract_commands(b);
  for (const CommandDef& def : command_table()) {
    if (def.subsystem != 3) continue;
    EXPECT_NE(b.find(def.name), nullptr) << def.name;
  }
}

}  // namespace
}  // namespace korval::testing
