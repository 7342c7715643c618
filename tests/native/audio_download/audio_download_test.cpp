// download_audio_to_path and download_audio_file against the fake download
// host: the real curl first, stand-in curls that fail or fetch bad bytes,
// the program's own client after them, and what becomes of the target.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>

#include "audio_download/audio_download_commands.h"
#include "audio_download/save_name.h"
#include "fake_server/fake_studio.h"
#include "support/recording_events.h"
#include "support/scripted_dialogs.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir.h"

namespace korval {
namespace {

namespace fs = std::filesystem;
using testing::CommandHarness;
using testing::read_file;
using testing::TempDir;

// A unix socket bound at `path` (the node stays after the descriptor closes).
fs::path bound_socket(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = path.string();
  if (name.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
  std::copy(name.begin(), name.end(), address.sun_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  if (!bound) throw std::runtime_error("binding a unix socket failed");
  return path;
}

class AudioDownloadTest : public ::testing::Test {
 protected:
  fake::FakeStudio server;
  TempDir dir;
  audio_download::AudioDownloadSettings settings;
  std::shared_ptr<testing::ScriptedDialogs> dialogs = std::make_shared<testing::ScriptedDialogs>();

  void SetUp() override {
    server.start();
    settings.temp_dir = dir / "tmp";
    settings.referer = "https://site.example/";
    // Long enough that a loaded machine (or a sanitized build) brings the
    // local server's head inside it; the stall tests pause far longer.
    settings.stall = std::chrono::milliseconds(3000);
    settings.retry_pause = std::chrono::milliseconds(50);
  }

  std::string url(const std::string& path) const { return server.url() + path; }

  // A program standing in for curl: a shell script run by its path.
  std::string stand_in_curl(const std::string& name, const std::string& script) {
    const fs::path p = dir.write(name, "#!/bin/sh\n" + script);
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }

  CommandResult call(const std::string& name, const Json& args) {
    CommandBindings b;
    audio_download::bind_audio_download_commands(b, settings);
    CommandContext ctx;
    ctx.dialogs = dialogs;
    CommandHarness h(std::move(b), ctx);
    return *h.call(name, args);
  }
  CommandResult save(const std::string& path, const fs::path& target) {
    return call("download_audio_to_path", Json{{"audioUrl", url(path)}, {"filePath", target.string()}});
  }
  std::size_t fetches(const std::string& path) const { return server.requests_to(path).size(); }
  bool working_folder_empty() const { return fs::is_empty(settings.temp_dir / "korval-audio-dl"); }
};

TEST_F(AudioDownloadTest, CurlSavesGoodDownloads) {
  for (const std::string path :
       {"/suno-dl/test/ok.mp3", "/suno-dl/test/redirect.mp3", "/suno-dl/test/nolength.mp3"}) {
    const fs::path target = dir / "out" / "song.mp3";
    auto r = save(path, target);
    ASSERT_TRUE(r.is_ok()) << path << ": " << r.error();
    EXPECT_EQ(r.value(), target.string());
    const std::string bytes = read_file(target);
    EXPECT_TRUE(bytes.starts_with("ID3")) << path;
    EXPECT_GE(bytes.size(), 65536u) << path;
    EXPECT_TRUE(working_folder_empty()) << path;
  }
  // One fetch each: curl took them, the fallback never ran.
  EXPECT_EQ(fetches("/suno-dl/test/ok.mp3"), 2u);  // direct and after the redirect
  EXPECT_EQ(fetches("/suno-dl/test/nolength.mp3"), 1u);
  auto log = server.requests_to("/suno-dl/test/nolength.mp3");
  EXPECT_EQ(log[0].header("Referer"), "https://site.example/");
  EXPECT_NE(log[0].header("User-Agent").value_or("").find("Chrome/122"), std::string::npos);
  // The working folder is the user's own.
  struct stat st {};
  ASSERT_EQ(::stat((settings.temp_dir / "korval-audio-dl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(AudioDownloadTest, BadDownloadsFailBothWaysAndKeepTheOldFile) {
  struct Case {
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/suno-dl/test/small.mp3", "下载文件过小（20000 字节），链接可能已失效或未就绪（已自动重试）"},
      {"/suno-dl/test/html.mp3", "服务器返回了错误页面，不是音频文件（链接可能过期）（已自动重试）"},
      {"/suno-dl/test/status/403", "音频服务器返回错误：403 Forbidden（已自动重试）"},
      {"/suno-dl/test/status/404", "音频服务器返回错误：404 Not Found（已自动重试）"},
  };
  const fs::path target = dir.write("keep/old.mp3", "the user's old song");
  for (const auto& c : cases) {
    auto r = save(c.path, target);
    EXPECT_EQ(r.error(), c.error) << c.path;
    // curl once (its own retries apply only to transient errors), then two attempts.
    EXPECT_EQ(fetches(c.path), 3u) << c.path;
    EXPECT_EQ(read_file(target), "the user's old song") << c.path;
    EXPECT_TRUE(working_folder_empty()) << c.path;
  }
}

// Nothing but the target changes: a "song.mp3.part" of the user's beside it
// stays as it was, saved or not.
TEST_F(AudioDownloadTest, FilesBesideTheTargetAreNeverTouched) {
  const fs::path target = dir / "mine" / "song.mp3";
  dir.write("mine/song.mp3.part", "the user's own partial file");
  for (const std::string path : {"/suno-dl/test/ok.mp3", "/suno-dl/test/html.mp3"}) {
    (void)save(path, target);
    EXPECT_EQ(read_file(dir / "mine" / "song.mp3.part"), "the user's own partial file") << path;
    EXPECT_TRUE(working_folder_empty()) << path;
  }
  EXPECT_TRUE(read_file(target).starts_with("ID3"));
}

// Error pages that open with a byte-order mark and blanks are still pages,
// to curl and to the program's own client alike; the bytes of real audio
// after such a mark are not.
TEST_F(AudioDownloadTest, PagesAfterAByteOrderMarkAndBlanksAreRefused) {
  struct Case {
    std::string what, head;
  };
  const std::vector<Case> cases = {
      {"UTF-8 mark, blanks", "\xEF\xBB\xBF \r\n\t <!DOCTYPE html><html>expired</html>"},
      {"blanks only", "\n\n   {\"code\":403,\"message\":\"expired\"}"},
      {"UTF-16 mark", std::string("\xFF\xFE\n\0<\0h\0t\0m\0l\0>\0", 16)},
  };
  const fs::path target = dir / "page.mp3";
  for (const auto& c : cases) {
    std::string page = c.head;
    page.resize(40 * 1024, ' ');
    server.add_fault({.path = "/suno-dl/test/ok.mp3", .body = page, .content_type = "text/html", .times = 3});
    EXPECT_EQ(save("/suno-dl/test/ok.mp3", target).error(),
              "服务器返回了错误页面，不是音频文件（链接可能过期）（已自动重试）")
        << c.what;
    EXPECT_FALSE(fs::exists(target)) << c.what;
    server.faults().clear();
  }
  using audio_download::detail::looks_like_text_page;
  EXPECT_FALSE(looks_like_text_page("ID3\x04"));
  EXPECT_FALSE(looks_like_text_page(std::string("\xFF\xFE\x90\x00", 4)));  // an MPEG frame head
  EXPECT_FALSE(looks_like_text_page("\xEF\xBB\xBF   "));
}

// A reply past the largest size is stopped, whether it declares its length
// (curl refuses it at once) or not (curl's writes past the limit fail, the
// program's client counts): nothing of it is saved.
TEST_F(AudioDownloadTest, RepliesPastTheLargestSizeAreRefused) {
  settings.max_size = 50000;
  const fs::path target = dir / "big.mp3";
  for (const std::string path : {"/suno-dl/test/ok.mp3", "/suno-dl/test/nolength.mp3"}) {
    EXPECT_EQ(save(path, target).error(), "下载文件过大（超过 50000 字节），不是正常的音频文件（已自动重试）")
        << path;
    EXPECT_FALSE(fs::exists(target)) << path;
    EXPECT_TRUE(working_folder_empty()) << path;
  }
}

// A host that goes silent before its reply head or after it: curl and the
// program's client each give up after their stall time, so the command
// answers in a bounded time with the stall named.
TEST_F(AudioDownloadTest, SilentHostsFailAfterTheStallTime) {
  settings.curl_stall = std::chrono::seconds(1);
  const fs::path target = dir / "silent.mp3";
  for (const auto phase : {fake::StallPhase::BeforeHead, fake::StallPhase::DuringBody}) {
    server.add_fault({.path = "/suno-dl/test/ok.mp3",
                      .action = fake::FaultAction::Stall,
                      .stall = std::chrono::seconds(60),
                      .phase = phase,
                      .times = 10});
    server.clear_requests();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(save("/suno-dl/test/ok.mp3", target).error(), "下载卡住：3 秒未收到数据（已自动重试）");
    // curl twice at most (its retries stop after twice its stall time), then two attempts.
    EXPECT_GE(fetches("/suno-dl/test/ok.mp3"), 3u);
    // Well short of the host's 60 s silence: no attempt waited it out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(45));
    EXPECT_FALSE(fs::exists(target));
    server.faults().clear();
  }
}

TEST_F(AudioDownloadTest, CutReplyFailsAndLeavesNoTarget) {
  const fs::path target = dir / "cut.mp3";
  auto r = save("/suno-dl/test/short.mp3", target);
  EXPECT_TRUE(r.error().ends_with("（已自动重试）")) << r.error();
  EXPECT_TRUE(r.error().starts_with("读取音频失败：") || r.error().starts_with("下载不完整：")) << r.error();
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(AudioDownloadTest, FallbackAfterAFailingOrLyingCurl) {
  // curl missing altogether, failing, or answering success over an error page.
  const std::vector<std::string> curls = {
      (dir / "no-such-curl").string(),
      stand_in_curl("fail-curl", "exit 22\n"),
      stand_in_curl("lying-curl",
                    "while [ $# -gt 0 ]; do if [ \"$1\" = -o ]; then out=$2; fi; shift; done\n"
                    "printf '{\"code\":403}' > \"$out\"; head -c 50000 /dev/zero >> \"$out\"\n"),
  };
  for (const auto& curl : curls) {
    settings.curl = curl;
    server.clear_requests();
    const fs::path target = dir / "saved.mp3";
    auto r = save("/suno-dl/test/ok.mp3", target);
    ASSERT_TRUE(r.is_ok()) << curl << ": " << r.error();
    EXPECT_TRUE(read_file(target).starts_with("ID3")) << curl;
    EXPECT_EQ(fetches("/suno-dl/test/ok.mp3"), 1u) << curl;  // the fallback's first attempt
    EXPECT_TRUE(working_folder_empty()) << curl;
  }
}

TEST_F(AudioDownloadTest, StallFailsEachAttemptAfterTheSetWait) {
  settings.curl = stand_in_curl("fail-curl", "exit 7\n");
  const fs::path target = dir / "stalled.mp3";
  const auto started = std::chrono::steady_clock::now();
  auto r = save("/suno-dl/test/stall.mp3?ms=10000", target);
  EXPECT_EQ(r.error(), "下载卡住：3 秒未收到数据（已自动重试）");
  EXPECT_EQ(fetches("/suno-dl/test/stall.mp3"), 2u);
  // Two waits of 3 s; waiting out each 10 s pause would take over 20 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_FALSE(fs::exists(target));

  // A pause shorter than the wait is waited out.
  ASSERT_TRUE(save("/suno-dl/test/stall.mp3?ms=300", target).is_ok());
  EXPECT_EQ(read_file(target).size(), 65536u);
}

TEST_F(AudioDownloadTest, TargetOnAnotherFileSystemIsReplacedByRename) {
  struct stat tmp_st {
  }, shm_st{};
  fs::create_directories(settings.temp_dir);
  if (::stat("/dev/shm", &shm_st) != 0 || ::stat(settings.temp_dir.c_str(), &tmp_st) != 0 ||
      tmp_st.st_dev == shm_st.st_dev)
    GTEST_SKIP() << "no tmpfs apart from the test folder";
  TempDir guard;  // names a unique folder; the copy goes under /dev/shm
  const fs::path folder = fs::path("/dev/shm") / guard.path().filename();
  fs::create_directories(folder);
  const fs::path target = folder / "song.mp3";
  { std::ofstream(target) << "old"; }
  auto r = save("/suno-dl/test/ok.mp3", target);
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_TRUE(read_file(target).starts_with("ID3"));
  EXPECT_TRUE(working_folder_empty());
  // Nothing but the song is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  fs::remove_all(folder);
}

// The target's disk has room for the old file but not the new one: the copy
// beside it fails, and the user keeps the old file whole. A failure at the
// target is final: the song is not fetched again for it.
TEST_F(AudioDownloadTest, FullDiskKeepsTheExistingTarget) {
  testing::SmallTmpfs disk(16 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  const fs::path target = disk / "song.mp3";
  const std::string old(6000, 'o');
  { std::ofstream(target, std::ios::binary) << old; }
  for (const std::string& curl : {std::string("curl"), stand_in_curl("fail-curl", "exit 7\n")}) {
    settings.curl = curl;
    server.clear_requests();
    auto r = save("/suno-dl/test/ok.mp3", target);
    ASSERT_FALSE(r.is_ok()) << curl;
    EXPECT_EQ(r.error(), "保存到目标路径失败：No space left on device (os error 28)") << curl;
    EXPECT_EQ(fetches("/suno-dl/test/ok.mp3"), 1u) << curl;
    EXPECT_EQ(read_file(target), old) << curl;
    EXPECT_EQ(std::distance(fs::directory_iterator(disk.path()), fs::directory_iterator()), 1) << curl;
    EXPECT_TRUE(working_folder_empty()) << curl;
  }
}

// The saved song is the user's file like any other: a new one gets the mode
// the umask gives, a replaced one keeps its mode and group, by either way of
// fetching it (curl, and the program's own client after a failing curl).
TEST_F(AudioDownloadTest, TheSavedSongGetsTheModeOfAFileTheUserMade) {
  const std::string failing_curl = stand_in_curl("fail-curl", "exit 7\n");
  for (mode_t mask : {022, 077}) {
    for (const std::string& curl : {std::string("curl"), failing_curl}) {
      SCOPED_TRACE(fmt::format("umask {:03o}, {}", mask, curl));
      const mode_t old_mask = ::umask(mask);
      settings.curl = curl;
      const fs::path fresh = dir / fmt::format("new-{:o}", mask) / fs::path(curl).filename() / "song.mp3";
      const fs::path old =
          dir.write(fmt::format("old-{:o}/{}/song.mp3", mask, fs::path(curl).filename().string()),
                    "the user's old song");
      ::chmod(old.c_str(), 0644);
      const gid_t group = ::geteuid() == 0 ? 4321 : ::getegid();
      ASSERT_EQ(::chown(old.c_str(), static_cast<uid_t>(-1), group), 0);
      auto saved_new = save("/suno-dl/test/ok.mp3", fresh);
      auto saved_old = save("/suno-dl/test/ok.mp3", old);
      ::umask(old_mask);
      ASSERT_TRUE(saved_new.is_ok()) << saved_new.error();
      ASSERT_TRUE(saved_old.is_ok()) << saved_old.error();
      struct stat st {};
      ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
      ASSERT_EQ(::stat(old.c_str(), &st), 0);
      EXPECT_TRUE(read_file(old).starts_with("ID3"));
      EXPECT_EQ(st.st_mode & 07777, 0644u);
      EXPECT_EQ(st.st_gid, group);
    }
  }
}

// A save onto a pipe, a device or a socket once answered "ok" and put a
// plain file in the node's place (run as root, a save to /dev/null replaced
// the system's /dev/null). Such a target is refused before anything is
// fetched, by both commands and through a link as well, and the node is left
// as it was; the nodes are the test's own, never the system's.
TEST_F(AudioDownloadTest, PipesDevicesAndSocketsAreRefusedAndLeftAlone) {
  const std::string refused = "保存到目标路径失败：目标不是普通文件（管道、设备或其他特殊文件），无法写入";
  std::vector<fs::path> nodes = {dir.fifo("pipe.mp3"), bound_socket(dir / "socket.mp3")};
  // A character device (the numbers of /dev/null) needs the right to make one.
  const fs::path device = dir / "null.mp3";
  if (::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) nodes.push_back(device);
  fs::create_symlink(nodes.front(), dir / "link-to-pipe.mp3");
  nodes.push_back(dir / "link-to-pipe.mp3");
  for (const fs::path& node : nodes) {
    const auto kind = fs::status(node).type();
    EXPECT_EQ(save("/suno-dl/test/ok.mp3", node).error(), refused) << node;
    dialogs->answer = {node.string()};
    EXPECT_EQ(
        call("download_audio_file", Json{{"audioUrl", url("/suno-dl/test/ok.mp3")}, {"suggestedName", "x"}})
            .error(),
        refused)
        << node;
    EXPECT_EQ(fs::status(node).type(), kind) << node;
  }
  EXPECT_TRUE(fs::is_symlink(dir / "link-to-pipe.mp3"));
  EXPECT_EQ(fetches("/suno-dl/test/ok.mp3"), 0u);
  EXPECT_FALSE(fs::exists(settings.temp_dir / "korval-audio-dl"));
}

// A pipe, socket or device made at the target while the song is fetched is
// found when the song would be moved there, by curl's road and the
// fallback's alike. The refusal is final: the song is fetched once, neither
// fetched again by the fallback nor retried, and the user reads the
// refusal's own text.
TEST_F(AudioDownloadTest, ANodeMadeAtTheTargetDuringTheFetchEndsTheSave) {
  const std::string refused = "保存到目标路径失败：目标不是普通文件（管道、设备或其他特殊文件），无法写入";
  struct Node {
    const char* kind;
    std::string make;  // shell words that make the node at $1
    fs::file_type type;
  };
  std::vector<Node> nodes = {
      {"pipe", "mkfifo \"$1\"", fs::file_type::fifo},
      {"socket", "python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' \"$1\"",
       fs::file_type::socket},
  };
  // A character device (the numbers of /dev/null) needs the right to make one.
  if (const fs::path probe = dir / "probe-device";
      ::mknod(probe.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
    fs::remove(probe);
    nodes.push_back({"device", "mknod \"$1\" c 1 3", fs::file_type::character});
  }
  struct Road {
    const char* name;
    // The stand-in curl's script, after `make_node` is defined: it makes
    // the node at the target and then either fetches with the real curl or
    // fails, which leaves the fetch to the program's own client.
    std::string script;
  };
  const std::vector<Road> roads = {
      {"curl fetches", "curl \"$@\" || exit $?\nmake_node \"$TARGET\"\n"},
      {"curl fails, the client fetches", "make_node \"$TARGET\"\nexit 7\n"},
  };
  for (const auto& node : nodes) {
    for (const auto& road : roads) {
      SCOPED_TRACE(fmt::format("{}, {}", node.kind, road.name));
      const fs::path target = dir / fmt::format("late-{}-{}.mp3", node.kind, &road - roads.data());
      settings.curl = stand_in_curl(
          fmt::format("curl-{}-{}", node.kind, &road - roads.data()),
          "make_node() { " + node.make + "; }\nTARGET='" + target.string() + "'\n" + road.script);
      server.clear_requests();
      EXPECT_EQ(save("/suno-dl/test/ok.mp3", target).error(), refused);
      EXPECT_EQ(fs::symlink_status(target).type(), node.type);
      EXPECT_EQ(fetches("/suno-dl/test/ok.mp3"), 1u);
      EXPECT_TRUE(working_folder_empty());
    }
  }
}

// A relative target would land in whatever folder the program runs in.
TEST_F(AudioDownloadTest, RelativeTargetsAreRefused) {
  for (const std::string target : {"song.mp3", "out/song.mp3", "./song.mp3", "../song.mp3"}) {
    auto r =
        call("download_audio_to_path", Json{{"audioUrl", url("/suno-dl/test/ok.mp3")}, {"filePath", target}});
    EXPECT_EQ(r.error(), "保存路径必须是完整的绝对路径：" + target) << target;
    EXPECT_FALSE(fs::exists(target)) << target;
  }
  EXPECT_EQ(fetches("/suno-dl/test/ok.mp3"), 0u);
}

TEST_F(AudioDownloadTest, OnlyWebAddressesAreFetched) {
  const fs::path target = dir / "x.mp3";
  for (const std::string address :
       {"file:///etc/hostname", "ftp://127.0.0.1/x.mp3", "-K/etc/passwd", "gopher://x"}) {
    auto r = call("download_audio_to_path", Json{{"audioUrl", address}, {"filePath", target.string()}});
    EXPECT_EQ(r.error(), "音频地址无效：只支持 http 或 https 地址") << address;
  }
  // A web address that redirects to a local file is followed by neither way.
  auto r = save("/suno-dl/test/to-file", target);
  EXPECT_FALSE(r.is_ok());
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(call("download_audio_to_path", Json{{"audioUrl", "  "}, {"filePath", "x"}}).error(),
            "音频地址为空");
  EXPECT_EQ(call("download_audio_to_path", Json{{"audioUrl", url("/x")}, {"filePath", " "}}).error(),
            "未选择保存路径");
}

TEST_F(AudioDownloadTest, CurlArgumentsNeverReadTheAddressAsAnOption) {
  const auto argv = audio_download::detail::curl_arguments("-o/etc/x", "/w/dl.bin", settings);
  ASSERT_GE(argv.size(), 2u);
  EXPECT_EQ(argv[argv.size() - 2], "--url");
  EXPECT_EQ(argv.back(), "-o/etc/x");
  auto has_pair = [&](const std::string& a, const std::string& b) {
    for (std::size_t i = 0; i + 1 < argv.size(); ++i)
      if (argv[i] == a && argv[i + 1] == b) return true;
    return false;
  };
  EXPECT_TRUE(has_pair("--proto", "=http,https"));
  EXPECT_TRUE(has_pair("--proto-redir", "=http,https"));
  EXPECT_TRUE(has_pair("-o", "/w/dl.bin"));
  EXPECT_TRUE(has_pair("-H", "Referer: https://site.example/"));
  EXPECT_TRUE(has_pair("--max-time", "180"));
  EXPECT_TRUE(has_pair("--speed-limit", "1"));
  EXPECT_TRUE(has_pair("--speed-time", "30"));
  EXPECT_TRUE(has_pair("--max-filesize", "2147483648"));
}

TEST_F(AudioDownloadTest, SaveDialogCommand) {
  const fs::path chosen = dir / "picked" / "mine.mp3";
  dialogs->answer = {chosen.string()};
  auto r = call("download_audio_file",
                Json{{"audioUrl", url("/suno-dl/test/ok.mp3")}, {"suggestedName", "a/b:c"}});
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value(), chosen.string());
  ASSERT_EQ(dialogs->seen.size(), 1u);
  EXPECT_EQ(dialogs->seen[0].title, "选择保存位置");
  EXPECT_EQ(dialogs->seen[0].filter_name, "媒体文件");
  EXPECT_EQ(dialogs->seen[0].default_file_name, "a_b_c.mp3");

  dialogs->answer = {};
  EXPECT_EQ(call("download_audio_file", Json{{"audioUrl", url("/x")}, {"suggestedName", ""}}).error(),
            "已取消保存");
}

TEST(AudioSaveName, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b:c", "a_b_c.mp3"},   {"Song.WAV", "Song.WAV"}, {"  ", "生成音乐.mp3"},
      {"x.flac", "x.flac.mp3"}, {"v.mp4", "v.mp4"},       {"q?*|<>\"\\", "q_______.mp3"},
      {"", "生成音乐.mp3"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(audio_download::audio_save_name(in), out) << in;
}

}  // namespace
}  // namespace korval
