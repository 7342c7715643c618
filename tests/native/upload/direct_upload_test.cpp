// Audio straight to the fake object store: the credential, the streamed
// form, the progress events, the result and every failure text.
#include <cmath>

#include <fmt/format.h>

#include "fake_server/music_area.h"
#include "native/upload/studio_fixture.h"

namespace korval::testing {
namespace {

// Uploads audio files through the real command to a fake store and checks what each side saw.
// Tests steer the fake by changing its MusicArea, or by scripting single replies with answer(),
// then read back the recorded requests, the stored objects and the progress events.
class DirectUpload : public StudioTest {
 protected:
  Json args(const std::filesystem::path& p) { return {{"token", token}, {"filePath", p.string()}}; }
  // A reference into state guarded by studio.state().mu, so the caller must hold that lock for as
  // long as it uses the result.
  fake::MusicArea& music() { return area<fake::MusicArea>(); }
  // Changes only the settings named in the object, so calls in one test add up: setting "reason"
  // after "enabled" leaves uploads disabled. It takes the state lock itself and must not be called
  // with that lock held.
  void configure(const Json& j) {
    std::lock_guard lock(studio.state().mu);
    if (j.contains("enabled")) music().direct_enabled = j["enabled"];
    if (j.contains("reason")) music().disabled_reason = j["reason"];
    if (j.contains("file_url")) music().issue_file_url = j["file_url"];
    if (j.contains("delay_us")) music().read_delay_us = j["delay_us"];
  }
  std::vector<OJson> progress() { return harness->events().payloads("music-upload-progress"); }
};

TEST_F(DirectUpload, StreamsTheFileAndAnswersTheStoredAddress) {
  // The odd size means the last read cannot fill a buffer of even size, so a lost or padded tail
  // would show in the byte comparison. The upper-case extension and the space test the type lookup
  // and the file name.
  auto p = file_of_size("dir/My Song.MP3", 3 * 1024 * 1024 + 17);
  OJson r = ok("music_upload_audio_direct", args(p));

  auto creds = studio.requests_to("/api/music/direct-upload-token");
  ASSERT_EQ(creds.size(), 1u);
  EXPECT_EQ(creds[0].form_field("file_name"), "My Song.MP3");
  EXPECT_EQ(creds[0].form_field("category"), "audio");
  EXPECT_EQ(creds[0].header("Authorization"), "Bearer " + token);

  auto stores = studio.requests_to("/objstore/upload");
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_FALSE(stores[0].header("Authorization").has_value());  // the store never gets the session token
  // The order matters as well as the count: token and key come ahead of the file, so a store
  // reading the form in sequence has both before the audio bytes arrive.
  ASSERT_EQ(stores[0].parts.size(), 3u);
  EXPECT_EQ(stores[0].parts[0].name, "token");
  EXPECT_EQ(stores[0].parts[1].name, "key");
  EXPECT_EQ(stores[0].parts[2].name, "file");
  EXPECT_EQ(stores[0].parts[2].file_name, "My Song.MP3");
  EXPECT_EQ(stores[0].parts[2].content_type, "audio/mpeg");

  // Held to the end of the test because obj refers into the guarded map. Any further upload would
  // have to come after this lock is released.
  std::lock_guard lock(studio.state().mu);
  ASSERT_EQ(music().objects.size(), 1u);
  const fake::StoredObject& obj = music().objects.begin()->second;
  EXPECT_EQ(obj.data, read_file(p));
  // A whole-object comparison, so the id3 fields must be present as null; leaving them out would
  // fail.
  EXPECT_EQ(r, (OJson{{"success", true},
                      {"file_path", studio.url() + "/objstore/files/" + obj.key},
                      {"message", "direct qiniu upload ok"},
                      {"id3_title", nullptr},
                      {"id3_artist", nullptr},
                      {"id3_album", nullptr},
                      {"id3_year", nullptr},
                      {"id3_genre", nullptr},
                      {"id3_bpm", nullptr},
                      {"id3_cover", nullptr}}));
}

TEST_F(DirectUpload, ProgressRisesByRoundedPercentAndEndsOnceAtAllBytes) {
  const std::size_t size = 8 * 1024 * 1024 + 3;
  auto p = file_of_size("big.wav", size);
  configure({{"delay_us", 50}});  // keep the store reading in pieces
  ok("music_upload_audio_direct", args(p));
  auto events = progress();
  ASSERT_FALSE(events.empty());
  // Whole percents from 0 to 100 give at most 101 different values, and the closing event may
  // repeat the last one, which makes 102.
  EXPECT_LE(events.size(), 102u);
  // Starts below zero so that a first event at 0 percent still counts as a rise.
  double last = -1;
  std::uint64_t last_bytes = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const OJson& e = events[i];
    EXPECT_EQ(e["file_path"], p.string());
    EXPECT_EQ(e["chunk_index"], 0);
    EXPECT_EQ(e["total_chunks"], 1);
    EXPECT_EQ(e["total_bytes"], size);
    EXPECT_EQ(e["phase"], "qiniu_uploading");
    const double percent = e["percent"].get<double>();
    EXPECT_EQ(percent, std::floor(percent));
    EXPECT_LE(percent, 100.0);
    const bool is_last = i + 1 == events.size();
    // The last event is exempt because the percent can reach 100 before the bytes do. With
    // rounding to nearest, 8,346,668 of the 8,388,611 bytes already gives 100, and the closing
    // event then repeats it with the full count.
    if (!is_last) {
      EXPECT_GT(percent, last) << i;  // never the same percent twice before the end
    }
    EXPECT_GE(e["uploaded_bytes"].get<std::uint64_t>(), last_bytes);
    last = percent;
    last_bytes = e["uploaded_bytes"];
  }
  EXPECT_EQ(events.back()["percent"], 100.0);
  EXPECT_EQ(events.back()["uploaded_bytes"], size);
  EXPECT_GT(events.size(), 10u);  // a large file reports along the way
  // file_id carries the object key from the credential, not a local identifier.
  std::string key = events.back()["file_id"];
  EXPECT_TRUE(key.starts_with("audio/")) << key;
}

TEST_F(DirectUpload, SmallFileGivesExactlyOneEvent) {
  ok("music_upload_audio_direct", args(file_of_size("s.flac", 1000)));
  auto events = progress();
  // There is no opening event at 0 percent; a file this small reports only its completion.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["percent"], 100.0);
  EXPECT_EQ(events[0]["uploaded_bytes"], 1000);
}

TEST_F(DirectUpload, ContentTypeByExtension) {
  // Matching ignores case. An extension outside the table, such as .ogg, gets the same generic
  // type as a name with no extension.
  const std::vector<std::pair<std::string, std::string>> cases = {{"a.flac", "audio/flac"},
                                                                  {"a.MP3", "audio/mpeg"},
                                                                  {"a.wav", "audio/wav"},
                                                                  {"a.m4a", "audio/mp4"},
                                                                  {"a.aac", "audio/aac"},
                                                                  {"a.ogg", "application/octet-stream"},
                                                                  {"noext", "application/octet-stream"}};
  for (const auto& [name, type] : cases) {
    // Earlier cases leave their requests recorded, and the check below wants exactly one store
    // request per case.
    studio.clear_requests();
    ok("music_upload_audio_direct", args(file_of_size(name, 64)));
    auto stores = studio.requests_to("/objstore/upload");
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_EQ(stores[0].parts[2].content_type, type) << name;
  }
}

TEST_F(DirectUpload, LocalFailuresComeBeforeAnyRequest) {
  EXPECT_EQ(err("music_upload_audio_direct", args(file_of("empty.mp3", ""))), "音频文件为空");
  EXPECT_EQ(err("music_upload_audio_direct", args(dir / "missing.mp3")),
            "No such file or directory (os error 2)");
  // Not even a credential is asked for: the file is opened and its size checked first.
  EXPECT_TRUE(studio.requests().empty());
}

TEST_F(DirectUpload, CredentialRefusals) {
  auto p = file_of_size("a.mp3", 100);
  configure({{"enabled", false}});
  EXPECT_EQ(err("music_upload_audio_direct", args(p)), "七牛直传未启用");
  configure({{"reason", "直传维护中"}});
  EXPECT_EQ(err("music_upload_audio_direct", args(p)), "直传维护中");
  // An empty reason still counts as one given. It is passed on as an empty error instead of
  // falling back to the default text.
  configure({{"reason", ""}});
  EXPECT_EQ(err("music_upload_audio_direct", args(p)), "");

  answer("/api/music/direct-upload-token", 200,
         R"({"code":200,"data":{"enabled":true,"upload_url":"http://127.0.0.1:1/u","token":"t","key":""}})");
  // An empty key is as bad as an absent one, even with the other fields filled in.
  EXPECT_EQ(err("music_upload_audio_direct", args(p)), "七牛直传凭证不完整");
  // The HTTP status is 200, so the refusal is recognised by the code inside the body, and the
  // server's message is passed on unchanged.
  answer("/api/music/direct-upload-token", 200, R"({"code":403,"message":"无直传权限"})");
  EXPECT_EQ(err("music_upload_audio_direct", args(p)), "无直传权限");
  EXPECT_TRUE(studio.requests_to("/objstore/upload").empty());
}

TEST_F(DirectUpload, StoreRefusalsAndReplies) {
  auto p = file_of_size("a.mp3", 100);
  answer("/objstore/upload", 403, R"({"error":"bad token"})");
  EXPECT_EQ(err("music_upload_audio_direct", args(p)), R"(七牛直传失败: HTTP 403 {"error":"bad token"})");

  answer("/objstore/upload", 200, "stored, but not JSON", 1, "text/plain");
  // Only the prefix is compared, since the rest is the parser's own wording. A 200 status is not
  // enough: the store's reply must also parse.
  EXPECT_TRUE(err("music_upload_audio_direct", args(p)).starts_with("JSON: "));

  // Without file_url the issued key stands, whatever key the store answers.
  configure({{"file_url", false}});
  answer("/objstore/upload", 200, R"({"key":"other/key"})");
  std::string path = ok("music_upload_audio_direct", args(p))["file_path"];
  EXPECT_TRUE(path.starts_with("audio/")) << path;

  // With an empty file_url the store's answer is taken.
  answer(
      "/api/music/direct-upload-token", 200,
      fmt::format(
          R"({{"code":200,"data":{{"enabled":true,"upload_url":"{}/objstore/upload","token":"t","key":"k","file_url":""}}}})",
          studio.url()));
  answer("/objstore/upload", 200, R"({"key":"answered/key"})");
  // The empty file_url is what makes the difference: neither the issued key "k" nor an address
  // built from it is used, but the key in the store's reply.
  EXPECT_EQ(ok("music_upload_audio_direct", args(p))["file_path"], "answered/key");
}

TEST_F(DirectUpload, StoreChecksTheCredential) {
  // A credential is used once: a second form with the same token is refused.
  auto p = file_of_size("a.mp3", 100);
  ok("music_upload_audio_direct", args(p));
  std::string issued;
  {
    std::lock_guard lock(studio.state().mu);
    // Only one upload has run in this test, so the first credential is the one just spent. The
    // token is copied out before the lock is released.
    issued = music().credentials.begin()->first;
  }
  answer(
      "/api/music/direct-upload-token", 200,
      fmt::format(
          R"({{"code":200,"data":{{"enabled":true,"upload_url":"{}/objstore/upload","token":"{}","key":"audio/x"}}}})",
          studio.url(), issued));
  EXPECT_EQ(err("music_upload_audio_direct", args(p)), R"(七牛直传失败: HTTP 401 {"error":"bad token"})");
}

// The shared client's 30 s total limit would end every long upload; file
// uploads end only when nothing has moved for the stall window instead.
// Loopback socket buffers swallow the first few megabytes at once, so the
// file is made much larger than they are and the store reads it slowly.
TEST_F(DirectUpload, SlowUploadThatKeepsMovingOutlivesTheStallWindow) {
  // The window is wide enough that a loaded machine's scheduling gaps never
  // fill it, and the store reads slowly enough that the upload outlasts it twice.
  const auto window = std::chrono::milliseconds(2500);
  // The first value is the stall window. It has to be set before the upload starts.
  set_upload_timings({window, std::chrono::milliseconds(10), std::chrono::milliseconds(10)});
  configure({{"delay_us", 900}});
  auto p = file_of_size("slow.mp3", 24 * 1024 * 1024);
  const auto start = std::chrono::steady_clock::now();
  ok("music_upload_audio_direct", args(p));
  // Success proves something only if the upload outlasted the window. Below 5 seconds, twice 2,500
  // ms, the run is reported as skipped rather than passed.
  if (std::chrono::steady_clock::now() - start < 2 * window)
    GTEST_SKIP() << "the store read too fast to show anything";
}

TEST_F(DirectUpload, UploadThatStopsMovingFails) {
  set_upload_timings(
      {std::chrono::milliseconds(300), std::chrono::milliseconds(10), std::chrono::milliseconds(10)});
  fake::FaultRule stall;
  stall.path = "/objstore/upload";
  stall.action = fake::FaultAction::Stall;
  // Far longer than the 300 ms window, so the error must come from the client giving up and not
  // from the store resuming or closing.
  stall.stall = std::chrono::seconds(20);
  studio.add_fault(stall);
  std::string e = err("music_upload_audio_direct", args(file_of_size("a.mp3", 5000)));
  EXPECT_EQ(e, "error sending request for url (" + studio.url() + "/objstore/upload)");
}

TEST_F(DirectUpload, TokenCommandAnswersTheCredentialData) {
  OJson data =
      ok("music_get_direct_upload_token", {{"token", token}, {"filename", "c.png"}, {"category", "cover"}});
  EXPECT_EQ(data["enabled"], true);
  EXPECT_TRUE(data["key"].get<std::string>().starts_with("cover/"));
  // A null category is sent as "audio", which the next line reads from the latest recorded
  // request.
  ok("music_get_direct_upload_token", {{"token", token}, {"filename", "a.mp3"}, {"category", nullptr}});
  EXPECT_EQ(studio.requests_to("/api/music/direct-upload-token").back().form_field("category"), "audio");
  EXPECT_EQ(err("music_get_direct_upload_token", {{"token", "bad"}, {"filename", "a.mp3"}}),
            "登录已失效，请重新登录");
}

}  // namespace
}  // namespace korval::testing
