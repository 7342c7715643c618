// download_update and apply_update: streamed downloads with progress, the
// file-name rule, and the signature gate in front of every installer start.
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "platform/process.h"
#include "update_fixture.h"

namespace korval::update {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::UpdateFixture;

// The put helpers change the fake server's state through with_state, so under its lock, and return
// the address that download_update is then given.
class InstallerUpdateTest : public UpdateFixture {
 protected:
  // The pattern repeats every 26 bytes, so big(28) ends in "zab". A lost or misplaced block
  // changes the text unless it is out by a multiple of 26.
  std::string big(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
  }
  std::string put(const std::string& path, const std::string& data,
                  fake::Delivery d = fake::Delivery::Length) {
    return with_state([&](fake::FakeState& s) { return fake::put_update_download(s, path, data, d); });
  }
  std::string put_installer(const std::string& path, const std::string& data, fake::Signature sig) {
    return with_state([&](fake::FakeState& s) { return fake::put_update_installer(s, path, data, sig); });
  }
  // Expected home of each download: the last part of the address path becomes the file name here,
  // as r/setup.exe becomes tmp/setup.exe.
  fs::path temp() const { return home.dir() / "tmp"; }
};

TEST_F(InstallerUpdateTest, DeclaredLengthGivesRisingPercentAndSignatureBeside) {
  // 307,200 bytes, enough that at least two progress events are expected below.
  const std::string data = big(300 * 1024);
  // The signature lies beside the file: ".sig" goes on the path, the query stays a query.
  std::string url = put_installer("r/setup.exe", data, fake::Signature::Valid) + "?token=abc";
  auto r = call("download_update", {{"downloadUrl", url}});
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value(), (temp() / "setup.exe").string());
  EXPECT_EQ(read_file(temp() / "setup.exe"), data);
  EXPECT_EQ(read_file(temp() / "setup.exe.sig"), fake::fake_update_signature(data));

  auto events = progress();
  ASSERT_GE(events.size(), 2u);
  // The comparison with last is strict from 0 on, so an event with no bytes yet, or one that
  // repeats a count, fails the test.
  std::uint64_t last = 0;
  for (const auto& e : events) {
    EXPECT_EQ(e["total"], data.size());
    EXPECT_GT(e["downloaded"].get<std::uint64_t>(), last);
    EXPECT_LE(e["percent"].get<double>(), 100.0);
    last = e["downloaded"];
  }
  EXPECT_EQ(events.back()["downloaded"], data.size());
  EXPECT_EQ(events.back()["percent"], 100.0);
  // Downloads send the name without a version, unlike check_update, whose User-Agent ends in one.
  EXPECT_EQ(server.requests_to("/downloads/r/setup.exe")[0].header("User-Agent"), "KORVAL-Tonvera");
  auto sig_requests = server.requests_to("/downloads/r/setup.exe.sig");
  ASSERT_EQ(sig_requests.size(), 1u);
  EXPECT_EQ(sig_requests[0].query, "token=abc");
}

// Without a declared length there is nothing to divide by, so total and percent stay 0 and only
// the downloaded count tells how far it got.
TEST_F(InstallerUpdateTest, UndeclaredLengthGivesZeroTotalAndPercent) {
  const std::string data = big(100 * 1024);
  auto r = call("download_update", {{"downloadUrl", put("r/plain", data, fake::Delivery::Chunked)}});
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(read_file(temp() / "plain"), data);
  auto events = progress();
  ASSERT_FALSE(events.empty());
  for (const auto& e : events) {
    EXPECT_EQ(e["total"], 0u);
    EXPECT_EQ(e["percent"], 0.0);
  }
  EXPECT_EQ(events.back()["downloaded"], data.size());
  // A file served without a signature still downloads successfully and gets no .sig beside it; the
  // refusal comes later, in apply_update.
  EXPECT_FALSE(fs::exists(temp() / "plain.sig"));
}

TEST_F(InstallerUpdateTest, FailuresOfTheDownload) {
  put("r/cut.exe", big(200 * 1024), fake::Delivery::Cut);
  struct Case {
    std::string url;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {server.url() + "/downloads/r/missing.exe", "服务器返回错误：404 Not Found"},
      {server.url() + "/downloads/r/cut.exe", "下载中断："},
      {"http://127.0.0.1:1/setup.exe", "下载请求失败：error sending request"},
      {"http://example.com/setup.exe", "下载请求失败：只接受 https 下载地址"},
      {"ftp://127.0.0.1/setup.exe", "下载请求失败：只接受 https 下载地址"},
  };
  for (const auto& c : cases) {
    auto r = call("download_update", {{"downloadUrl", c.url}});
    ASSERT_FALSE(r.is_ok()) << c.url;
    // rfind with position 0 can match only at the start, which makes it a prefix test; the rest of
    // the text may vary with the system.
    EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << c.url << ": " << r.error();
  }
  EXPECT_TRUE(server.requests_to("/setup.exe").empty());
}

// The link bears the very name the download will use. Opening it for writing would empty
// victim.txt, so creating the file has to fail instead.
TEST_F(InstallerUpdateTest, PlantedLinkInTemporaryFolderIsNotFollowed) {
  fs::path victim = home.dir() / "victim.txt";
  std::ofstream(victim) << "precious";
  fs::create_symlink(victim, temp() / "setup.exe");
  auto r = call("download_update", {{"downloadUrl", put("r/setup.exe", "installer")}});
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error().rfind("创建临时文件失败：", 0), 0u) << r.error();
  EXPECT_EQ(read_file(victim), "precious");
}

