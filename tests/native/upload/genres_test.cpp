// The genre catalogue and the creator's works.
#include "native/upload/studio_fixture.h"

namespace korval::testing {
namespace {

// Adds nothing to StudioTest and serves to group the genre and my-music tests, which use the
// fixture's fake studio and session token.
class Genres : public StudioTest {};

TEST_F(Genres, CatalogueFromTheServer) {
  OJson list = ok("music_get_genres", {{"token", token}});
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0],
            (OJson{{"id", 1}, {"name", "流行"}, {"slug", "pop"}, {"parent_id", nullptr}, {"sort_order", 1}}));
  EXPECT_EQ(list[1]["parent_id"], nullptr);  // 0 means top level
  EXPECT_EQ(list[2]["parent_id"], 2);
}

TEST_F(Genres, ElementsAreReadLeniently) {
  answer("/api/genres", 200, R"({"code":200,"data":[
      {"id":"12","name":"Jazz","parent_id":0},
      {"id":7.0,"name":5,"slug":"s","parent_id":" 3 ","sort_order":"-2"},
      {"id":"+4","parent_id":"3x","sort_order":9223372036854775808},
      {"id":" 9 ","parent_id":-1,"sort_order":"99999999999999999999"},
      "not an object"]})");
  OJson list = ok("music_get_genres", {{"token", token}});
  // The element that is not an object still takes a place in the list, as an entry of defaults, so
  // all five come back.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0],
            (OJson{{"id", 12}, {"name", "Jazz"}, {"slug", ""}, {"parent_id", nullptr}, {"sort_order", 0}}));
  // Strings are trimmed and read as integers, so " 3 " gives 3. The float 7.0 is not accepted as
  // an id, nor the number 5 as a name; both fall back to defaults.
  EXPECT_EQ(list[1], (OJson{{"id", 0}, {"name", ""}, {"slug", "s"}, {"parent_id", 3}, {"sort_order", -2}}));
  // "+4" is a valid integer but "3x" is not, so the parent becomes null. The sort order is 2^63,
  // one more than a signed 64-bit integer holds, and falls back to 0.
  EXPECT_EQ(list[2],
            (OJson{{"id", 4}, {"name", ""}, {"slug", ""}, {"parent_id", nullptr}, {"sort_order", 0}}));
  // A negative parent is treated like 0, and a string too large for the integer type gives 0 just
  // as an oversized number does.
  EXPECT_EQ(list[3],
            (OJson{{"id", 9}, {"name", ""}, {"slug", ""}, {"parent_id", nullptr}, {"sort_order", 0}}));
  EXPECT_EQ(list[4],
            (OJson{{"id", 0}, {"name", ""}, {"slug", ""}, {"parent_id", nullptr}, {"sort_order", 0}}));

  answer("/api/genres", 200, R"({"code":200,"data":{"1":"pop"}})");
  // Data of the wrong shape yields an empty list, not an error.
  EXPECT_EQ(ok("music_get_genres", {{"token", token}}), OJson::array());
}

TEST_F(Genres, MyMusicPagesAndStatus) {
  OJson all = ok("music_get_my_music", {{"token", token}, {"page", 1}, {"status", "all"}});
  EXPECT_EQ(all["total"], 2);
  OJson pending = ok("music_get_my_music", {{"token", token}, {"page", 1}, {"status", "pending"}});
  EXPECT_EQ(pending["total"], 1);
  ok("music_get_my_music", {{"token", token}, {"page", 2}, {"status", ""}});

  auto reqs = studio.requests_to("/api/my-music");
  ASSERT_EQ(reqs.size(), 3u);
  // "all" is never sent as a filter: it and the empty string both leave the parameter out.
  EXPECT_FALSE(reqs[0].query_param("status").has_value());
  EXPECT_EQ(reqs[1].query_param("status"), "pending");
  EXPECT_EQ(reqs[2].query_param("page"), "2");
  EXPECT_FALSE(reqs[2].query_param("status").has_value());

  answer("/api/my-music", 200, R"({"code":200})");
  // A successful reply without data is answered as null.
  EXPECT_EQ(ok("music_get_my_music", {{"token", token}, {"page", 1}, {"status", "all"}}), OJson());
  EXPECT_NE(err("music_get_my_music", {{"token", token}, {"page", -1}, {"status", "all"}}).find("page"),
            std::string::npos);
}

}  // namespace
}  // namespace korval::testing
