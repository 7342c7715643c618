// ace_upload_source against the fake studio server and its generation node,
// with Debian's ffmpeg doing the real conversions and small stand-in
// programs where a test needs ffmpeg to misbehave.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>

#include "ace/ace_commands.h"
#include "ace/ace_upload.h"
#include "ace/reference_wav.h"
#include "base/utf8.h"
#include "fake_server/fake_studio.h"
#include "fake_server/seed_data.h"
#include "fake_server/update_release.h"
#include "http_client/http_client.h"
#include "support/recording_events.h"
#include "support/temp_dir.h"
#include "../tracks/track_fixtures.h"

namespace korval::ace {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::make_tone;
using testing::write_script;

constexpr const char* kNode = "/ace-node/source";
constexpr const char* kTicket = "/api/veltrane/ace/source-ticket";

// Reads the sample rate at byte 24 of a WAV whose fmt chunk comes first. The number is stored low
// byte first, so the loop starts at the highest byte: C0 5D 00 00 gives 0x5DC0, which is 24000.
// Anything shorter than the 44-byte header gives 0, which matches no expected rate.
std::uint32_t wav_rate(const std::string& wav) {
  if (wav.size() < 44) return 0;
  std::uint32_t r = 0;
  for (int k = 3; k >= 0; --k) r = (r << 8) | static_cast<unsigned char>(wav[24 + k]);
  return r;
}

// The 44 bytes of a 16-bit stereo 44.1 kHz WAV header with no samples.
std::string empty_wav() {
  // Shifting puts the low byte first whatever the host's byte order: 36 becomes 24 00 00 00 in
  // hex.
  auto u32 = [](std::uint32_t x) {
    std::string s(4, '\0');
    for (int k = 0; k < 4; ++k) s[k] = static_cast<char>((x >> (8 * k)) & 0xFF);
    return s;
  };
  auto u16 = [](std::uint16_t x) {
    return std::string{static_cast<char>(x & 0xFF), static_cast<char>(x >> 8)};
  };
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
  // the data header make 36. A stereo frame of 16-bit samples takes 4 bytes, hence the byte rate
  // of 44100 * 4 and the block size of 4.
  return "RIFF" + u32(36) + "WAVEfmt " + u32(16) + u16(1) + u16(2) + u32(44100) + u32(44100 * 4) + u16(4) +
         u16(16) + "data" + u32(0);
}

// Gives each test its own home folder, a running fake server and a harness with the ACE commands
// bound. The server outlives the harnesses: start() replaces the harness, and with it the recorded
// events, while the server keeps its recorded requests until clear_requests().
class ReferenceUpload : public ::testing::Test {
 protected:
  testing::IsolatedHome home;  // TMPDIR too: whatever a run leaves behind shows there
  fake::FakeStudio server;
  // Members are initialised in the order they are declared, so home has to stand above the paths
  // built from it.
  fs::path program_dir = home.dir() / "program";
  fs::path songs = home.dir() / "songs";
  std::unique_ptr<testing::CommandHarness> harness;
  std::string token;

  void SetUp() override {
    server.start();
    token = server.token_for(fake::kAdminName);
    fs::create_directories(program_dir);
    // temp_leftovers() lists this folder, and directory_iterator throws if it does not exist.
    fs::create_directories(home.dir() / "tmp");
    start();
  }

  // Called again inside a test, this gives a new harness, so steps() shows only the calls made
  // since. The server must already be running, because its address is copied into the settings
  // here.
  void start(std::chrono::milliseconds request_timeout = 20s) {
    CommandBindings b;
    bind_ace_commands(b);
    CommandContext ctx;
    ctx.settings.server_url = server.url();
    ctx.settings.data_dir = home.data_home();
    ctx.settings.ace.request_timeout = request_timeout;
    ctx.settings.ace.convert_limit = 60s;
    ctx.resource_dir = program_dir;
    harness = std::make_unique<testing::CommandHarness>(std::move(b), ctx);
  }

