// suno_upload_audio_file against the fake Suno upload endpoint: the form as
// the service receives it, and every kind of reply.
#include <gtest/gtest.h>

#include "fake_server/fake_studio.h"
#include "suno_upload/suno_upload_commands.h"
#include "support/recording_events.h"
#include "support/temp_dir.h"

namespace korval {
namespace {

using testing::CommandHarness;
using testing::TempDir;
namespace fs = std::filesystem;

// Uploads files through the suno_upload_audio_file command to a fake endpoint and checks both
// ends: the multipart form the server received, and the result or error text the caller gets. The
// fixture points the command's origin at the fake server, upload() makes the call, and answer()
// replaces the server's own reply with a canned one. The tests keep the stages of an upload apart,
// since local checks, reading, sending and judging the reply each fail with their own message. The
// content type table calls its function directly.
constexpr const char* kUploadPath = "/suno-files/api/file-stream-upload";

class SunoUploadTest : public ::testing::Test {
 protected:
  fake::FakeStudio server;
  TempDir dir;
  std::unique_ptr<CommandHarness> harness;

  void SetUp() override {
    server.start();
    CommandBindings b;
    suno_upload::SunoUploadSettings settings;
    // The origin already contains the /suno-files prefix and the command appends the rest. The
    // server logs the whole path, which is why kUploadPath repeats the prefix.
    settings.origin = server.url() + "/suno-files";
    settings.timeout = std::chrono::seconds(10);
    suno_upload::bind_suno_upload_commands(b, settings);
    harness = std::make_unique<CommandHarness>(std::move(b));
  }

  CommandResult upload(const std::string& path, const std::string& key = "suno-up-abc") {
    return *harness->call("suno_upload_audio_file", Json{{"apiKey", key}, {"filePath", path}});
  }

  void answer(int status, const std::string& body, const std::string& type = "application/json") {
    fake::FaultRule rule;
    rule.path = kUploadPath;
    rule.action = fake::FaultAction::Answer;
    rule.status = status;
    rule.body = body;
    rule.content_type = type;
    server.add_fault(rule);
  }
};

TEST_F(SunoUploadTest, FormPartsInOrderWithKeyAndType) {
  // The upper-case extension and the space are deliberate: the type lookup must ignore case, and
  // the name must reach the form unchanged.
  const auto file = dir.write("Demo Take.JPG", std::string(5000, 'x'));
  auto r = upload(file.string());
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value()["success"], true);
  // No rule is queued, so this is the fake server's own answer. Only the path is compared, which
  // leaves the rest of the URL open.
  EXPECT_NE(r.value()["download_url"].get<std::string>().find("/suno-dl/uploads/"), std::string::npos);
  EXPECT_EQ(r.value()["file_name"], "Demo Take.JPG");
  EXPECT_EQ(r.value()["message"], "File uploaded successfully");
  // The answer keeps its members in the record's order.
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.value().items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "download_url", "file_name", "message"}));

  auto log = server.requests_to(kUploadPath);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("Authorization"), "Bearer suno-up-abc");
  EXPECT_NE(log[0].header("User-Agent").value_or("").find("KORVAL-Tonvera"), std::string::npos);
  // The order of the parts is checked as well as their content. The file name travels twice, once
  // with the file part and once as the fileName field.
  ASSERT_EQ(log[0].parts.size(), 3u);
  EXPECT_EQ(log[0].parts[0].name, "file");
  EXPECT_EQ(log[0].parts[0].file_name, "Demo Take.JPG");
  EXPECT_EQ(log[0].parts[0].content_type, "image/jpeg");
  EXPECT_EQ(log[0].parts[0].data, std::string(5000, 'x'));
  EXPECT_EQ(log[0].parts[1].name, "uploadPath");
  EXPECT_EQ(log[0].parts[1].data, "audio/korval");
  EXPECT_EQ(log[0].parts[2].name, "fileName");
  EXPECT_EQ(log[0].parts[2].data, "Demo Take.JPG");
}

