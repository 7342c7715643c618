// Release submissions: batch saves with their partial-failure text,
// original works as multipart forms, ISRC applications, batch processing
// and authorisation documents.
#include "fake_server/music_area.h"
#include "native/upload/studio_fixture.h"
#include "base/base64.h"

namespace korval::testing {
namespace {

class Submissions : public StudioTest {
 protected:
  fake::MusicArea& music() { return area<fake::MusicArea>(); }
};

TEST_F(Submissions, BatchSaveSendsSortedCompactJson) {
  Json data = {{"tracks", {{{"title", "A"}, {"audio_file", "f"}, {"original_filename", "a.mp3"}}}},
               {"contract_id", 9}};
  OJson r = ok("music_submit_batch", {{"token", token}, {"data", data}});
  EXPECT_EQ(r["success_count"], 1);
  auto reqs = studio.requests_to("/api/music/saveProcessedAudio");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body,
            R"({"contract_id":9,"tracks":[{"audio_file":"f","original_filename":"a.mp3","title":"A"}]})");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
}

TEST_F(Submissions, PartlyFailedBatchSave) {
  Json data = {
      {"tracks",
       {{{"title", "Good"}, {"audio_file", "f"}}, {{"title", "Bad"}, {"original_filename", "b.mp3"}}}}};
  EXPECT_EQ(err("music_submit_batch", {{"token", token}, {"data", data}}),
            "批量保存不完整：成功 1 / 总计 2。Bad：缺少音频地址");

  struct Case {
    const char* reply;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"code":200,"data":{"total":3,"success_count":2,"failed_count":1,"results":[
          {"success":true,"title":"x"},{"success":"true","title":"T","message":"M"}]}})",
       "批量保存不完整：成功 2 / 总计 3。T：M"},
      {R"({"code":500,"message":"服务器忙","data":{"total":5,"success_count":5,"failed_count":0}})",
       "服务器忙"},
      {R"({"code":200,"data":{"failed_count":2}})",
       "批量保存不完整：成功 0 / 总计 2。保存失败，请查看服务器日志"},
      {R"({"code":500,"data":{"total":2,"success_count":1,"results":[{"fileName":"f.mp3","message":5},{}]}})",
       "批量保存不完整：成功 1 / 总计 2。f.mp3：保存失败；未知曲目：保存失败"},
      {R"({"code":200,"data":{"total":1,"success_count":0,"results":[{"title":"","fileName":"f"}]}})",
       "批量保存不完整：成功 0 / 总计 1。：保存失败"},
  };
  for (const auto& c : cases) {
    answer("/api/music/saveProcessedAudio", 200, c.reply);
    EXPECT_EQ(err("music_submit_batch", {{"token", token}, {"data", Json::object()}}), c.error) << c.reply;
  }
  answer("/api/music/saveProcessedAudio", 200, R"({"code":200,"data":{"total":0}})");
  EXPECT_EQ(ok("music_submit_batch", {{"token", token}, {"data", Json::object()}}), (OJson{{"total", 0}}));
}

TEST_F(Submissions, OriginalWorkForm) {
  auto cover = file_of("cover.png", "PNGDATA");
  auto stems = file_of("stems.zip", "ZIPDATA");
  auto proof_mov = file_of("rec.MOV", "MOVDATA");
  auto proof_other = file_of("shot.tiff", "TIFF");
  Json data = {
      {"title", "原创作品"},
      {"temp_audio_path", "temp/music/x.mp3"},
      {"copyright_statement", true},
      {"agree_partner_distribution", false},
      {"file_size", "1234"},
      {"price", 9.5},
      {"genre_id", 3},
      {"contract_id", nullptr},
      {"id3", {{"title", "x"}}},
      {"cover_local_path", cover.string()},
      {"cover_base64", "aGk="},
      {"stems_local_path", stems.string()},
      {"auth_local_path", (dir / "missing.pdf").string()},
      {"proof_local_paths", {proof_mov.string(), 7, proof_other.string(), (dir / "gone.png").string()}}};
  OJson r = ok("music_submit_original", {{"token", token}, {"data", data}});
  EXPECT_EQ(r, (OJson{{"ep_album_id", nullptr}, {"track_id", 5001}}));

  auto reqs = studio.requests_to("/api/music/upload-original");
  ASSERT_EQ(reqs.size(), 1u);
  std::vector<std::string> names;
  for (const auto& p : reqs[0].parts)
    names.push_back(p.name + "=" + (p.file_name.empty() ? p.data : p.file_name));
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "agree_partner_distribution=0", "copyright_statement=1", "file_size=1234", "genre_id=3",
                "price=9.5", "temp_audio_path=temp/music/x.mp3", "title=原创作品", "cover_file=cover.png",
                "stems_file=stems.zip", "proof_files[]=rec.MOV", "proof_files[]=shot.tiff"}));
  const auto* cover_part = reqs[0].part("cover_file");
  EXPECT_EQ(cover_part->data, "PNGDATA");
  EXPECT_EQ(cover_part->content_type, "application/octet-stream");
  EXPECT_EQ(reqs[0].part("stems_file")->content_type, "application/zip");
  EXPECT_EQ(reqs[0].parts[9].content_type, "video/quicktime");
  EXPECT_EQ(reqs[0].parts[10].content_type, "application/octet-stream");
}

