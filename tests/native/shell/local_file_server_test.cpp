// The loopback server that serves local files to the page's media elements,
// asked by the real curl.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <numeric>
#include <random>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "shell/local_file_server.h"

namespace korval::shell {
namespace {

namespace fs = std::filesystem;

// The server as the shell starts it: it serves from a thread of its own,
// while the thread that started it runs no loop at all.
class Server {
 public:
  explicit Server(LocalFileServerOptions options = {})
      : server_(LocalFileServer::start(std::move(options)).value()) {}
  const std::string& base() const { return server_->base_url(); }
  int port() const { return std::stoi(base().substr(std::string("http://127.0.0.1:").size())); }
  std::string token() const { return base().substr(base().rfind('/') + 1); }

 private:
  std::unique_ptr<LocalFileServer> server_;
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

// A request of the page's for `path`, on a connection it asks to close.
std::string page_get(const std::string& token, const fs::path& path, int port) {
  return fmt::format("GET /{}{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", token,
                     encoded(path.string()), port);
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

  Server server_;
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

// What the POST opener was given: each body as its pieces arrived. Paths
// that end in ".no" are refused on opening, those in ".fail" on writing.
struct PostLog {
  std::mutex mu;
  std::condition_variable changed;
  struct Call {
    std::string path, body;
    std::size_t writes = 0;
    bool finished = false;
  };
  std::vector<Call> calls;

  std::size_t size() {
    std::lock_guard lock(mu);
    return calls.size();
  }
  // Waits until the last body holds `bytes` bytes; false after 10 s.
  bool wait_for_bytes(std::size_t bytes) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, std::chrono::seconds(10),
                            [&] { return !calls.empty() && calls.back().body.size() >= bytes; });
  }
};

StreamOpener logging_opener(PostLog& log) {
  return [&log](const std::string& path) -> Result<std::unique_ptr<ByteStreamSink>> {
    if (path.ends_with(".no")) return Err("不是这次导出的录制文件");
    struct Sink final : ByteStreamSink {
      PostLog* log = nullptr;
      std::size_t at = 0;
      bool fail = false;
      Status write(std::string_view bytes) override {
        if (fail) return Err("磁盘已满");
        std::lock_guard lock(log->mu);
        log->calls[at].body.append(bytes);
        log->calls[at].writes++;
        log->changed.notify_all();
        return {};
      }
      Status finish() override {
        std::lock_guard lock(log->mu);
        log->calls[at].finished = true;
        return {};
      }
    };
    auto sink = std::make_unique<Sink>();
    sink->log = &log;
    sink->fail = path.ends_with(".fail");
    std::lock_guard lock(log.mu);
    sink->at = log.calls.size();
    log.calls.push_back({path, {}, 0, false});
    return std::unique_ptr<ByteStreamSink>(std::move(sink));
  };
}

LocalFileServerOptions posting_to(PostLog& log) {
  LocalFileServerOptions options;
  options.on_post = logging_opener(log);
  return options;
}

TEST(LocalFileServerPost, StreamsTheBodyToItsOpenerAndAnswersWhatItSays) {
  PostLog log;
  Server server(posting_to(log));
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
  const std::vector<std::string> chunked = {"-X",
                                            "POST",
                                            "-H",
                                            "Origin: korval://localhost",
                                            "-H",
                                            "Transfer-Encoding: chunked",
                                            "--data-binary",
                                            "@" + body_file.string()};
  std::string wrong = server.token();
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  const std::string origin = server.base().substr(0, server.base().rfind('/'));
  struct Case {
    std::string what, url;
    std::vector<std::string> request;
    int status;
    std::string answer;
    std::string path;  // as the opener got it; empty: not called
  };
  for (const Case& c : {
           Case{"taken", server.base() + encoded("/tmp/录制 1.webm"), post, 204, "", "/tmp/录制 1.webm"},
           Case{"refused by the opener", server.base() + "/tmp/r.no", post, 400, "不是这次导出的录制文件",
                ""},
           Case{"a write that fails", server.base() + "/tmp/r.fail", post, 400, "磁盘已满", "/tmp/r.fail"},
           Case{"another token", origin + "/" + wrong + "/tmp/r.webm", post, 404, "unknown address", ""},
           Case{"no token", origin + "/tmp/r.webm", post, 404, "unknown address", ""},
           Case{"another page", server.base() + "/tmp/r.webm", foreign, 403, "not the program's page", ""},
           Case{"no page", server.base() + "/tmp/r.webm", no_origin, 403, "not the program's page", ""},
           Case{"no length", server.base() + "/tmp/r.webm", chunked, 411, "length required", ""},
       }) {
    const std::size_t before = log.size();
    const Answer a = ask(c.url, c.request);
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(a.body, c.answer) << c.what;
    std::lock_guard lock(log.mu);
    if (c.path.empty()) {
      EXPECT_EQ(log.calls.size(), before) << c.what;
      continue;
    }
    ASSERT_EQ(log.calls.size(), before + 1) << c.what;
    const auto& call = log.calls.back();
    EXPECT_EQ(call.path, c.path) << c.what;
    if (c.status != 204) {
      EXPECT_FALSE(call.finished) << c.what;
      continue;
    }
    EXPECT_TRUE(call.finished) << c.what;
    EXPECT_TRUE(call.body == body) << c.what << ": the body came changed";
    // Written as it arrived, not gathered first.
    EXPECT_GT(call.writes, 1u) << c.what;
  }
  fs::remove(body_file);
}

// Raw connections to the server, for what curl cannot do: stop after the
// head, stay silent, or open hundreds at once.
int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const auto n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Whether the server ended the connection within `limit`, with what it sent.
struct Ending {
  bool closed = false;
  std::string answer;
};

Ending ending_of(int fd, std::chrono::milliseconds limit) {
  Ending e;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return e;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return e;
    char buf[65536];
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      e.closed = true;
      return e;
    }
    e.answer.append(buf, static_cast<std::size_t>(n));
  }
}

