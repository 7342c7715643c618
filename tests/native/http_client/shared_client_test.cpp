// The process's shared client: its settings on the wire, its cookie store,
// and its one build however many threads ask at once.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fake_server/fake_studio.h"
#include "http_client/built_once.h"
#include "http_client/shared_client.h"

namespace korval::http {
namespace {

// Sends a login and then a second request through shared_http_client() to a fake server and checks
// the headers that server recorded. The two threaded tests release their callers together and
// check that they share one object from one build. The last has the builder throw once and checks
// that the next get() builds again. The first test needs a cookie store with nothing yet for the
// server's host.
TEST(SharedClient, SendsItsUserAgentNoCacheHeadersAndCookiesBack) {
  fake::FakeStudio studio;
  studio.start();
  Request login;
  login.method = Method::Post;
  login.url = studio.url() + "/api/veltrane/login";
  login.body = FormBody{{{"login", "creator"}, {"password", "tonvera-creator-1"}}};
  ASSERT_TRUE(shared_http_client().send(login).has_value());
  Request me;
  me.url = studio.url() + "/api/veltrane/me";
  ASSERT_TRUE(shared_http_client().send(me).has_value());

  auto sent = studio.requests();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& r : sent) {
    EXPECT_EQ(r.header("User-Agent"), "KORVAL-Tonvera/1.3.28") << r.path;
    EXPECT_EQ(r.header("Cache-Control"), "no-cache") << r.path;
    EXPECT_EQ(r.header("Pragma"), "no-cache") << r.path;
  }
  EXPECT_FALSE(sent[0].header("Cookie").has_value());
  auto cookie = sent[1].header("Cookie");
  ASSERT_TRUE(cookie.has_value());
  // rfind from position 0 can match only at the start, so this is a prefix test and the session's
  // value is left open.
  EXPECT_EQ(cookie->rfind("korval_session=", 0), 0u);
}

TEST(SharedClient, ManyThreadsAtOnceGetTheOneClient) {
  constexpr int kThreads = 16;
  std::barrier start(kThreads);
  // Sized before the threads start, so each writes its own slot without a lock and none is moved.
  std::vector<const HttpClient*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = &shared_http_client();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<const HttpClient*>(seen.begin(), seen.end()).size(), 1u);
}

TEST(BuiltOnce, ConcurrentCallersWaitForOneBuild) {
  std::atomic<int> builds{0};
  BuiltOnce<int> value([&] {
    ++builds;
    // Holds the build open for 50 ms so that the other eleven callers arrive while it runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::make_unique<int>(7);
  });
  constexpr int kThreads = 12;
  std::barrier start(kThreads);
  std::atomic<int> sevens{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      if (value.get() == 7) ++sevens;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(builds.load(), 1);
  EXPECT_EQ(sevens.load(), kThreads);
}

TEST(BuiltOnce, AFailedBuildIsTriedAgainByTheNextCaller) {
  int attempts = 0;
  BuiltOnce<int> value([&] {
    // Call one counts to 1 and throws, call two counts to 2 and returns 3, and call three reads
    // the stored 3, so attempts stays at 2.
    if (++attempts == 1) throw std::runtime_error("failed to build shared http client: no TLS");
    return std::make_unique<int>(3);
  });
  EXPECT_THROW(value.get(), std::runtime_error);
  EXPECT_EQ(value.get(), 3);
  EXPECT_EQ(value.get(), 3);
  EXPECT_EQ(attempts, 2);
}

}  // namespace
}  // namespace korval::http
