// Covers: the lenient Base64 reader, data URLs straight to the object store,
// and cover files to the studio server.
#include "fake_server/music_area.h"
#include "native/upload/studio_fixture.h"
#include "base/base64.h"
#include "upload/cover_base64.h"

namespace korval::testing {
namespace {

// Folds both outcomes into one string, so a table row can hold either the decoded bytes or "ERR:"
// plus the exact error message. Building the string from iterators rather than a C string keeps
// zero bytes, which the 256-value check below depends on.
std::string decoded(std::string_view text) {
  auto r = upload::decode_cover_base64(text);
  if (!r) return "ERR:" + r.error();
  const Bytes& b = *r;
  return std::string(b.begin(), b.end());
}

TEST(CoverBase64, LenientDecoding) {
  // Whitespace, form feed included, is skipped even inside a group, while '-' is an error rather
  // than skipped. Input that stops in mid-group is incomplete: "aGVsbG8" is one full group and
  // three characters over. In "aGVsbA==aGk=" the groups give "hel", "l" and "hi", so padding ends
  // its group but not the text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \r\n\t ", ""},
      {"aGVsbG8=", "hello"},
      {"aGVs\r\nbG8=", "hello"},
      {"aGVsbG8", "ERR:封面 base64 数据不完整"},
      {"aGVs-bG8=", "ERR:无效的封面 base64 数据"},
      {"aGVsbA==aGk=", "hellhi"},  // a group may follow a padded one
      {"aGk=\f", "hi"},
      {"a", "ERR:封面 base64 数据不完整"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(decoded(in), want) << in;
  // Any standard padded text decodes to what a standard decoder gives.
  std::string all;
  // Covers every byte value, zero and those above 0x7F included. As 256 is 85 * 3 + 1, the encoded
  // text also ends in a padded group.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(decoded(base64_encode(all)), all);
}

class CoverUpload : public StudioTest {
 protected:
  Json args(const std::string& b64, const std::string& filename = "") {
    return {{"token", token}, {"coverBase64", b64}, {"filename", filename}};
  }
  // Hands back a copy, so callers can read it after the lock is released. It expects exactly one
  // stored object, so a test that uploads repeatedly must clear the map in between. The empty case
  // returns a blank object because EXPECT_EQ does not stop the function, and begin() of an empty
  // map must not be dereferenced.
  fake::StoredObject stored() {
    std::lock_guard lock(studio.state().mu);
    auto& objects = area<fake::MusicArea>().objects;
    EXPECT_EQ(objects.size(), 1u);
    return objects.empty() ? fake::StoredObject{} : objects.begin()->second;
  }
};

TEST_F(CoverUpload, DataUrlGoesToTheObjectStoreUnderItsType) {
  // Holds a byte above 0x7F, a CR LF pair and a control character, so any treatment of the picture
  // as text would show up in the stored data.
  const std::string png = "\x89PNG\r\n\x1a\n-picture-";
  OJson r = ok("music_upload_cover_base64_direct", args("data:image/png;base64," + base64_encode(png)));
  fake::StoredObject obj = stored();
  EXPECT_EQ(obj.data, png);
  EXPECT_EQ(obj.file_name, "cover.png");
  EXPECT_EQ(obj.content_type, "image/png");
  // The answer is compared as a whole object: it holds the url and nothing else.
  EXPECT_EQ(r, (OJson{{"url", studio.url() + "/objstore/files/" + obj.key}}));
  auto creds = studio.requests_to("/api/music/direct-upload-token");
  ASSERT_EQ(creds.size(), 1u);
  EXPECT_EQ(creds[0].form_field("category"), "cover");
  EXPECT_EQ(creds[0].form_field("file_name"), "cover.png");
  EXPECT_FALSE(studio.requests_to("/objstore/upload")[0].header("Authorization").has_value());
}

TEST_F(CoverUpload, NamesAndTypes) {
  struct Case {
    std::string text, filename, want_name, want_type;
  };
  const std::string b64 = base64_encode(std::string("img"));
  // Type and name are settled separately. image/bmp keeps its type but gets the .jpg name, and
  // bare Base64 counts as image/jpeg. A filename of blanks is treated as not given, yet " art.png
  // " is kept with its spaces and does not change the type to PNG.
  const std::vector<Case> cases = {
      {"data:image/webp;base64," + b64, "", "cover.webp", "image/webp"},
      {"data:image/gif;base64," + b64, "   ", "cover.gif", "image/gif"},
      {"data:image/bmp;base64," + b64, "", "cover.jpg", "image/bmp"},
      {b64, "", "cover.jpg", "image/jpeg"},
      {"  " + b64 + "\n", " art.png ", " art.png ", "image/jpeg"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(studio.state().mu);
      // stored() expects a single object, so the previous case's upload has to go. It also locks
      // the same mutex, which is why this lock sits in a block of its own.
      area<fake::MusicArea>().objects.clear();
    }
    ok("music_upload_cover_base64_direct", args(c.text, c.filename));
    fake::StoredObject obj = stored();
    EXPECT_EQ(obj.file_name, c.want_name) << c.text;
    EXPECT_EQ(obj.content_type, c.want_type) << c.text;
    EXPECT_EQ(obj.data, "img");
  }
}

TEST_F(CoverUpload, NothingToSendIsRefusedBeforeAnyRequest) {
  // Each once answered success with an empty address.
  for (const char* text :
       {"", "  \n ", "data:image/png;base64", "data:image/png;base64,", "data:;base64, \n"}) {
    // A data URL counts as empty when the comma is missing, when nothing follows it, or when only
    // whitespace does.
    EXPECT_EQ(err("music_upload_cover_base64_direct", args(text)), "封面数据为空，无法上传") << text;
  }
  EXPECT_TRUE(studio.requests().empty());
}

TEST_F(CoverUpload, Failures) {
  EXPECT_EQ(err("music_upload_cover_base64_direct", args("data:image/png;base64,aGk-")),
            "无效的封面 base64 数据");
  EXPECT_EQ(err("music_upload_cover_base64_direct", args("aGVsbG8")), "封面 base64 数据不完整");
  {
    std::lock_guard lock(studio.state().mu);
    // With no reason set the client's own text is expected; once the server gives a reason, that
    // text replaces it.
    area<fake::MusicArea>().direct_enabled = false;
  }
  EXPECT_EQ(err("music_upload_cover_base64_direct", args("aGk=")), "七牛封面直传未启用");
  {
    std::lock_guard lock(studio.state().mu);
    area<fake::MusicArea>().disabled_reason = "封面直传关闭";
  }
  EXPECT_EQ(err("music_upload_cover_base64_direct", args("aGk=")), "封面直传关闭");
  // An incomplete credential is reported before the picture is decoded.
  answer("/api/music/direct-upload-token", 200,
         R"({"code":200,"data":{"enabled":true,"token":"t","key":"k"}})");
  // The answer lacks upload_url. The picture text is invalid too, so getting the credential
  // message proves which check runs first.
  EXPECT_EQ(err("music_upload_cover_base64_direct", args("not base64!")), "七牛封面直传凭证不完整");
  {
    std::lock_guard lock(studio.state().mu);
    // The scripted credential served one request only. The next upload asks the fake again and has
    // to be granted a credential to reach the store's 500.
    area<fake::MusicArea>().direct_enabled = true;
  }
  answer("/objstore/upload", 500, "store down", 1, "text/plain");
  EXPECT_EQ(err("music_upload_cover_base64_direct", args("aGk=")), "七牛封面直传失败: HTTP 500 store down");
}

TEST_F(CoverUpload, CoverFileGoesToTheStudioServer) {
  auto p = file_of("art/front.jpg", "jpeg-bytes");
  OJson r = ok("music_upload_cover", {{"token", token}, {"filePath", p.string()}});
  std::string url = r["url"];
  EXPECT_TRUE(url.starts_with(studio.url() + "/uploads/")) << url;
  auto reqs = studio.requests_to("/api/music/uploadCover");
  ASSERT_EQ(reqs.size(), 1u);
  ASSERT_EQ(reqs[0].parts.size(), 1u);
  EXPECT_EQ(reqs[0].parts[0].name, "cover");
  EXPECT_EQ(reqs[0].parts[0].file_name, "front.jpg");
  // The part has the generic type even for a .jpg, and its file name is the last path component
  // without "art/".
  EXPECT_EQ(reqs[0].parts[0].content_type, "application/octet-stream");
  EXPECT_EQ(reqs[0].parts[0].data, "jpeg-bytes");

  EXPECT_EQ(err("music_upload_cover", {{"token", token}, {"filePath", (dir / "none.jpg").string()}}),
            "No such file or directory (os error 2)");
  EXPECT_EQ(err("music_upload_cover", {{"token", "bad"}, {"filePath", p.string()}}),
            "登录已失效，请重新登录");
  answer("/api/music/uploadCover", 200, R"({"code":200,"data":{"url":5}})");
  // A url that is not a string becomes an empty one, and the command still succeeds.
  EXPECT_EQ(ok("music_upload_cover", {{"token", token}, {"filePath", p.string()}}), (OJson{{"url", ""}}));
}

}  // namespace
}  // namespace korval::testing
