// The loopback server that serves local files to the page's media elements,
// asked by the real curl.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "platform/process.h"
#include "shell/local_file_server.h"

namespace korval::shell {
namespace {

namespace fs = std::filesystem;

// The server on a main loop of its own thread, as the shell runs it on GTK's.
class ServerThread {
 public:
  explicit ServerThread(LocalFileServer::PostHandler on_post = {}) {
    std::promise<std::string> started;
    auto url = started.get_future();
    thread_ = std::thread([this, &started, on_post = std::move(on_post)]() mutable {
      GMainContext* ctx = g_main_context_new();
      g_main_context_push_thread_default(ctx);
      loop_ = g_main_loop_new(ctx, FALSE);
      auto server = LocalFileServer::start(std::move(on_post));
      started.set_value(server ? (*server)->base_url() : "");
      if (server) g_main_loop_run(loop_);
      if (server) server->reset();  // the server ends on its own thread
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(ctx);
      g_main_context_unref(ctx);
    });
    base_ = url.get();
  }
  ~ServerThread() {
    if (!base_.empty()) g_main_loop_quit(loop_);
    thread_.join();
  }
  const std::string& base() const { return base_; }

 private:
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::string base_;
};

struct Answer {
  int status = 0;
  std::string headers;  // lower-cased
  std::string body;
};

Answer ask(const std::string& url, std::vector<std::string> extra = {}) {
  std::vector<std::string> argv{"curl", "-s", "-D", "/dev/stderr", "-o", "-"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(url);
  platform::RunOptions opts;
  opts.time_limit = std::chrono::seconds(30);
  auto r = platform::run_process(argv, opts);
  EXPECT_TRUE(r) << url;
  Answer a;
  if (!r) return a;
  a.body = r->out;
  for (char c : r->err) a.headers += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (a.headers.size() > 12) a.status = std::stoi(a.headers.substr(9, 3));
  return a;
}

std::string encoded(const std::string& path) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

class LocalFileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korval-lfs-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // Several pieces long, with a name that needs escapes (a literal "%41" too).
    path_ = (dir_ / "a b%41 歌.wav").string();
    content_.resize(3 * kLocalFileChunk + 1234);
    for (std::size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>((i * 131) >> 3);
    std::ofstream(path_, std::ios::binary)
        .write(content_.data(), static_cast<std::streamsize>(content_.size()));
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string url() const { return server_.base() + encoded(path_); }

  ServerThread server_;
  fs::path dir_;
  std::string path_;
  std::string content_;
};

TEST_F(LocalFileServerTest, ListensOnLoopbackWithATokenOfItsOwn) {
  ASSERT_TRUE(server_.base().starts_with("http://127.0.0.1:")) << server_.base();
  const auto token = server_.base().substr(server_.base().rfind('/') + 1);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_NE(LocalFileServer::start().value()->base_url(), server_.base());
}

TEST_F(LocalFileServerTest, SendsAWholeFileWithItsTypeAndNothingToCache) {
  const Answer a = ask(url());
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(a.body == content_) << a.body.size() << " bytes of " << content_.size();
  for (const char* h : {"content-type: audio/wav", "accept-ranges: bytes", "cache-control: no-store",
                        "access-control-allow-origin: korval://localhost"}) {
    EXPECT_NE(a.headers.find(h), std::string::npos) << h << "\n" << a.headers;
  }
  EXPECT_NE(a.headers.find("content-length: " + std::to_string(content_.size())), std::string::npos);
}

TEST_F(LocalFileServerTest, AnswersRangesAsAPlayerAsksThem) {
  const auto n = content_.size();
  struct Case {
    std::string range;
    std::size_t first, last;
  };
  for (const Case& c : {Case{"bytes=10-19", 10, 19}, Case{"bytes=1000-", 1000, n - 1},
                        Case{"bytes=-100", n - 100, n - 1}, Case{"bytes=5-99999999", 5, n - 1}}) {
    const Answer a = ask(url(), {"-H", "Range: " + c.range});
    EXPECT_EQ(a.status, 206) << c.range;
    EXPECT_TRUE(a.body == content_.substr(c.first, c.last - c.first + 1)) << c.range << ": " << a.body.size();
    EXPECT_NE(a.headers.find(fmt::format("content-range: bytes {}-{}/{}", c.first, c.last, n)),
              std::string::npos)
        << c.range << "\n"
        << a.headers;
  }
  const Answer past = ask(url(), {"-H", fmt::format("Range: bytes={}-", n)});
  EXPECT_EQ(past.status, 416);
  EXPECT_NE(past.headers.find(fmt::format("content-range: bytes */{}", n)), std::string::npos);
}

TEST_F(LocalFileServerTest, AnswersHeadWithTheLengthAndNoBody) {
  const Answer a = ask(url(), {"-I"});
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.headers.find("content-length: " + std::to_string(content_.size())), std::string::npos);
}

TEST_F(LocalFileServerTest, RefusesAnythingButItsOwnAddresses) {
  const std::string token = server_.base().substr(server_.base().rfind('/') + 1);
  const std::string origin = server_.base().substr(0, server_.base().rfind('/'));
  std::string wrong = token;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  struct Case {
    std::string what, url;
    std::vector<std::string> extra;
    int status;
    std::string reason;
  };
  for (const Case& c :
       {Case{"no token", origin + encoded(path_), {}, 404, "unknown address"},
        Case{"another token", origin + "/" + wrong + encoded(path_), {}, 404, "unknown address"},
        Case{"a token's start",
             origin + "/" + token.substr(0, 10) + encoded(path_),
             {},
             404,
             "unknown address"},
        Case{"a cut-off path", url() + "%00.mp3", {}, 404, ""},
        Case{"a folder", server_.base() + encoded(dir_.string()), {}, 404, "no such file"},
        Case{"a missing file", url() + ".nope", {}, 404, "no such file"},
        Case{"a POST", url(), {"-X", "POST", "-d", "x"}, 405, ""}}) {
    const Answer a = ask(c.url, c.extra);
    // An escaped NUL is refused by libsoup itself, as a bad request.
    EXPECT_TRUE(a.status == c.status || (c.what == "a cut-off path" && a.status == 400))
        << c.what << ": " << a.status;
    EXPECT_EQ(a.body.find(content_.substr(0, 64)), std::string::npos) << c.what;
    if (!c.reason.empty()) {
      EXPECT_EQ(a.body, c.reason) << c.what;
    }
  }
}

// What a POST's handler was given, and how it answers: at once, or a turn
// of the server's loop later, refusing paths that end in ".no".
struct PostLog {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> calls;  // path, body
};

LocalFileServer::PostHandler logging_handler(PostLog& log) {
  return [&log](const std::string& path, Bytes body, LocalFileServer::PostDone done) {
    {
      std::lock_guard lock(log.mu);
      log.calls.emplace_back(path, std::string(body.begin(), body.end()));
    }
    std::optional<std::string> error;
    if (path.ends_with(".no")) error = "不是这次导出的录制文件";
    if (!path.ends_with(".later")) {
      done(error);
      return;
    }
    // On the server's own loop, as the shell answers on GTK's.
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle,
        +[](gpointer d) -> gboolean {
          (*static_cast<LocalFileServer::PostDone*>(d))(std::nullopt);
          return G_SOURCE_REMOVE;
        },
        new LocalFileServer::PostDone(std::move(done)),
        +[](gpointer d) { delete static_cast<LocalFileServer::PostDone*>(d); });
    g_source_attach(idle, g_main_context_get_thread_default());
    g_source_unref(idle);
  };
}

TEST(LocalFileServerPost, HandsTheBodyToItsHandlerAndAnswersWhatItSays) {
  PostLog log;
  ServerThread server(logging_handler(log));
  const fs::path body_file = fs::temp_directory_path() / ("korval-lfs-post-" + std::to_string(::getpid()));
  // Bytes of every value, NULs among them, several pieces long.
  std::string body(3 * kLocalFileChunk + 17, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  std::ofstream(body_file, std::ios::binary).write(body.data(), static_cast<std::streamsize>(body.size()));
  const std::vector<std::string> post = {
      "-X", "POST", "-H", "Origin: korval://localhost", "--data-binary", "@" + body_file.string()};
  const std::vector<std::string> foreign = {
      "-X", "POST", "-H", "Origin: https://example.com", "--data-binary", "@" + body_file.string()};
  const std::vector<std::string> no_origin = {"-X", "POST", "--data-binary", "@" + body_file.string()};
  const std::string token = server.base().substr(server.base().rfind('/') + 1);
  std::string wrong = token;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  const std::string origin = server.base().substr(0, server.base().rfind('/'));
  struct Case {
    std::string what, url;
    std::vector<std::string> request;
    int status;
    std::string answer;
    std::string path;  // as the handler got it; empty: not called
  };
  for (const Case& c : {
           Case{"taken", server.base() + encoded("/tmp/录制 1.webm"), post, 204, "", "/tmp/录制 1.webm"},
           Case{"taken a turn later", server.base() + "/tmp/r.later", post, 204, "", "/tmp/r.later"},
           Case{"refused by the handler", server.base() + "/tmp/r.no", post, 400, "不是这次导出的录制文件",
                "/tmp/r.no"},
           Case{"another token", origin + "/" + wrong + "/tmp/r.webm", post, 404, "unknown address", ""},
           Case{"no token", origin + "/tmp/r.webm", post, 404, "unknown address", ""},
           Case{"another page", server.base() + "/tmp/r.webm", foreign, 403, "not the program's page", ""},
           Case{"no page", server.base() + "/tmp/r.webm", no_origin, 403, "not the program's page", ""},
       }) {
    std::size_t before = 0;
    {
      std::lock_guard lock(log.mu);
      before = log.calls.size();
    }
    const Answer a = ask(c.url, c.request);
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(a.body, c.answer) << c.what;
    std::lock_guard lock(log.mu);
    if (c.path.empty()) {
      EXPECT_EQ(log.calls.size(), before) << c.what;
      continue;
    }
    ASSERT_EQ(log.calls.size(), before + 1) << c.what;
    EXPECT_EQ(log.calls.back().first, c.path) << c.what;
    EXPECT_TRUE(log.calls.back().second == body) << c.what << ": the body came changed";
  }
  fs::remove(body_file);
}

}  // namespace
}  // namespace korval::shell