  CommandResult upload(const fs::path& song) {
    return *harness->call("ace_upload_source", Json{{"token", token}, {"filePath", song.string()}});
  }
  // Joins phase, percent and message of each progress event into one string such as "convert 12
  // ...", in the order they were sent, so a whole run is compared with one vector.
  std::vector<std::string> steps() const {
    std::vector<std::string> out;
    for (const auto& p : harness->events().payloads("ace-cover-progress")) {
      out.push_back(p["phase"].get<std::string>() + " " + std::to_string(p["percent"].get<int>()) + " " +
                    p["message"].get<std::string>());
    }
    return out;
  }
  // Nothing of ours may stay in the temporary folder after a call.
  std::vector<std::string> temp_leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home.dir() / "tmp"))
      names.push_back(e.path().filename().string());
    return names;
  }
  // Makes the fake server answer the ticket request with this status and body in place of a ticket
  // of its own. The rule has to be added before upload() is called.
  void answer_ticket(int status, const std::string& body) {
    fake::FaultRule rule;
    rule.path = kTicket;
    rule.status = status;
    rule.body = body;
    server.add_fault(rule);
  }
  // Posts straight to the fake server, outside the command under test. ASSERT_TRUE needs a
  // function returning void, and its failure leaves only this helper: the calling test runs on.
  void control(const std::string& path, const Json& body) {
    http::HttpClient client;
    http::Request req;
    req.method = http::Method::Post;
    req.url = server.url() + path;
    req.body = http::json_body(body.dump());
    ASSERT_TRUE(client.send(req));
  }
};

// The full progress of a call that gets an answer from the node. Other tests use its parts: the
// first three entries for a call that ends at the ticket, entry 3 for an upload that began without
// finishing, entry 0 for a conversion that never started.
const std::vector<std::string> kAllSteps = {"convert 12 正在处理原曲", "convert 40 原曲已转成 wav",
                                            "ticket 48 正在申请上传", "upload 62 正在传到出曲节点",
                                            "done 100 原曲已上传"};

// At 24 kHz, 180 s take 180 * 24000 * 4 = 17,280,000 bytes and are sent as they are. The 250 s
// song is cut to 240 s, which would still be 23,040,000 bytes at 24 kHz; at 16 kHz it comes to
// 15,360,000.
TEST_F(ReferenceUpload, ThreeMinutesGoAt24kHzAndFourMinutesAreMadeAgainAt16kHz) {
  struct Case {
    double seconds;
    std::uint32_t rate;
  };
  for (const Case c : {Case{180, 24000}, Case{250, 16000}}) {
    SCOPED_TRACE(c.seconds);
    // The server still holds the requests of the previous round, which would break the checks for
    // exactly one ticket and one upload.
    server.clear_requests();
    const fs::path song = songs / ("song-" + std::to_string(static_cast<int>(c.seconds)) + ".flac");
    make_tone(song, c.seconds);
    start();
    CommandResult r = upload(song);
    ASSERT_TRUE(r.is_ok()) << r.error();
    EXPECT_EQ(r.value()["status"], 200);
    // The command hands the node's reply on as text inside its own answer, so the body needs a
    // parse of its own.
    Json node_reply = Json::parse(r.value()["body"].get<std::string>());
    EXPECT_EQ(node_reply["code"], 200);
    EXPECT_TRUE(node_reply["data"]["sourceId"].is_string());
    EXPECT_EQ(steps(), kAllSteps);

    auto tickets = server.requests_to(kTicket);
    ASSERT_EQ(tickets.size(), 1u);
    auto nodes = server.requests_to(kNode);
    ASSERT_EQ(nodes.size(), 1u);
    const std::string& wav = nodes[0].body;
    EXPECT_EQ(wav_rate(wav), c.rate);
    // 16-bit stereo, cut at 240 s: four bytes a sample frame.
    const double expected = std::min(c.seconds, 240.0) * c.rate * 4;
    // The margin of 4096 bytes is 1024 sample frames, enough for the header and for small
    // differences in length after resampling.
    EXPECT_NEAR(static_cast<double>(wav.size()), expected, 4096.0);
    // The ticket announced exactly the WAV that was sent, compactly, names in order.
    EXPECT_EQ(tickets[0].body, "{\"bodyHash\":\"" + fake::sha256_hex(wav) +
                                   "\",\"fileName\":\"ref.wav\",\"size\":" + std::to_string(wav.size()) +
                                   "}");
    EXPECT_EQ(tickets[0].header("Authorization"), "Bearer " + token);
    EXPECT_EQ(tickets[0].header("Content-Type"), "application/json");
    EXPECT_EQ(tickets[0].header("User-Agent"), "KORVAL-Tonvera");
    EXPECT_TRUE(temp_leftovers().empty());
  }
}

