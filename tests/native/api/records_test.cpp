// The records' reading rules: what each odd value from the server becomes.
#include <gtest/gtest.h>

#include "api/pack_records.h"
#include "api/studio_user.h"
#include "api/upload_file_name.h"

namespace korval::api {
namespace {

// Feeds hand-written JSON straight to the functions that read server records, with no server or
// client in between, and compares the dump of what they made of it, key order included. The common
// rule is that a missing or mistyped value becomes the field's default and never an error. The
// last two tests cover the upload side: the file name taken from a path, and the form built from a
// pack's data.
TEST(StudioUserReading, OddValuesFallBackToDefaults) {
  // An id has to be an integer that fits 64 signed bits: 17.0 gives 0, and so does
  // 9223372036854775808, while 9223372036854775807, one less, is kept. Flags need a real boolean,
  // so 1 and "true" read as false. A reply that is no object gives a user made of defaults.
  struct Case {
    const char* server;
    const char* user;
  } cases[] = {
      {R"({"id":17,"username":"u","is_admin":true,"can_edit_published":true})",
       R"({"id":17,"username":"u","is_admin":true,"can_edit_published":true})"},
      {R"({"id":"17"})", R"({"id":0,"username":"","is_admin":false,"can_edit_published":false})"},
      {R"({"id":17.0})", R"({"id":0,"username":"","is_admin":false,"can_edit_published":false})"},
      {R"({"id":-5})", R"({"id":-5,"username":"","is_admin":false,"can_edit_published":false})"},
      {R"({"id":9223372036854775808})",
       R"({"id":0,"username":"","is_admin":false,"can_edit_published":false})"},
      {R"({"id":9223372036854775807})",
       R"({"id":9223372036854775807,"username":"","is_admin":false,"can_edit_published":false})"},
      {R"({"is_admin":1,"can_edit_published":"true","username":5})",
       R"({"id":0,"username":"","is_admin":false,"can_edit_published":false})"},
      {R"([1,2])", R"({"id":0,"username":"","is_admin":false,"can_edit_published":false})"},
      {R"(null)", R"({"id":0,"username":"","is_admin":false,"can_edit_published":false})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(to_json(read_studio_user(Json::parse(c.server))).dump(), c.user) << c.server;
}

TEST(PackReading, FlagsDefaultToTrueAndNumbersToZero) {
  // Only a JSON false clears `editable`; the text "false" in the first case leaves it true.
  struct Case {
    const char* server;
    const char* summary;
  } cases[] = {
      {R"({"id":3.5,"editable":"false","submitted_at":null,"title":7})",
       R"({"id":0,"title":"","status":"","status_label":"","category_name":"","updated_at":"","submitted_at":"",)"
       R"("published_at":"","editable":true,"review_note":""})"},
      {R"({"id":"12","editable":false,"status":"draft","review_note":"n"})",
       R"({"id":0,"title":"","status":"draft","status_label":"","category_name":"","updated_at":"",)"
       R"("submitted_at":"","published_at":"","editable":false,"review_note":"n"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(to_json(read_pack_summary(Json::parse(c.server))).dump(), c.summary) << c.server;

  // Entries that are no objects keep their place as default records, so three go in and three come
  // out. A single object in place of the array gives an empty list.
  auto list = read_pack_summaries(Json::parse(R"([{"id":1},"x",null])"));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].id, 0);
  EXPECT_TRUE(read_pack_summaries(Json::parse(R"({"id":1})")).empty());
}

TEST(PackReading, RecordKeepsTheTracklistAsSentWithKeysSorted) {
  // The tracklist may be any JSON value, and unknown members such as `preview_url` survive. Keys
  // are sorted at every depth, as the nested `d` and `c` show.
  struct Case {
    const char* tracklist;
    const char* expected;
  } cases[] = {
      {R"([{"title":"T","artist":"A","preview_url":"u"}])",
       R"([{"artist":"A","preview_url":"u","title":"T"}])"},
      {R"({"b":1,"a":{"d":1,"c":2}})", R"({"a":{"c":2,"d":1},"b":1})"},
      {R"("a text")", R"("a text")"},
      {R"(false)", R"(false)"},
  };
  for (const auto& c : cases) {
    Json server = Json::parse(std::string(R"({"tracklist":)") + c.tracklist + "}");
    EXPECT_EQ(to_json(read_pack_record(server))["tracklist"].dump(), c.expected) << c.tracklist;
  }
  EXPECT_TRUE(to_json(read_pack_record(Json::object()))["tracklist"].is_null());

  // A repeated key keeps its last value.
  Json repeated =
      Json::parse(R"({"tracklist":[{"title":"a","title":"b"}],"link1_code":"x","link1_extract_code":"y"})");
  OJson record = to_json(read_pack_record(repeated));
  EXPECT_EQ(record["tracklist"].dump(), R"([{"title":"b"}])");
  EXPECT_EQ(record["link1_code"], "y");
}

TEST(UploadFileName, LastComponentByWindowsAndUnixRules) {
  // Both slashes separate, and a trailing slash or `/.` is passed over. A drive is cut off, so
  // `C:a.png` gives `a.png`. Paths that end in `..`, or name only a root, a drive or a network
  // share, have no file name and get the fallback, as does a name that is not valid UTF-8.
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/home/u/封面.png", "封面.png"},
      {R"(C:\Users\u\clip 1.mp3)", "clip 1.mp3"},
      {R"(C:\Users\u/mixed\a.wav)", "a.wav"},
      {"/home/u/dir/", "dir"},
      {"/home/u/dir/.", "dir"},
      {"a.png", "a.png"},
      {"C:a.png", "a.png"},
      {"/home/u/..", "cover.jpg"},
      {"/", "cover.jpg"},
      {"C:\\", "cover.jpg"},
      {"C:", "cover.jpg"},
      {R"(\\server\share)", "cover.jpg"},
      {R"(\\server\share\x.jpg)", "x.jpg"},
      {"", "cover.jpg"},
      {".", "cover.jpg"},
      {"/tmp/bad\xFF.png", "cover.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(upload_file_name(c.path, "cover.jpg"), c.name) << c.path;
}

TEST(SaveForm, OnlyAnObjectOfStrings) {
  // An empty string is still a string and keeps its field.
  EXPECT_EQ(pack_save_form(Json::parse(R"({"a":"1","b":""})")).size(), 2u);
  // One null drops the whole form, including the good member `a`.
  EXPECT_TRUE(pack_save_form(Json::parse(R"({"a":"1","b":null})")).empty());
  EXPECT_TRUE(pack_save_form(Json::parse(R"({"a":"1","b":true})")).empty());
  EXPECT_TRUE(pack_save_form(Json::parse(R"(["a"])")).empty());
}

}  // namespace
}  // namespace korval::api