TEST_F(InstallerUpdateTest, UnsignedOrWronglySignedInstallerIsNeverStarted) {
  // A missing installer has no signature either, but the file's absence is what gets reported.
  EXPECT_EQ(call("apply_update", {{"installerPath", (temp() / "nothing.exe").string()}}).error(),
            "安装包文件不存在");

  struct Case {
    fake::Signature signature;
    std::string error;
  };
  // Both rounds reuse one address, so the second put replaces the first. The download succeeds
  // each time; only apply_update judges the signature.
  for (const auto& c : {Case{fake::Signature::None, "安装包缺少签名，已拒绝启动"},
                        Case{fake::Signature::Wrong, "安装包签名无效，已拒绝启动"}}) {
    auto path =
        call("download_update", {{"downloadUrl", put_installer("r/setup.exe", "#!/bin/sh\n", c.signature)}});
    ASSERT_TRUE(path.is_ok()) << path.error();
    auto r = call("apply_update", {{"installerPath", path.value()}});
    ASSERT_FALSE(r.is_ok());
    EXPECT_EQ(r.error(), c.error);
  }
  // A signature from an earlier download does not vouch for a new installer.
  auto first =
      call("download_update", {{"downloadUrl", put_installer("a/setup.exe", "one", fake::Signature::Valid)}});
  // Both addresses end in setup.exe, so the second download takes the path of the first, where a
  // valid .sig was lying.
  auto second =
      call("download_update", {{"downloadUrl", put_installer("b/setup.exe", "two", fake::Signature::None)}});
  ASSERT_EQ(first.value(), second.value());
  // The error says missing, not invalid: the .sig of "one" must be gone, not merely fail to match
  // "two".
  EXPECT_EQ(call("apply_update", {{"installerPath", second.value()}}).error(), "安装包缺少签名，已拒绝启动");
  // Without a configured key nothing verifies.
  set_hooks({.public_key_hex = "00"});
  // The key set here is "00" and not empty because set_hooks replaces an empty key with the fake
  // server's own.
  EXPECT_FALSE(call("apply_update", {{"installerPath", second.value()}}).is_ok());

  // These cover every attempt above, since the later set_hooks call still records into the same
  // launches object.
  EXPECT_TRUE(launches->all().empty());
  EXPECT_TRUE(exits.empty());
}

TEST_F(InstallerUpdateTest, SignedInstallerStartsWithItsParametersAndProgramExits) {
  fs::path marker = home.dir() / "installer-args";
  // The script writes its arguments, joined by spaces, to the marker, which shows both that it ran
  // and what it was given.
  const std::string script = "#!/bin/sh\necho \"$@\" > '" + marker.string() + "'\n";
  auto path =
      call("download_update", {{"downloadUrl", put_installer("r/setup.sh", script, fake::Signature::Valid)}});
  ASSERT_TRUE(path.is_ok()) << path.error();

  // The real launcher this time: the script must actually run.
  set_hooks({.launch = [](const std::vector<std::string>& argv) { return platform::spawn_detached(argv); }});
  auto r = call("apply_update", {{"installerPath", path.value()}});
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_TRUE(r.value().is_null());
  // The fixture's request_exit only notes the code, so the test process lives on; exactly one exit
  // with 0 is expected.
  EXPECT_EQ(exits, std::vector<int>{0});
  // Waits at most 500 times 10 ms, about 5 seconds. The shell creates the marker before echo fills
  // it, so existence alone is not enough.
  for (int i = 0; i < 500 && (!fs::exists(marker) || read_file(marker).empty()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(read_file(marker), "/P /R /UPDATE\n");
}

// With the recording launcher nothing runs, so the file named in argv[0] can be examined at
// leisure after apply_update returns.
TEST_F(InstallerUpdateTest, StartedCopyIsTheVerifiedBytesInAPrivateFolder) {
  auto path = call("download_update",
                   {{"downloadUrl", put_installer("r/setup.exe", "payload", fake::Signature::Valid)}});
  ASSERT_TRUE(call("apply_update", {{"installerPath", path.value()}}).is_ok());
  auto argv = launches->all();
  ASSERT_EQ(argv.size(), 1u);
  ASSERT_EQ(argv[0].size(), 4u);
  EXPECT_EQ(std::vector<std::string>(argv[0].begin() + 1, argv[0].end()),
            (std::vector<std::string>{"/P", "/R", "/UPDATE"}));
  fs::path copy = argv[0][0];
  EXPECT_EQ(copy.filename(), "setup.exe");
  EXPECT_EQ(read_file(copy), "payload");
  struct stat st {};
  ASSERT_EQ(::stat(copy.parent_path().c_str(), &st), 0);
  // The mask drops the file type bits. Mode 0700 keeps other ordinary users from swapping the copy
  // between its check and its start.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A non-empty answer makes the recorder return an error, as a launcher that cannot start the
  // file would.
  launches->answer = "No such file or directory (os error 2)";
  auto r = call("apply_update", {{"installerPath", path.value()}});
  EXPECT_EQ(r.error(), "启动安装程序失败（No such file or directory (os error 2)）");
  // Still the single 0 from the first, successful start: a failed launch must not end the program.
  EXPECT_EQ(exits, std::vector<int>{0});
}

}  // namespace
}  // namespace korval::update