TEST_F(ReferenceUpload, TheNodeGetsExactlyTheTicketsStringHeaders) {
  // Adds three headers to the ticket, of which only X-Zone has a string as its value. The number
  // and the boolean must be dropped, not turned into text.
  control("/__fake/ace", {{"extraTicketHeaders", {{"X-Count", 5}, {"X-Flag", true}, {"X-Zone", "b"}}}});
  make_tone(songs / "short.wav", 2);
  CommandResult r = upload(songs / "short.wav");
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value()["status"], 200) << r.value().dump();
  auto nodes = server.requests_to(kNode);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].header("X-Zone"), "b");
  EXPECT_EQ(nodes[0].header("Content-Type"), "audio/wav");
  EXPECT_FALSE(nodes[0].header("X-Count"));
  EXPECT_FALSE(nodes[0].header("X-Flag"));
  // No header of the command's own, and the server's token stays with the server.
  EXPECT_FALSE(nodes[0].header("Authorization"));
}

TEST_F(ReferenceUpload, TicketRepliesThatEndTheCallBeforeAnyUpload) {
  make_tone(songs / "short.wav", 2);
  struct Case {
    int status;
    std::string body;
    std::string result;  // the answer's body, or the error text when `fails`
    bool fails;
  };
  const std::string code500 = R"({"code":500,"message":"额度不足"})";
  const std::string code_text = R"({"code":"200","data":{"uploadUrl":"https://n.example/u"}})";
  // A status other than 200 is handed on with its body, and a body that is empty or only white
  // space becomes "{}". Under status 200 a JSON reply is also handed on unless its code is the
  // number 200: the text "200" does not count, even beside an uploadUrl, nor does 200.5. The last
  // three fail with an error text: a reply that is not JSON, and a success whose uploadUrl is
  // absent or not a string.
  const std::vector<Case> cases = {
      {401, "", "{}", false},
      {503, "  \n", "{}", false},
      {502, "<html>bad gateway</html>", "<html>bad gateway</html>", false},
      {200, code500, code500, false},
      {200, code_text, code_text, false},
      {200, R"({"code":200.5})", R"({"code":200.5})", false},
      {200, "<html>login</html>", "申请上传失败", true},
      {200, R"({"code":200,"data":{}})", "出曲节点未就绪", true},
      {200, R"({"code":200,"data":{"uploadUrl":7}})", "出曲节点未就绪", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server.clear_requests();
    start();
    answer_ticket(c.status, c.body);
    CommandResult r = upload(songs / "short.wav");
    if (c.fails) {
      ASSERT_FALSE(r.is_ok());
      EXPECT_EQ(r.error(), c.result);
    } else {
      ASSERT_TRUE(r.is_ok()) << r.error();
      EXPECT_EQ(r.value()["status"], c.status);
      EXPECT_EQ(r.value()["body"], c.result);
    }
    EXPECT_TRUE(server.requests_to(kNode).empty());
    // Whether the reply is handed on or becomes an error, the call has converted the song and
    // asked for the ticket, and reports neither "upload" nor "done".
    const auto s = steps();
    EXPECT_EQ(std::vector<std::string>(s.begin(), s.end()),
              std::vector<std::string>(kAllSteps.begin(), kAllSteps.begin() + 3));
  }
}

TEST_F(ReferenceUpload, UnsafeNodeAddressesAndRedirectsAreRefused) {
  make_tone(songs / "short.wav", 2);
  const std::string node = server.url() + kNode;
  struct Case {
    std::string upload_url;
    std::string redirect_to;  // the node's answer: a redirect there
  };
  // The first three addresses are refused as the ticket gives them. The last two start at the fake
  // node, which is allowed, and are refused only when its redirect points to plain http on another
  // host or to a file.
  const std::vector<Case> cases = {
      {"http://node.example.com/upload", ""},   {"file:///etc/passwd", ""}, {"ftp://127.0.0.1/x", ""},
      {node, "http://node.example.com/upload"}, {node, "file:///tmp/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.upload_url + " " + c.redirect_to);
    server.clear_requests();
    // Takes away rules an earlier case may have left, so the node redirects only in the cases that
    // ask for it.
    server.faults().clear();
    start();
    answer_ticket(
        200,
        Json{{"code", 200}, {"data", {{"uploadUrl", c.upload_url}, {"headers", Json::object()}}}}.dump());
    if (!c.redirect_to.empty()) {
      fake::FaultRule rule;
      rule.path = kNode;
      rule.status = 307;
      rule.headers = {{"Location", c.redirect_to}};
      server.add_fault(rule);
    }
    CommandResult r = upload(songs / "short.wav");
    ASSERT_FALSE(r.is_ok());
    // rfind with position 0 can match only at the very start, so this checks the prefix without
    // searching the rest of the text.
    EXPECT_EQ(r.error().rfind("原曲传到出曲节点失败：", 0), 0u) << r.error();
    EXPECT_NE(r.error().find("https"), std::string::npos) << r.error();
    // A refused ticket address means no request at all; a refused redirect means the node saw the
    // first request and nothing followed it.
    EXPECT_EQ(server.requests_to(kNode).size(), c.redirect_to.empty() ? 0u : 1u);
  }
}

TEST_F(ReferenceUpload, ARedirectWithinTheNodeRepeatsTheUploadWithItsHeaders) {
  make_tone(songs / "short.wav", 2);
  fake::FaultRule rule;
  rule.path = kNode;
  rule.status = 308;
  // The target is only a path, so it has to be resolved against the address of the node that sent
  // it.
  rule.headers = {{"Location", kNode}};
  server.add_fault(rule);
  CommandResult r = upload(songs / "short.wav");
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value()["status"], 200) << r.value().dump();
  auto nodes = server.requests_to(kNode);
  // The rule serves a single request: the first POST gets the 308, the second reaches the fake
  // node itself and gets 200. A 308 keeps method and body, so the second request must carry the
  // same WAV again.
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[1].method, "POST");
  EXPECT_EQ(nodes[1].body, nodes[0].body);
}

