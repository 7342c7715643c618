// upload_cover and upload_preview: the multipart forms as sent, and the two
// ways their replies are read.
#include "api_fixture.h"
#include "support/temp_dir.h"

namespace korval::testing {
namespace {

// Uploads small files from a temporary folder to the fake server, then checks the parts it
// received and the value or error text the command gives back. SetUp obtains a creator's token
// that the tests pass with their calls. The cover command goes by the code in the reply's body,
// while the preview command also wants a good HTTP status, so the two are given similar replies
// and expected to differ. Failures that come before sending are checked by the server having
// recorded no request.
class UploadCommands : public ApiTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, since the token is obtained through the fixture it
    // prepares.
    ApiTest::SetUp();
    token = creator_token();
  }
  std::string token;
  TempDir dir;
};

TEST_F(UploadCommands, CoverIsSentUnderItsUtf8NameAsOctetStream) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(5000, '\x01');
  auto path = dir.write("封面 图.png", png);
  auto r = call("upload_cover", {{"token", token}, {"filePath", path.string()}});
  ASSERT_TRUE(r.is_ok()) << r.error();
  const std::string url = r.value().get<std::string>();
  EXPECT_EQ(url.rfind(studio.url() + "/uploads/cover-", 0), 0u) << url;

  auto req = only_request("/api/veltrane/packs/cover");
  EXPECT_EQ(req.header("Authorization"), "Bearer " + token);
  ASSERT_EQ(req.parts.size(), 1u);
  EXPECT_EQ(req.parts[0].name, "cover");
  EXPECT_EQ(req.parts[0].file_name, "封面 图.png");
  EXPECT_EQ(req.parts[0].content_type, "application/octet-stream");
  // Compared inside EXPECT_TRUE so that a mismatch does not print 5008 bytes of binary data.
  EXPECT_TRUE(req.parts[0].data == png);
}

TEST_F(UploadCommands, PreviewPartsComeInOrderWithFixedAudioType) {
  auto path = dir.write("clip one.wav", "RIFF....WAVE");
  // Zero and negative pack ids are sent on as plain decimal text, so -7 arrives as "-7"; the
  // command does not refuse them.
  struct Case {
    std::int64_t pack;
    std::uint64_t index;
    const char* pack_text;
    const char* index_text;
  } cases[] = {{1, 3, "1", "3"}, {0, 0, "0", "0"}, {-7, 2, "-7", "2"}};
  for (const auto& c : cases) {
    // Drops the request of the round before, so that the one looked up below belongs to this case.
    studio.clear_requests();
    answer("/api/veltrane/packs/preview-upload", R"({"code":200,"data":{"url":"https://cdn/p.mp3"}})");
    auto r =
        call("upload_preview",
             {{"token", token}, {"filePath", path.string()}, {"packId", c.pack}, {"trackIndex", c.index}});
    ASSERT_TRUE(r.is_ok()) << r.error();
    EXPECT_EQ(r.value(), "https://cdn/p.mp3");
    auto req = only_request("/api/veltrane/packs/preview-upload");
    ASSERT_EQ(req.parts.size(), 3u);
    EXPECT_EQ(req.parts[0].name, "pack_id");
    EXPECT_EQ(req.parts[0].data, c.pack_text);
    // An empty file name marks this part as a plain form field, unlike the preview part.
    EXPECT_EQ(req.parts[0].file_name, "");
    EXPECT_EQ(req.parts[1].name, "track_index");
    EXPECT_EQ(req.parts[1].data, c.index_text);
    EXPECT_EQ(req.parts[2].name, "preview");
    EXPECT_EQ(req.parts[2].file_name, "clip one.wav");
    // The type stays audio/mpeg although the file is named .wav: it is not taken from the
    // extension.
    EXPECT_EQ(req.parts[2].content_type, "audio/mpeg");
    EXPECT_EQ(req.parts[2].data, "RIFF....WAVE");
    // Its own client: no user agent, no default headers.
    EXPECT_FALSE(req.header("User-Agent").has_value());
    EXPECT_FALSE(req.header("Cache-Control").has_value());
  }
}

TEST_F(UploadCommands, PreviewIsStoredAgainstThePackOnTheServer) {
  auto path = dir.write("p.mp3", "ID3data");
  auto r = call("upload_preview",
                {{"token", token}, {"filePath", path.string()}, {"packId", 1}, {"trackIndex", 1}});
  ASSERT_TRUE(r.is_ok()) << r.error();
  // The server's state is shared with the code that serves requests, so the lock is held to the
  // end of the test, for as long as the reference into the uploads is used.
  std::lock_guard lock(studio.state().mu);
  ASSERT_EQ(studio.state().uploads.size(), 1u);
  const auto& up = studio.state().uploads.begin()->second;
  EXPECT_EQ(up.kind, "preview");
  EXPECT_EQ(up.extra["pack_id"], 1);
  EXPECT_EQ(r.value(), studio.state().upload_url(up.name));
}

TEST_F(UploadCommands, StatusMattersToThePreviewOnly) {
  auto path = dir.write("a.mp3", "x");
  const std::string ok_in_body = R"({"code":200,"data":{"url":"u"},"message":"m"})";
  // With status 500 but code 200 in the body, the cover upload still counts as done.
  answer("/api/veltrane/packs/cover", ok_in_body, 500);
  auto cover = call("upload_cover", {{"token", token}, {"filePath", path.string()}});
  ASSERT_TRUE(cover.is_ok()) << cover.error();
  EXPECT_EQ(cover.value(), "u");

  // A preview succeeds when the status is 2xx (299 passes) and the code is the number 200; the
  // text "200" does not count. A missing or non-text url then gives an empty string, not an error.
  // On failure the body's message is used even when it is empty, and the fixed text stands in when
  // there is none. A body that is no JSON, or holds a byte that is no UTF-8, gives the decoding
  // error instead.
  struct Case {
    std::string body;
    int status;
    bool ok;
    std::string text;
  } cases[] = {
      {ok_in_body, 500, false, "m"},
      {R"({"code":200,"data":{"url":"u"}})", 500, false, "上传失败"},
      {R"({"code":200,"data":{"url":"u"}})", 299, true, "u"},
      {R"({"code":200,"data":{"url":5}})", 200, true, ""},
      {R"({"code":200})", 200, true, ""},
      {R"({"code":401,"message":""})", 200, false, ""},
      {R"({"code":"200","data":{"url":"u"}})", 200, false, "上传失败"},
      {"<html>bad gateway</html>", 502, false, "error decoding response body"},
      {"{\"code\":200,\"data\":{\"url\":\"\xFF\"}}", 200, false, "error decoding response body"},
  };
  for (const auto& c : cases) {
    answer("/api/veltrane/packs/preview-upload", c.body, c.status);
    auto r = call("upload_preview",
                  {{"token", token}, {"filePath", path.string()}, {"packId", 1}, {"trackIndex", 0}});
    // Must stop the test on a mismatch, because the next line picks value() or error() by the
    // expected outcome.
    ASSERT_EQ(r.is_ok(), c.ok) << c.body << " " << c.status;
    EXPECT_EQ(c.ok ? r.value().get<std::string>() : r.error(), c.text) << c.body << " " << c.status;
  }
}

TEST_F(UploadCommands, CoverRepliesThatAreNoJsonQuoteTheBody) {
  auto path = dir.write("c.jpg", "jpg");
  answer("/api/veltrane/packs/cover", "<html>" + std::string(994, 'x'), 502, "text/html");
  auto r = call("upload_cover", {{"token", token}, {"filePath", path.string()}});
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error().rfind("JSON: ", 0), 0u);
  // The excerpt ends at 300 bytes: 6 of the tag and 294 of the 994 that follow.
  EXPECT_EQ(r.error().substr(r.error().find(" | ") + 3), "<html>" + std::string(294, 'x'));

  // This body is valid JSON with a refusing code and no message, so the command's own fixed text
  // is given.
  answer("/api/veltrane/packs/cover", R"({"code":413})");
  EXPECT_EQ(call("upload_cover", {{"token", token}, {"filePath", path.string()}}).error(),
            "cover upload failed");
}