TEST_F(Submissions, OriginalWorkCoverFromBase64) {
  auto stems = file_of("s.zip", "Z");
  const std::string png = "\x89PNG-data";
  Json data = {{"title", "T"},
               {"temp_audio_path", "p"},
               {"stems_local_path", stems.string()},
               {"cover_base64", "data:image/png;base64," + base64_encode(png)}};
  ok("music_submit_original", {{"token", token}, {"data", data}});
  auto sent = studio.requests_to("/api/music/upload-original");
  const auto* part = sent.back().part("cover_file");
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->data, png);
  EXPECT_EQ(part->file_name, "cover.jpg");
  EXPECT_EQ(part->content_type, "image/jpeg");

  // A local cover path that names no file wins over the Base64 cover: no cover.
  data["cover_local_path"] = (dir / "deleted.jpg").string();
  ok("music_submit_original", {{"token", token}, {"data", data}});
  EXPECT_EQ(studio.requests_to("/api/music/upload-original").back().part("cover_file"), nullptr);
  // Base64 that does not decode is left out silently.
  data.erase("cover_local_path");
  data["cover_base64"] = "data:image/png;base64,@@";
  ok("music_submit_original", {{"token", token}, {"data", data}});
  EXPECT_EQ(studio.requests_to("/api/music/upload-original").back().part("cover_file"), nullptr);
}

TEST_F(Submissions, OriginalWorkRefusedAndEp) {
  EXPECT_EQ(
      err("music_submit_original", {{"token", token}, {"data", {{"title", "T"}, {"temp_audio_path", "p"}}}}),
      "请上传分轨 ZIP");
  OJson ep =
      ok("music_submit_original",
         {{"token", token}, {"data", {{"title", "T"}, {"temp_audio_path", "p"}, {"track_type", "ep"}}}});
  EXPECT_EQ(ep["ep_album_id"], 301);
  // Not an object: no text parts at all.
  EXPECT_EQ(err("music_submit_original", {{"token", token}, {"data", "text"}}), "请填写作品标题");
  EXPECT_TRUE(studio.requests_to("/api/music/upload-original").back().parts.empty());
}

TEST_F(Submissions, IsrcApplication) {
  Json app = {{"recording_title", "T"}, {"apply_reason", "r"}, {"duration_seconds", 200}};
  OJson r = ok("music_submit_original_isrc", {{"token", token}, {"trackId", 4001}, {"data", app}});
  EXPECT_EQ(r["status"], "pending");
  auto reqs = studio.requests_to("/auth/tracks/4001/isrc");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, R"({"apply_reason":"r","duration_seconds":200,"recording_title":"T"})");
  EXPECT_EQ(err("music_submit_original_isrc", {{"token", token}, {"trackId", 1}, {"data", app}}),
            "作品不存在");
}

TEST_F(Submissions, BatchProcessing) {
  OJson r = ok("music_batch_process_audio", {{"token", token}, {"files", {"a", "b"}}});
  EXPECT_EQ(r["queued"], 2);
  EXPECT_EQ(studio.requests_to("/api/music/batchProcessAudio")[0].body, R"({"files":["a","b"]})");
}

TEST_F(Submissions, AuthorisationDocument) {
  struct Case {
    std::string name, type;
  };
  for (const Case& c : std::vector<Case>{{"license", "application/pdf"},
                                         {"scan.JPG", "image/jpeg"},
                                         {"a.png", "image/png"},
                                         {"a.docx", "application/octet-stream"}}) {
    auto p = file_of(c.name, "DOC");
    std::string path = ok("music_upload_auth_file", {{"token", token}, {"filePath", p.string()}});
    EXPECT_TRUE(path.starts_with("auth/creator/")) << path;
    auto sent = studio.requests_to("/api/music/uploadAuthorizationDoc");
    const auto* part = sent.back().part("auth_file");
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->content_type, c.type) << c.name;
    EXPECT_EQ(part->file_name, c.name);
  }
  EXPECT_EQ(err("music_upload_auth_file", {{"token", token}, {"filePath", (dir / "no.pdf").string()}}),
            "No such file or directory (os error 2)");
  answer("/api/music/uploadAuthorizationDoc", 200, R"({"code":200,"data":{}})");
  EXPECT_EQ(ok("music_upload_auth_file", {{"token", token}, {"filePath", file_of("x.pdf", "D").string()}}),
            OJson(""));
}

}  // namespace
}  // namespace korval::testing