TEST_F(ReferenceUpload, NodeFailuresAndSilence) {
  make_tone(songs / "short.wav", 2);
  // A node that answers 500 is still an answer: the page judges it.
  fake::FaultRule failing;
  failing.path = kNode;
  failing.status = 500;
  failing.body = "";
  server.add_fault(failing);
  CommandResult r = upload(songs / "short.wav");
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value()["status"], 500);
  EXPECT_EQ(r.value()["body"], "{}");
  EXPECT_EQ(steps(), kAllSteps);

  // A node that never answers ends with the client's time-out, without "done".
  start(1500ms);
  fake::FaultRule silent;
  silent.path = kNode;
  silent.action = fake::FaultAction::Stall;
  silent.stall = 20s;
  server.add_fault(silent);
  r = upload(songs / "short.wav");
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error().rfind("原曲传到出曲节点失败：", 0), 0u) << r.error();
  EXPECT_EQ(steps().back(), kAllSteps[3]);
  EXPECT_TRUE(temp_leftovers().empty());
  server.stop();
}

TEST_F(ReferenceUpload, InputsThatGiveNoUsableWav) {
  home.dir().write("songs/not-audio.mp3", "this is not audio at all");
  // A WAV header and no samples: ffmpeg writes a WAV that holds nothing.
  home.dir().write("songs/empty.wav", empty_wav());
  // Nobody ever writes into this pipe: converting it would wait for ever.
  ASSERT_EQ(::mkfifo((songs / "pipe.mp3").c_str(), 0600), 0);
  struct Case {
    fs::path song;
    std::string prefix;
  };
  // empty.wav has a different message because its conversion succeeds and the refusal comes only
  // when the result is read. The other three fail in the conversion step itself.
  for (const auto& c :
       {Case{songs / "not-audio.mp3", "原曲转 wav 失败："}, Case{songs / "empty.wav", "参考音频无法读取"},
        Case{songs / "missing.mp3", "原曲转 wav 失败："}, Case{songs / "pipe.mp3", "原曲转 wav 失败："}}) {
    SCOPED_TRACE(c.song);
    start();
    CommandResult r = upload(c.song);
    ASSERT_FALSE(r.is_ok());
    EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
    EXPECT_GT(r.error().size(), c.prefix.size() - 1);
    EXPECT_TRUE(temp_leftovers().empty());
    // The ticket carries the WAV's hash and size, so without a usable WAV there is nothing to ask
    // for.
    EXPECT_TRUE(server.requests_to(kTicket).empty());
  }
}