TEST_F(UploadCommands, MissingFileFailsWithTheSystemTextBeforeAnyRequest) {
  const std::string missing = (dir / "gone.png").string();
  EXPECT_EQ(call("upload_cover", {{"token", token}, {"filePath", missing}}).error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(
      call("upload_preview", {{"token", token}, {"filePath", missing}, {"packId", 1}, {"trackIndex", 0}})
          .error(),
      "No such file or directory (os error 2)");
  // A directory exists but cannot be read as a file, so it gets a different system error from the
  // missing path.
  EXPECT_EQ(call("upload_cover", {{"token", token}, {"filePath", dir.path().string()}}).error(),
            "Is a directory (os error 21)");
  EXPECT_TRUE(studio.requests().empty());
}

TEST_F(UploadCommands, PreviewSendFailureIsPrefixed) {
  auto path = dir.write("a.mp3", "x");
  // Taken while the server is still running, because the expected text quotes its address after
  // the stop.
  const std::string url = studio.url();
  studio.stop();
  EXPECT_EQ(call("upload_preview",
                 {{"token", token}, {"filePath", path.string()}, {"packId", 1}, {"trackIndex", 0}})
                .error(),
            "网络请求失败：error sending request for url (" + url + "/api/veltrane/packs/preview-upload)");
}

TEST_F(UploadCommands, ArgumentsAreCheckedBeforeTheFile) {
  auto path = dir.write("a.mp3", "x");
  // The file exists, so the index alone can fail: -1 is below zero, 1.5 is no whole number, and
  // the text "0" is not converted to one.
  for (const Json& index : {Json(-1), Json(1.5), Json("0")}) {
    auto r = call("upload_preview",
                  {{"token", token}, {"filePath", path.string()}, {"packId", 1}, {"trackIndex", index}});
    EXPECT_EQ(r.error().rfind("invalid args `trackIndex` for command `upload_preview`", 0), 0u) << r.error();
  }
  EXPECT_TRUE(studio.requests().empty());
}

}  // namespace
}  // namespace korval::testing