TEST_F(SunoUploadTest, ContentTypesByExtension) {
  // The extension alone decides, whatever its case. An unlisted or missing one gives
  // application/octet-stream; a.mpeg lands there too, although a.mp3 maps to audio/mpeg.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.mp3", "audio/mpeg"},
      {"a.WAV", "audio/wav"},
      {"a.m4a", "audio/mp4"},
      {"a.aac", "audio/aac"},
      {"a.ogg", "audio/ogg"},
      {"a.flac", "audio/flac"},
      {"a.aif", "audio/aiff"},
      {"a.aiff", "audio/aiff"},
      {"a.png", "image/png"},
      {"a.webp", "image/webp"},
      {"a.bmp", "image/bmp"},
      {"a.gif", "image/gif"},
      {"a.mp4", "video/mp4"},
      {"a.mov", "video/quicktime"},
      {"a.webm", "video/webm"},
      {"a.jpeg", "image/jpeg"},
      {"a.mpeg", "application/octet-stream"},
      {"noext", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(suno_upload::suno_content_type(name), type) << name;
}

TEST_F(SunoUploadTest, LocalRefusalsSendNothing) {
  EXPECT_EQ(upload((dir / "missing.mp3").string()).error(), "文件不存在");
  EXPECT_EQ(upload(dir.write("empty.mp3", "").string()).error(), "音频文件为空");
  // What is there but is no regular file is named for what it is.
  const fs::path zero_link = dir / "zero.mp3";
  // /dev/zero never ends when read, so the kind of file has to be settled before any reading. The
  // link is followed: the refusal concerns the device behind it.
  fs::create_symlink("/dev/zero", zero_link);
  fs::create_symlink(dir / "gone.mp3", dir / "dangling.mp3");
  // The link itself exists but its target does not, and the target is what counts, so it is
  // reported as missing.
  EXPECT_EQ(upload((dir / "dangling.mp3").string()).error(), "文件不存在");
  // Opening a pipe for reading normally blocks until a writer appears, so a check made only after
  // opening would hang this test.
  for (const fs::path& odd : {dir.path(), dir.fifo("pipe.mp3"), zero_link})
    EXPECT_EQ(upload(odd.string()).error(), "不是普通文件（文件夹、管道或设备），无法上传") << odd;
  EXPECT_TRUE(server.requests_to(kUploadPath).empty());
}

TEST_F(SunoUploadTest, ReplyVariants) {
  const auto file = dir.write("take.mp3", std::string(1000, 'a'));
  struct Case {
    int status;
    std::string body;
    std::string expected_error;  // empty: success
    std::string expected_url;
    std::string expected_message;
  };
  // An upload succeeds when code is the integer 200 or success is true, so success outweighs code
  // 500, while 200.0 without success fails. The address is downloadUrl, or fileUrl when that
  // member is absent. An empty downloadUrl does not fall through to fileUrl, and a number is no
  // address; both give the missing-URL error. A reply without msg gets a default text.
  const std::vector<Case> cases = {
      {200, R"({"code":200,"data":{"fileUrl":"https://f/x.mp3"}})", "", "https://f/x.mp3", "上传成功"},
      {200, R"({"success":true,"data":{"downloadUrl":"","fileUrl":"https://f/y"}})",
       "Suno 未返回可用的文件 URL", "", ""},
      {200, R"({"code":401,"msg":"key expired"})", "Suno 上传失败：key expired", "", ""},
      {200, R"({"code":200.0,"data":{"downloadUrl":"https://f/z"}})", "Suno 上传失败：未知错误", "", ""},
      {200,
       R"({"code":500,"success":true,"msg":"ok","data":{"downloadUrl":"https://f/s","fileName":"n.mp3"}})",
       "", "https://f/s", "ok"},
      {413, "<html>too large</html>", "Suno 上传失败 (HTTP 413)：<html>too large</html>", "", ""},
      {500, R"({"msg":"disk full"})", "Suno 上传失败 (HTTP 500)：disk full", "", ""},
      {200, R"({"code":200,"data":{"downloadUrl":7}})", "Suno 未返回可用的文件 URL", "", ""},
      {200, "not json", "Suno 上传失败：not json", "", ""},
  };
  for (const auto& c : cases) {
    // "not json" is labelled application/json on purpose: the label does not make it acceptable,
    // and its raw text becomes the error message. With an error status the message also names that
    // status, followed by msg or, failing that, the raw body.
    answer(c.status, c.body, c.body.starts_with("<") ? "text/html" : "application/json");
    auto r = upload(file.string());
    if (c.expected_error.empty()) {
      ASSERT_TRUE(r.is_ok()) << c.body << ": " << r.error();
      EXPECT_EQ(r.value()["download_url"], c.expected_url) << c.body;
      EXPECT_EQ(r.value()["message"], c.expected_message) << c.body;
    } else {
      EXPECT_EQ(r.error(), c.expected_error) << c.body;
    }
  }
}

TEST_F(SunoUploadTest, UnreachableServiceIsASendFailure) {
  // Needs bindings of its own because the fixture's are tied to the running server. Port 1 on the
  // loopback address normally has no listener, so the connection is refused at once.
  CommandBindings b;
  suno_upload::SunoUploadSettings settings;
  settings.origin = "http://127.0.0.1:1";
  suno_upload::bind_suno_upload_commands(b, settings);
  CommandHarness h(std::move(b));
  // The file must exist and hold something, or a local refusal would come before the send.
  const auto file = dir.write("take.mp3", "abc");
  auto r = *h.call("suno_upload_audio_file", Json{{"apiKey", "k"}, {"filePath", file.string()}});
  EXPECT_TRUE(r.error().starts_with("Suno 上传请求失败：")) << r.error();
}

TEST_F(SunoUploadTest, UnreadableFileIsAReadFailure) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const auto file = dir.write("locked.mp3", "abc");
  // Without permissions the file can still be found and measured, because that depends on its
  // folder. The checks for existence, kind and size therefore pass, and the failure comes from
  // opening it.
  std::filesystem::permissions(file, std::filesystem::perms::none);
  EXPECT_TRUE(upload(file.string()).error().starts_with("读取文件失败：")) << upload(file.string()).error();
}

}  // namespace
}  // namespace korval