TEST_F(ReferenceUpload, FfmpegIsFoundBesideTheProgramThenInTheDataFolderThenOnPath) {
  make_tone(songs / "short.wav", 2);
  // Stand-ins that fail with a mark of where they lie and a long Chinese complaint.
  auto stand_in = [](const fs::path& p, const std::string& mark) {
    // Writes 300 three-byte characters and then the mark to standard error. The mark comes last so
    // that it survives the shortening of the message and tells which copy ran.
    write_script(p, "i=0; while [ $i -lt 300 ]; do printf '错' >&2; i=$((i+1)); done; printf '" + mark +
                        "' >&2; exit 1");
  };
  const fs::path beside = program_dir / "ffmpeg";
  const fs::path data_copy = home.data_home() / "korval-studio" / "ffmpeg" / "ffmpeg";
  const fs::path on_path = home.dir() / "path-bin" / "ffmpeg";
  const fs::path in_cwd = fs::current_path() / "ffmpeg";
  stand_in(beside, "beside");
  stand_in(data_copy, "data");
  stand_in(on_path, "path");

  auto error_of_run = [&] {
    start();
    CommandResult r = upload(songs / "short.wav");
    EXPECT_FALSE(r.is_ok());
    return r.is_ok() ? std::string() : r.error();
  };
  testing::EnvGuard path("PATH", (home.dir() / "path-bin").string());
  std::string e = error_of_run();
  // The last 240 characters of its error output, counted in characters.
  EXPECT_EQ(
      e, "原曲转 wav 失败：" + [] {
        std::string s;
        // "beside" takes 6 of the 240 characters, which leaves room for 234 of the 300 before it.
        // Counted in bytes, the same text would be 234 * 3 + 6 = 708 long.
        for (int i = 0; i < 234; ++i) s += "错";
        return s + "beside";
      }());
  // Removing the copy that was just used uncovers the next place in the order: the program's
  // folder, the data folder, then PATH.
  fs::remove(beside);
  EXPECT_TRUE(error_of_run().ends_with("data"));
  fs::remove(data_copy);
  EXPECT_TRUE(error_of_run().ends_with("path"));
  fs::remove(on_path);
  // Never from the working folder, whatever PATH says.
  testing::EnvGuard relative("PATH", ".:path-bin");
  stand_in(in_cwd, "cwd");
  e = error_of_run();
  // This copy lies in the working folder, not under the test's home, so the test takes it away
  // itself, before the checks.
  fs::remove(in_cwd);
  EXPECT_EQ(e, "客户端找不到 ffmpeg，无法处理原曲");
  // The first step is reported before the search for ffmpeg fails, and nothing comes after it.
  EXPECT_EQ(steps().back(), kAllSteps[0]);
}

TEST(ReferenceWav, FfmpegGetsItsInputAndOutputAsAbsoluteLocalFiles) {
  testing::TempDir tmp;
  // The name begins with a dash, so passed as it is it would look like an option to ffmpeg.
  const fs::path input = tmp.write("-song.mp3", "x");
  // Logs its arguments, copies what it reads through the input after "-i"
  // ("file:" taken off) and writes the WAV to its last one.
  const fs::path ffmpeg = write_script(
      tmp / "bin" / "ffmpeg", "printf '%s\\n' \"$@\" > '" + (tmp / "args.txt").string() +
                                  "'\nprev=\nfor a; do [ \"$prev\" = -i ] && cat \"${a#file:}\" > '" +
                                  (tmp / "input.copy").string() +
                                  "'; prev=$a; last=$a; done\nprintf RIFF > \"${last#file:}\"");
  auto wav = convert_to_reference_wav(ffmpeg, input, "24000", tmp.path(), 10s, 10s);
  ASSERT_TRUE(wav) << wav.error();
  // The function returns the bytes the program wrote. These four are no complete WAV, so judging
  // the content is not part of this step.
  EXPECT_EQ(*wav, "RIFF");
  std::vector<std::string> args;
  std::istringstream lines(testing::read_file(tmp / "args.txt"));
  for (std::string line; std::getline(lines, line);) args.push_back(line);
  // Has to stop the test on failure, because the checks below index up to args[14].
  ASSERT_EQ(args.size(), 15u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 3),
            (std::vector<std::string>{"-progress", "pipe:1", "-nostats"}));
  EXPECT_EQ(args[4], "-i");
  // The input is the descriptor the program opened, read as a local file.
  EXPECT_TRUE(std::regex_match(args[5], std::regex("file:/proc/self/fd/[0-9]+"))) << args[5];
  EXPECT_EQ(testing::read_file(tmp / "input.copy"), "x");
  // The output goes into the folder passed in, and its name ends with the requested rate, so a
  // second conversion at 16000 gets a different ending.
  EXPECT_TRUE(args[14].starts_with("file:" + (tmp / "korval-ace-").string())) << args[14];
  EXPECT_TRUE(args[14].ends_with("-24000.wav")) << args[14];
}

TEST(ReferenceWavTail, CountsCharactersNotBytes) {
  // Asking for more characters than there are returns the whole text.
  EXPECT_EQ(last_characters("abc", 5), "abc");
  EXPECT_EQ(last_characters("一二三四", 2), "三四");
  // The stray byte 0xFF counts as one character and comes back as U+FFFD, so the last three of the
  // four characters are the replacement, y and z, and the result is valid UTF-8.
  EXPECT_EQ(last_characters("x\xff"
                            "yz",
                            3),
            "\xEF\xBF\xBDyz");
}

}  // namespace
}  // namespace korval::ace