// What the server sends until it closes the connection or `limit` passes.
std::string read_until_closed(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return ending_of(fd, limit).answer;
}

int status_of(const std::string& answer) {
  return answer.starts_with("HTTP/1.") && answer.size() >= 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

// One request on a fresh connection; the answer as the server sent it.
std::string raw_request(int port, const std::string& head,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const int fd = connect_to(port);
  if (fd < 0) return {};
  std::string got = send_text(fd, head) ? read_until_closed(fd, limit) : std::string();
  ::close(fd);
  return got;
}

TEST_F(LocalFileServerTest, AnswersOnlyItsOwnHostNames) {
  const int port = server_.port();
  const std::string target = "/" + server_.token() + encoded(path_);
  struct Case {
    std::string host;
    int status;
  };
  for (const Case& c :
       {Case{fmt::format("127.0.0.1:{}", port), 200}, Case{fmt::format("localhost:{}", port), 200},
        Case{fmt::format("rebind.example:{}", port), 421}, Case{"127.0.0.1", 421},
        Case{fmt::format("127.0.0.1:{}", port + 1), 421}, Case{"", 421}}) {
    const std::string answer = raw_request(
        port, fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", target, c.host));
    EXPECT_EQ(status_of(answer), c.status) << c.host << "\n" << answer.substr(0, 200);
    EXPECT_EQ(answer.find(content_.substr(0, 64)) != std::string::npos, c.status == 200) << c.host;
  }
}

// A pipe put where a file was: the server refuses what it opened, without
// waiting for a writer that never comes, and goes on serving. A link is
// flipped between a file and a pipe while it is asked for again and again.
TEST_F(LocalFileServerTest, RefusesAPipeInAFilesPlaceWithoutWaiting) {
  const fs::path fifo = dir_ / "pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path link = dir_ / "flipped.wav";
  const int port = server_.port();
  const auto get = [&](const fs::path& p) {
    return raw_request(port, page_get(server_.token(), p, port), std::chrono::seconds(5));
  };
  const std::string refused = get(fifo);
  EXPECT_EQ(status_of(refused), 404) << refused;
  EXPECT_TRUE(refused.ends_with("not a regular file")) << refused;

  fs::create_symlink(path_, link);
  std::atomic<bool> stop = false;
  std::thread flipper([&] {
    for (bool to_pipe = false; !stop; to_pipe = !to_pipe) {
      const fs::path next = dir_ / "flipped.next";
      fs::create_symlink(to_pipe ? fifo : fs::path(path_), next);
      fs::rename(next, link);
    }
  });
  int served = 0, pipes = 0;
  for (int i = 0; i < 150; ++i) {
    const std::string answer = get(link);
    if (status_of(answer) == 200 && answer.ends_with(content_)) {
      ++served;
    } else if (status_of(answer) == 404 && answer.ends_with("not a regular file")) {
      ++pipes;
    } else {
      ADD_FAILURE() << "request " << i << ": " << answer.substr(0, 200);
      break;
    }
  }
  stop = true;
  flipper.join();
  EXPECT_GT(served + pipes, 0);
  EXPECT_EQ(status_of(get(fs::path(path_))), 200);
}

TEST(LocalFileServerPost, RefusesOnTheHeadBeforeAnyBodyIsSent) {
  PostLog log;
  LocalFileServerOptions options = posting_to(log);
  options.post_limit = 1 << 20;
  Server server(std::move(options));
  const int port = server.port();
  std::string wrong = server.token();
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  struct Case {
    std::string what, token, origin;
    std::uint64_t length;
    int status;
  };
  // Two gigabytes announced, none sent: the answer must come on the head.
  for (const Case& c : {Case{"no token", wrong, "korval://localhost", 2ull << 30, 404},
                        Case{"another page", server.token(), "https://example.com", 2ull << 30, 403},
                        Case{"past the limit", server.token(), "korval://localhost", 2ull << 30, 413},
                        Case{"refused file", server.token(), "korval://localhost", 100, 400}}) {
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    const std::string target = c.what == "refused file" ? "/tmp/r.no" : "/tmp/r.webm";
    ASSERT_TRUE(send_text(fd, fmt::format("POST /{}{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\n"
                                          "Content-Length: {}\r\n\r\n",
                                          c.token, target, port, c.origin, c.length)));
    const std::string answer = read_until_closed(fd, std::chrono::seconds(10));
    ::close(fd);
    EXPECT_EQ(status_of(answer), c.status) << c.what << ": " << answer.substr(0, 200);
  }
  EXPECT_EQ(log.size(), 0u);
}

TEST(LocalFileServerPost, WritesTheBodyAsItArrives) {
  PostLog log;
  Server server(posting_to(log));
  const int port = server.port();
  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  const std::string first(300000, 'a'), second(200000, 'b');
  ASSERT_TRUE(send_text(
      fd, fmt::format("POST /{}/tmp/r.webm HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                      "Origin: korval://localhost\r\nConnection: close\r\nContent-Length: {}\r\n\r\n{}",
                      server.token(), port, first.size() + second.size(), first)));
  // The first part is in the file while the second has not been sent.
  EXPECT_TRUE(log.wait_for_bytes(first.size()));
  {
    std::lock_guard lock(log.mu);
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_FALSE(log.calls[0].finished);
  }
  ASSERT_TRUE(send_text(fd, second));
  const std::string answer = read_until_closed(fd, std::chrono::seconds(2));
  ::close(fd);
  EXPECT_EQ(status_of(answer), 204) << answer;
  std::lock_guard lock(log.mu);
  EXPECT_TRUE(log.calls[0].finished);
  EXPECT_TRUE(log.calls[0].body == first + second);
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Under the usual limit of 1,024 descriptors: silent connections are closed
// once their head is late, no more than the cap are taken at once, and once
// the process had no descriptor left the server takes up accepting again
// when some are free.
TEST_F(LocalFileServerTest, SurvivesSilentConnectionsAndRunningOutOfDescriptors) {
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit limit = old;
  limit.rlim_cur = std::min<rlim_t>(1024, old.rlim_max);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  LocalFileServerOptions options;
  options.max_connections = 16;
  options.max_waiting_heads = 16;
  options.head_limit = std::chrono::milliseconds(1500);
  options.accept_retry = std::chrono::milliseconds(50);
  Server server(std::move(options));
  const int port = server.port();
  const std::string get = page_get(server.token(), path_, port);

  // Silent connections, many more than the caps: the server holds no more
  // than its caps of them (those served and those waiting for a head), and
  // closes those it took once their head is late.
  const std::size_t before = open_descriptors();
  std::vector<int> silent;
  for (int i = 0; i < 60; ++i) silent.push_back(connect_to(port));
  ASSERT_EQ(std::count(silent.begin(), silent.end(), -1), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(open_descriptors(), before + silent.size() + 16 + 16);
  std::size_t closed = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<bool> seen(silent.size(), false);
  while (closed < silent.size() && std::chrono::steady_clock::now() < until) {
    for (std::size_t i = 0; i < silent.size(); ++i) {
      pollfd p{silent[i], POLLIN, 0};
      if (seen[i] || ::poll(&p, 1, 0) <= 0) continue;
      char c;
      if (::recv(silent[i], &c, 1, MSG_DONTWAIT) == 0) {
        seen[i] = true;
        ++closed;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(closed, silent.size()) << "silent connections left open";
  for (int fd : silent) ::close(fd);

  // Every descriptor of the process taken; a request comes in on the last
  // one, and the server cannot take its connection. Once descriptors are
  // free again it does, and answers.
  std::vector<int> filling;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filling.push_back(fd);
  EXPECT_GT(filling.size(), 500u);
  ::close(filling.back());
  filling.pop_back();
  const int late = connect_to(port);
  ASSERT_GE(late, 0);
  ASSERT_TRUE(send_text(late, get));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (int fd : filling) ::close(fd);
  const std::string late_answer = read_until_closed(late, std::chrono::seconds(20));
  ::close(late);
  EXPECT_EQ(status_of(late_answer), 200) << late_answer.substr(0, 200);
  const std::string answer = raw_request(port, get);
  EXPECT_EQ(status_of(answer), 200) << answer.substr(0, 200);
  EXPECT_TRUE(answer.ends_with(content_));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
}

// Another program on the machine has no token, yet may open as many
// connections as it likes: some send the start of a head and nothing more,
// some a whole request without the token and then keep the connection. The
// page's request is answered all the same, and the server holds no more
// than its caps of them.
TEST_F(LocalFileServerTest, AnswersThePageWhileStrangersHoldConnections) {
  LocalFileServerOptions options;
  options.max_connections = 16;
  options.max_waiting_heads = 40;
  // No connection is closed for being late while this runs.
  options.head_limit = std::chrono::minutes(10);
  Server server(std::move(options));
  const int port = server.port();
  const std::size_t before = open_descriptors();
  std::vector<int> dribbling, refused;
  for (int i = 0; i < 100; ++i) {
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    if (i % 2 == 0) {
      ASSERT_TRUE(send_text(fd, "GET /"));
      dribbling.push_back(fd);
    } else {
      ASSERT_TRUE(send_text(fd, fmt::format("GET /x HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port)));
      refused.push_back(fd);
    }
  }
  const std::string answer = raw_request(port, page_get(server.token(), path_, port));
  EXPECT_EQ(status_of(answer), 200) << answer.substr(0, 200);
  EXPECT_TRUE(answer.ends_with(content_));
  // Those refused for want of the token are not kept for another request.
  for (int fd : refused) {
    const Ending e = ending_of(fd, std::chrono::seconds(10));
    EXPECT_EQ(status_of(e.answer), 404) << e.answer.substr(0, 200);
    EXPECT_TRUE(e.closed);
  }
  // The test's own 100, the served cap, the waiting cap and the 32 refused
  // at most that are read away until their client closes them.
  EXPECT_LE(open_descriptors(), before + 100 + 16 + 40 + 32);
  for (int fd : dribbling) ::close(fd);
  for (int fd : refused) ::close(fd);
}

// A head sent a byte at a time, too slowly, is not waited for beyond the
// limit, however busily the bytes come.
TEST_F(LocalFileServerTest, ClosesAConnectionWhoseHeadDoesNotComeInTime) {
  LocalFileServerOptions options;
  options.head_limit = std::chrono::milliseconds(300);
  Server server(std::move(options));
  const int fd = connect_to(server.port());
  ASSERT_GE(fd, 0);
  const std::string head = fmt::format("GET /{}{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", server.token(),
                                       encoded(path_), server.port());
  Ending e;
  for (std::size_t i = 0; i < head.size() - 1 && !e.closed; ++i) {
    if (!send_text(fd, head.substr(i, 1))) break;
    e = ending_of(fd, std::chrono::milliseconds(100));
  }
  if (!e.closed) e = ending_of(fd, std::chrono::seconds(10));
  ::close(fd);
  EXPECT_TRUE(e.closed);
  EXPECT_EQ(status_of(e.answer), 408) << e.answer.substr(0, 200);
}

// Whether the system holds the server's end of the loopback connection from
// `client_port` as established (/proc/net/tcp: "0100007F:<port in hex>",
// state 01).
bool server_end_established(int server_port, int client_port) {
  std::ifstream table("/proc/net/tcp");
  const std::string local = fmt::format("0100007F:{:04X}", server_port);
  const std::string remote = fmt::format("0100007F:{:04X}", client_port);
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, from, to, state;
    fields >> slot >> from >> to >> state;
    if (from == local && to == remote) return state == "01";
  }
  return false;
}

// A request whose answer it then reads nothing of, on a connection that
// takes little before it is full.
int unread_request(int port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int small = 16 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      !send_text(fd, fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", target, port))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

fs::path sparse_file(const fs::path& path, off_t size) {
  const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(out, 0);
  EXPECT_EQ(::ftruncate(out, size), 0);
  ::close(out);
  return path;
}

// An answer nobody reads: once it stands still past the limit, the server
// lets it go (its connection and its file), and the reader, coming back,
// finds it cut short.
TEST_F(LocalFileServerTest, ClosesATransferWhoseReaderTakesNothing) {
  LocalFileServerOptions options;
  options.stall_limit = std::chrono::milliseconds(300);
  Server server(std::move(options));
  // Much more than the system's queues on both ends hold.
  constexpr off_t kBig = 256 << 20;
  const fs::path big = sparse_file(dir_ / "big.wav", kBig);
  const int fd = unread_request(server.port(), "/" + server.token() + encoded(big.string()));
  ASSERT_GE(fd, 0);
  // The server ends its side: its end of the connection leaves the
  // established state (the system's table says so while the reader reads
  // nothing, which is what is waited for).
  sockaddr_in mine{};
  socklen_t mine_size = sizeof mine;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mine_size), 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (server_end_established(server.port(), ntohs(mine.sin_port)) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(server_end_established(server.port(), ntohs(mine.sin_port))) << "the transfer is still held";
  const Ending e = ending_of(fd, std::chrono::seconds(30));
  ::close(fd);
  EXPECT_TRUE(e.closed);
  EXPECT_EQ(status_of(e.answer), 200) << e.answer.substr(0, 200);
  EXPECT_LT(e.answer.size(), static_cast<std::size_t>(kBig));
}

// Whoever got hold of the token takes every served place with answers it
// never reads, and limits long enough not to close them: the page's request
// still gets a place, that of the connection still the longest.
TEST_F(LocalFileServerTest, GivesThePageThePlaceOfAnAnswerNobodyReads) {
  LocalFileServerOptions options;
  options.max_connections = 2;
  options.stall_limit = std::chrono::minutes(10);
  Server server(std::move(options));
  const fs::path big = sparse_file(dir_ / "big.wav", 256 << 20);
  std::vector<int> unread;
  for (int i = 0; i < 2; ++i) {
    unread.push_back(unread_request(server.port(), "/" + server.token() + encoded(big.string())));
    ASSERT_GE(unread.back(), 0);
  }
  const std::string answer =
      raw_request(server.port(), page_get(server.token(), path_, server.port()), std::chrono::seconds(20));
  EXPECT_EQ(status_of(answer), 200) << answer.substr(0, 200);
  EXPECT_TRUE(answer.ends_with(content_));
  for (int fd : unread) ::close(fd);
}

// Whether the answer to a request has begun to come (the reader need not
// take it); false after 20 s.
bool answer_began(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 20000) > 0;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The head of an answer, lower-cased, without its body.
std::string head_of(const std::string& answer) { return lower(answer.substr(0, answer.find("\r\n\r\n"))); }

std::string body_of(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// The length of the first answer in `bytes` once it has all come (its head,
// and as many bytes as it says unless it answers a HEAD request), or 0.
std::size_t whole_answer(std::string_view bytes, bool head_request = false) {
  const auto end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) return 0;
  const std::string head = lower(std::string(bytes.substr(0, end)));
  std::size_t length = 0;
  if (const auto at = head.find("\r\ncontent-length: "); at != std::string::npos && !head_request)
    length = std::stoul(head.substr(at + 18));
  return bytes.size() >= end + 4 + length ? end + 4 + length : 0;
}

// One answer read off a connection that may stay open; what came when the
// connection ended first, or after 20 s.
std::string read_answer(int fd, bool head_request = false) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (whole_answer(got, head_request) == 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[65536];
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// The only place is held by an answer nobody reads, and six requests of
// the page's wait for it with their heads whole. When it comes free, each
// is served in turn, and libsoup answers each at once and lets its
// connection go while the others are still being let in.
TEST_F(LocalFileServerTest, LetsTheWaitingHeadsInOneAfterAnotherThroughOnePlace) {
  LocalFileServerOptions options;
  options.max_connections = 1;
  options.stall_limit = std::chrono::minutes(10);
  Server server(std::move(options));
  const int port = server.port();
  const fs::path big = sparse_file(dir_ / "big.wav", 256 << 20);
  const int holder = unread_request(port, "/" + server.token() + encoded(big.string()));
  ASSERT_GE(holder, 0);
  ASSERT_TRUE(answer_began(holder));
  const fs::path small = dir_ / "small.wav";
  std::ofstream(small) << "small";
  std::vector<int> waiting;
  for (int i = 0; i < 6; ++i) {
    waiting.push_back(connect_to(port));
    ASSERT_GE(waiting.back(), 0);
    ASSERT_TRUE(send_text(waiting.back(), page_get(server.token(), small, port)));
  }
  for (int fd : waiting) {
    const std::string answer = read_until_closed(fd, std::chrono::seconds(30));
    EXPECT_EQ(status_of(answer), 200) << answer.substr(0, 200);
    EXPECT_EQ(body_of(answer), "small");
    ::close(fd);
  }
  ::close(holder);
  EXPECT_EQ(status_of(raw_request(port, page_get(server.token(), small, port))), 200);
}

// Whatever a request without the token declares (a body of any length,
// chunked, or to be sent only when asked for), whatever its method, and
// whatever target libsoup might read as the token's address, it is refused
// on its head as an unknown address and its connection closed, while the
// only served place is taken: it never waits for a place, and no byte of a
// body is asked for or waited for.
TEST_F(LocalFileServerTest, RefusesEveryRequestWithoutTheTokenOnItsHead) {
  LocalFileServerOptions options;
  options.max_connections = 1;
  options.stall_limit = std::chrono::minutes(10);
  Server server(std::move(options));
  const int port = server.port();
  const std::string token = server.token();
  const fs::path big = sparse_file(dir_ / "big.wav", 256 << 20);
  const int holder = unread_request(port, "/" + token + encoded(big.string()));
  ASSERT_GE(holder, 0);
  ASSERT_TRUE(answer_began(holder));

  const std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", port);
  const std::string file = encoded(path_);
  std::string capitals = token, wrong = token;
  for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  const std::string escaped = fmt::format("%{:02X}", token[0]) + token.substr(1);
  struct Case {
    std::string what, head;
  };
  const std::vector<Case> cases = {
      {"a body of a gigabyte", "GET /nope HTTP/1.1\r\n" + host + "Content-Length: 1000000000\r\n\r\n"},
      {"a chunked body", "GET /nope HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n"},
      {"a POST waiting to be asked for its body",
       "POST /" + wrong + file + " HTTP/1.1\r\n" + host +
           "Origin: korval://localhost\r\nContent-Length: 1000000000\r\nExpect: 100-continue\r\n\r\n"},
      {"a PUT", "PUT /nope HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\n"},
      {"a DELETE", "DELETE /" + wrong + file + " HTTP/1.1\r\n" + host + "\r\n"},
      {"OPTIONS", "OPTIONS * HTTP/1.1\r\n" + host + "\r\n"},
      {"a CONNECT", "CONNECT 127.0.0.1:1 HTTP/1.1\r\n" + host + "\r\n"},
      {"a HEAD", "HEAD /" + wrong + file + " HTTP/1.1\r\n" + host + "\r\n"},
      {"an absolute target",
       fmt::format("GET http://127.0.0.1:{}/{}{} HTTP/1.1\r\n", port, token, file) + host + "\r\n"},
      {"the token in a query", "GET /?token=" + token + " HTTP/1.1\r\n" + host + "\r\n"},
      {"the token in capitals", "GET /" + capitals + file + " HTTP/1.1\r\n" + host + "\r\n"},
      {"a double slash first", "GET //" + token + file + " HTTP/1.1\r\n" + host + "\r\n"},
      {"the token escaped", "GET /" + escaped + file + " HTTP/1.1\r\n" + host + "\r\n"},
      {"the token with an escaped slash",
       "GET /" + token + "%2F" + file.substr(1) + " HTTP/1.1\r\n" + host + "\r\n"},
      {"HTTP/1.0", "GET /nope HTTP/1.0\r\n\r\n"},
      {"a head that never ends", "GET /nope HTTP/1.1\r\n" + host + "X-More: 1\r\n"},
      {"the preface of HTTP/2", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"},
  };
  std::vector<int> fds;
  for (const Case& c : cases) {
    fds.push_back(connect_to(port));
    ASSERT_GE(fds.back(), 0);
    ASSERT_TRUE(send_text(fds.back(), c.head)) << c.what;
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Ending e = ending_of(fds[i], std::chrono::seconds(20));
    ::close(fds[i]);
    EXPECT_TRUE(e.closed) << c.what;
    EXPECT_EQ(status_of(e.answer), 404) << c.what << ": " << e.answer.substr(0, 200);
    EXPECT_NE(head_of(e.answer).find("\r\nconnection: close"), std::string::npos) << c.what;
    EXPECT_EQ(body_of(e.answer), c.what == "a HEAD" ? "" : "unknown address") << c.what;
  }
  ::close(holder);
}

// The attack of another program: many requests without the token that
// declare a body and send a byte of it now and then, each sent again as
// soon as it is closed. The page's requests are answered meanwhile, and
// after the attack.
TEST_F(LocalFileServerTest, AnswersThePageWhileStrangersDribbleBodies) {
  LocalFileServerOptions options;
  options.max_connections = 4;
  options.stall_limit = std::chrono::minutes(10);
  Server server(std::move(options));
  const int port = server.port();
  const std::vector<std::string> heads = {
      fmt::format("GET /nope HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: 1000000000\r\n\r\n", port),
      fmt::format("GET /nope HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nTransfer-Encoding: chunked\r\n\r\n", port),
      fmt::format("POST /nope HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: 1000000000\r\n\r\n", port)};
  std::mutex mu;
  std::condition_variable changed;
  std::size_t sent = 0;
  std::atomic<bool> stop = false;
  // Twenty-four of them, each paced a byte every 100 ms, as the attack is.
  std::thread attacker([&] {
    std::vector<int> fds(24, -1);
    while (!stop) {
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i] < 0) {
          fds[i] = connect_to(port);
          if (fds[i] >= 0 && !send_text(fds[i], heads[i % heads.size()])) {
            ::close(fds[i]);
            fds[i] = -1;
          }
        } else if (::send(fds[i], "1", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) {
          ::close(fds[i]);
          fds[i] = -1;
        }
      }
      {
        std::lock_guard lock(mu);
        ++sent;
      }
      changed.notify_all();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  });
  {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return sent >= 5; });
  }
  const std::string get = page_get(server.token(), path_, port);
  for (int i = 0; i < 3; ++i) {
    const std::string answer = raw_request(port, get, std::chrono::seconds(30));
    EXPECT_EQ(status_of(answer), 200) << answer.substr(0, 200);
    EXPECT_TRUE(answer.ends_with(content_));
  }
  stop = true;
  attacker.join();
  const std::string after = raw_request(port, get, std::chrono::seconds(30));
  EXPECT_EQ(status_of(after), 200) << after.substr(0, 200);
}

// An answer to a request taken in keeps its connection for the client's
// next request, which comes through the same check as a first one: one with
// the token is answered, one without it refused and the connection closed.
// Every other answer says the connection closes, and it does, even with a
// second request already sent.
TEST_F(LocalFileServerTest, KeepsAConnectionOnlyAfterAnAnswerThatLetsIt) {
  const int port = server_.port();
  const fs::path small = dir_ / "small.wav";
  std::ofstream(small) << "small";
  const std::string target = "/" + server_.token() + encoded(small.string());
  const std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", port);
  const std::string next = "GET " + target + " HTTP/1.1\r\n" + host + "\r\n";
  struct Case {
    std::string what, head;
    int status;
    bool kept;
  };
  for (const Case& c : {
           Case{"a whole file", "GET " + target + " HTTP/1.1\r\n" + host + "\r\n", 200, true},
           Case{"a range", "GET " + target + " HTTP/1.1\r\n" + host + "Range: bytes=1-2\r\n\r\n", 206, true},
           Case{"a range past the end", "GET " + target + " HTTP/1.1\r\n" + host + "Range: bytes=99-\r\n\r\n",
                416, true},
           Case{"a HEAD", "HEAD " + target + " HTTP/1.1\r\n" + host + "\r\n", 200, true},
           Case{"a missing file", "GET " + target + ".nope HTTP/1.1\r\n" + host + "\r\n", 404, true},
           Case{"asked to close", "GET " + target + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 200,
                false},
           Case{"HTTP/1.0", "GET " + target + " HTTP/1.0\r\n" + host + "\r\n", 200, false},
           Case{"another host", "GET " + target + " HTTP/1.1\r\nHost: rebind.example\r\n\r\n", 421, false},
           Case{"a method not allowed",
                "PUT " + target + " HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\n", 405, false},
           Case{"a POST nobody takes",
                "POST " + target + " HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 405, false},
           Case{"libsoup's own refusal", "GET " + target + "%00 HTTP/1.1\r\n" + host + "\r\n", 400, false},
           Case{"no token", "GET /nope HTTP/1.1\r\n" + host + "\r\n", 404, false},
       }) {
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    if (!c.kept) {
      // The next request goes at once, as a client that took the
      // connection for kept would send it.
      ASSERT_TRUE(send_text(fd, c.head + next)) << c.what;
      const Ending e = ending_of(fd, std::chrono::seconds(20));
      ::close(fd);
      EXPECT_TRUE(e.closed) << c.what;
      EXPECT_EQ(status_of(e.answer), c.status) << c.what << ": " << e.answer.substr(0, 200);
      EXPECT_NE(head_of(e.answer).find("\r\nconnection: close"), std::string::npos) << c.what << "\n"
                                                                                    << e.answer;
      EXPECT_EQ(e.answer.find("HTTP/1.", 1), std::string::npos) << c.what << ": a second answer\n"
                                                                << e.answer;
      continue;
    }
    ASSERT_TRUE(send_text(fd, c.head)) << c.what;
    const std::string first = read_answer(fd, c.head.starts_with("HEAD"));
    EXPECT_EQ(status_of(first), c.status) << c.what << ": " << first.substr(0, 200);
    EXPECT_EQ(head_of(first).find("connection: close"), std::string::npos) << c.what << "\n" << first;
    ASSERT_TRUE(send_text(fd, next)) << c.what;
    const std::string second = read_answer(fd);
    EXPECT_EQ(status_of(second), 200) << c.what << ": " << second.substr(0, 200);
    EXPECT_EQ(body_of(second), "small") << c.what;
    ASSERT_TRUE(send_text(fd, "GET /nope HTTP/1.1\r\n" + host + "Content-Length: 1000000000\r\n\r\n"))
        << c.what;
    const Ending e = ending_of(fd, std::chrono::seconds(20));
    ::close(fd);
    EXPECT_TRUE(e.closed) << c.what;
    EXPECT_EQ(status_of(e.answer), 404) << c.what << ": " << e.answer.substr(0, 200);
    EXPECT_NE(head_of(e.answer).find("\r\nconnection: close"), std::string::npos) << c.what;
  }
}

// A kept connection holds no place while it idles (another client is
// served through the only one, and no place is given up for it), and is
// closed once it has idled past the limit.
TEST_F(LocalFileServerTest, AKeptConnectionHoldsNoPlaceAndIsClosedLeftIdle) {
  const fs::path small = dir_ / "small.wav";
  std::ofstream(small) << "small";
  for (const std::chrono::milliseconds idle :
       {std::chrono::milliseconds(600000), std::chrono::milliseconds(300)}) {
    LocalFileServerOptions options;
    options.max_connections = 1;
    options.idle_limit = idle;
    options.yield_after = std::chrono::minutes(10);
    Server server(std::move(options));
    const int port = server.port();
    const std::string get = fmt::format("GET /{}{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", server.token(),
                                        encoded(small.string()), port);
    const int kept = connect_to(port);
    ASSERT_GE(kept, 0);
    ASSERT_TRUE(send_text(kept, get + "\r\n"));
    EXPECT_EQ(body_of(read_answer(kept)), "small");
    if (idle > std::chrono::minutes(1)) {
      const std::string other =
          raw_request(port, get + "Connection: close\r\n\r\n", std::chrono::seconds(20));
      EXPECT_EQ(status_of(other), 200) << other.substr(0, 200);
      // And the kept one is still there for its next request.
      ASSERT_TRUE(send_text(kept, get + "\r\n"));
      EXPECT_EQ(body_of(read_answer(kept)), "small");
    } else {
      const Ending e = ending_of(kept, std::chrono::seconds(20));
      EXPECT_TRUE(e.closed);
      EXPECT_EQ(e.answer, "");
    }
    ::close(kept);
  }
}

// Many rounds of random mixes of clients against servers of one, two and
// three places: requests of the page's, whole or cut off at any moment;
// requests without the token of every kind, some dribbling a body; heads
// that stop half-way or never end; answers nobody reads; each closed at a
// random moment or left open. Every server lives through all of it, never
// answers a request without the token with anything but its refusal, and
// every request of the page's that waits for its answer gets it whole.
// The seed is printed; KORVAL_STRESS_SEED runs one again.
TEST(LocalFileServerStress, AdmitsThePageThroughRandomMixesOfClients) {
  std::uint64_t seed = std::random_device{}();
  if (const char* given = std::getenv("KORVAL_STRESS_SEED")) seed = std::stoull(given);
  std::cout << "seed " << seed << " (KORVAL_STRESS_SEED repeats it)\n";
  std::mt19937_64 rng(seed);
  const auto chance = [&](unsigned in) { return rng() % in == 0; };
  const auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };

  const fs::path dir = fs::temp_directory_path() / ("korval-lfs-stress-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string small(3000, '\0');
  for (std::size_t i = 0; i < small.size(); ++i) small[i] = static_cast<char>('a' + i % 26);
  std::ofstream(dir / "small.wav", std::ios::binary)
      .write(small.data(), static_cast<std::streamsize>(small.size()));
  const fs::path big = sparse_file(dir / "big.wav", 64 << 20);

  enum class Kind { Page, PageQuits, Stranger, StrangerBody, TokenBody, Partial, Endless, Unread };
  struct Client {
    Kind kind;
    std::size_t start = 0;            // the tick it connects at
    std::vector<std::string> pieces;  // sent one a step
    std::string dribble;              // sent each step after the pieces
    std::size_t quit_at = SIZE_MAX;   // the step it closes at
    std::string second;               // the page's next request on its kept connection
    bool second_sent = false;
    std::size_t step = 0;
    int fd = -1;
    bool ended = false;  // by the server
    bool quit = false;   // by itself
    std::string got;
  };

  for (unsigned cap = 1; cap <= 3; ++cap) {
    LocalFileServerOptions options;
    options.max_connections = cap;
    options.head_limit = std::chrono::seconds(2);
    options.yield_after = std::chrono::milliseconds(200);
    Server server(std::move(options));
    const int port = server.port();
    const std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", port);
    const std::string page_target = "/" + server.token() + encoded((dir / "small.wav").string());
    const std::string page_head = "GET " + page_target + " HTTP/1.1\r\n" + host + "\r\n";
    const std::vector<std::string> stranger_heads = {
        "GET /nope HTTP/1.1\r\n" + host + "\r\n",
        "HEAD /nope HTTP/1.1\r\n" + host + "\r\n",
        "OPTIONS * HTTP/1.1\r\n" + host + "\r\n",
        "GET //" + server.token() + encoded((dir / "small.wav").string()) + " HTTP/1.1\r\n" + host + "\r\n",
        "GET http://127.0.0.1" + page_target + " HTTP/1.1\r\n" + host + "\r\n",
    };
    const std::vector<std::string> body_heads = {
        "GET /nope HTTP/1.1\r\n" + host + "Content-Length: 1000000000\r\n\r\n",
        "POST /nope HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n",
        "PUT /nope HTTP/1.1\r\n" + host + "Content-Length: 1000000\r\nExpect: 100-continue\r\n\r\n",
    };
    // Cut into one to three pieces at random places.
    const auto cut = [&](const std::string& text) {
      std::vector<std::string> pieces;
      std::size_t at = 0;
      for (std::size_t n = 1 + below(3); n > 1 && at + 1 < text.size(); --n) {
        const std::size_t next = at + 1 + below(text.size() - at - 1);
        pieces.push_back(text.substr(at, next - at));
        at = next;
      }
      pieces.push_back(text.substr(at));
      return pieces;
    };

    for (int round = 0; round < 25; ++round) {
      std::vector<Client> clients(8 + below(17));
      for (std::size_t i = 0; i < clients.size(); ++i) {
        Client& c = clients[i];
        // At least one request of the page's waits for its answer.
        c.kind = i == 0 ? Kind::Page : static_cast<Kind>(below(8));
        c.start = below(40);
        switch (c.kind) {
          case Kind::Page:
            c.pieces = cut(page_head);
            // Its next request, on the connection its answer keeps, with
            // the token or without.
            c.second = std::array<std::string, 3>{"", page_head, stranger_heads[0]}[below(3)];
            break;
          case Kind::PageQuits:
            c.pieces = cut(page_head);
            c.quit_at = below(c.pieces.size() + 4);
            break;
          case Kind::Stranger: c.pieces = cut(stranger_heads[below(stranger_heads.size())]); break;
          case Kind::StrangerBody:
            c.pieces = cut(body_heads[below(body_heads.size())]);
            c.dribble = "1";
            break;
          case Kind::TokenBody:
            // Refused on its head: nothing takes a POST here.
            c.pieces =
                cut("POST " + page_target + " HTTP/1.1\r\n" + host + "Content-Length: 1000000\r\n\r\n");
            c.dribble = "1";
            break;
          case Kind::Partial: {
            const std::string& whole = chance(2) ? page_head : stranger_heads[0];
            c.pieces = {whole.substr(0, 1 + below(whole.size() - 3))};
            break;
          }
          case Kind::Endless:
            c.pieces = {chance(2) ? "GET /" : "GET " + page_target + " HTTP/1.1\r\n"};
            c.dribble = c.pieces[0] == "GET /" ? std::string(1024, 'a') : "X-More: 1\r\n";
            break;
          case Kind::Unread: break;
        }
        if (c.kind != Kind::Page && c.kind != Kind::PageQuits && chance(2))
          c.quit_at = below(c.pieces.size() + 8);
      }
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      for (std::size_t tick = 0;; ++tick) {
        for (std::size_t i : [&] {
               std::vector<std::size_t> order(clients.size());
               std::iota(order.begin(), order.end(), 0);
               std::shuffle(order.begin(), order.end(), rng);
               return order;
             }()) {
          Client& c = clients[i];
          if (c.quit || c.ended || tick < c.start) continue;
          if (c.fd < 0) {
            c.fd = c.kind == Kind::Unread ? unread_request(port, "/" + server.token() + encoded(big.string()))
                                          : connect_to(port);
            ASSERT_GE(c.fd, 0) << "seed " << seed;
            continue;
          }
          if (!chance(2)) continue;
          if (c.step++ == c.quit_at) {
            ::close(c.fd);
            c.quit = true;
            continue;
          }
          std::string_view out;
          if (c.step <= c.pieces.size()) {
            out = c.pieces[c.step - 1];
          } else {
            out = c.dribble;
          }
          // The page's pieces go together, the head whole within the step.
          if (c.kind == Kind::Page && c.step == 1) {
            for (const auto& piece : c.pieces) send_text(c.fd, piece);
            c.step = c.pieces.size();
            continue;
          }
          if (!out.empty() && ::send(c.fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
              errno != EAGAIN)
            c.ended = true;
        }
        // What came back, from all but those that read nothing.
        std::vector<pollfd> ready;
        std::vector<std::size_t> whose;
        for (std::size_t i = 0; i < clients.size(); ++i) {
          const Client& c = clients[i];
          if (c.fd < 0 || c.quit || c.kind == Kind::Unread) continue;
          ready.push_back({c.fd, POLLIN, 0});
          whose.push_back(i);
        }
        ::poll(ready.data(), ready.size(), 1);
        for (std::size_t k = 0; k < ready.size(); ++k) {
          if (ready[k].revents == 0) continue;
          Client& c = clients[whose[k]];
          char buf[65536];
          const auto n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
          if (n > 0) {
            c.got.append(buf, static_cast<std::size_t>(n));
          } else if (n == 0 || errno != EAGAIN) {
            c.ended = true;
          }
          // The page reads its answer by its length, and then asks again
          // or is done.
          if (c.kind != Kind::Page || c.ended) continue;
          if (const std::size_t first = whole_answer(c.got); first != 0) {
            if (c.second.empty()) {
              c.ended = true;
            } else if (!c.second_sent) {
              c.second_sent = send_text(c.fd, c.second);
              c.ended = !c.second_sent;
            } else if (c.second == page_head && whole_answer(std::string_view(c.got).substr(first)) != 0) {
              c.ended = true;
            }
          }
        }
        const bool answered = std::all_of(clients.begin(), clients.end(),
                                          [](const Client& c) { return c.kind != Kind::Page || c.ended; });
        if (answered) break;
        ASSERT_LT(std::chrono::steady_clock::now(), until)
            << "seed " << seed << ", " << cap << " places, round " << round
            << ": a request of the page's waits";
      }
      for (Client& c : clients) {
        if (c.fd >= 0 && !c.quit) ::close(c.fd);
        const std::string where = fmt::format("seed {}, {} places, round {}: ", seed, cap, round);
        const int status = status_of(c.got);
        switch (c.kind) {
          case Kind::Page: {
            const std::size_t first = whole_answer(c.got);
            const std::string answer = c.got.substr(0, first), then = c.got.substr(first);
            EXPECT_EQ(status, 200) << where << c.got.substr(0, 200);
            EXPECT_EQ(head_of(answer).find("connection: close"), std::string::npos) << where << answer;
            EXPECT_TRUE(first != 0 && body_of(answer) == small) << where << "the page's answer came cut";
            if (c.second == page_head) {
              EXPECT_EQ(status_of(then), 200) << where << then.substr(0, 200);
              EXPECT_TRUE(body_of(then) == small) << where << "the page's second answer came cut";
            } else if (!c.second.empty()) {
              EXPECT_EQ(status_of(then), 404) << where << then.substr(0, 200);
              EXPECT_NE(head_of(then).find("\r\nconnection: close"), std::string::npos) << where << then;
            }
            break;
          }
          case Kind::Stranger:
          case Kind::StrangerBody:
            EXPECT_TRUE(c.got.empty() || status == 404) << where << c.got.substr(0, 200);
            break;
          case Kind::TokenBody:
            EXPECT_TRUE(c.got.empty() || status == 405) << where << c.got.substr(0, 200);
            break;
          case Kind::Partial:
          case Kind::Endless:
            EXPECT_TRUE(c.got.empty() || status == 404 || status == 408 || status == 431)
                << where << c.got.substr(0, 200);
            break;
          case Kind::PageQuits:
          case Kind::Unread: break;
        }
        if (!c.got.empty() && c.kind != Kind::PageQuits && c.kind != Kind::Page) {
          EXPECT_NE(head_of(c.got).find("\r\nconnection: close"), std::string::npos) << where << c.got;
        }
      }
    }
    // Still serving, whatever was left of the rounds.
    const std::string last =
        raw_request(port, "GET " + page_target + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
                    std::chrono::seconds(30));
    EXPECT_EQ(status_of(last), 200) << "seed " << seed << ": " << last.substr(0, 200);
  }
  fs::remove_all(dir);
}

TEST(LocalFileServerThread, ServesWhileTheStartingThreadRunsNoLoop) {
  const fs::path file = fs::temp_directory_path() / ("korval-lfs-thread-" + std::to_string(::getpid()));
  std::ofstream(file) << "served";
  Server server;
  // No main loop runs on this thread, as none may wait on the window's.
  const Answer a = ask(server.base() + encoded(file.string()), {"--max-time", "10"});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "served");
  fs::remove(file);
}

}  // namespace
}  // namespace korval::shell
