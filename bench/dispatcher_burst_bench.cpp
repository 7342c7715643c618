// Figure of the dispatcher under a burst. Prints, asserts nothing.
// A heartbeat to the fake studio server (its own thread in this process)
// is timed alone, and again while 40 separation runs wait for the one
// separator and 40 relay calls wait for a host that takes connections and
// never answers, all through the program's own dispatcher and pool sizes.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "api/api_commands.h"
#include "median_time.h"
#include "side_by_side.h"
#include "commands/dispatcher.h"
#include "fake_server/fake_studio.h"
#include "suno_api/relay_commands.h"

using namespace korval;
using Clock = std::chrono::steady_clock;

namespace {

class NoEvents : public EventSink {
 public:
  void emit(const std::string&, const OJson&) override {}
};

// A host that accepts connections (the kernel completes them) and never
// reads or answers a request.
class SilentHost {
 public:
  SilentHost() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
    ::listen(fd_, 128);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentHost() { ::close(fd_); }
  SilentHost(const SilentHost&) = delete;
  SilentHost& operator=(const SilentHost&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

}  // namespace

int run(int /*argc*/, char** /*argv*/) {
  fake::FakeStudio server;
  server.start();
  SilentHost silent;
  CommandContext ctx;
  ctx.events = std::make_shared<NoEvents>();
  ctx.settings.server_url = server.url();
  const std::string token = server.token_for("creator");

  // A separation run: waits for the one separator, then holds it 400 ms.
  std::mutex separator;
  CommandBindings b;
  api::bind_api_commands(b);
  suno_api::bind_relay_commands(b);
  b.bind("stem_sep_run", [&](const CommandContext&, const Args&) {
    std::lock_guard hold(separator);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return CommandResult::ok();
  });
  TaskRuntime runtime;  // the program's pool sizes
  Dispatcher dispatcher(ctx, runtime, std::move(b));

  auto heartbeat = [&] {
    std::promise<bool> done;
    dispatcher.invoke("studio_heartbeat", Payload::from_json({{"token", token}}),
                      [&](const CommandResult& r) { done.set_value(r.is_ok()); });
    if (!done.get_future().get()) std::printf("  (a heartbeat failed)\n");
  };
  heartbeat();  // the shared client is built on first use
  const double alone = bench::median_ms(heartbeat, 21);

  std::atomic<int> answered{0};
  auto count = [&](const CommandResult&) { ++answered; };
  const std::string stalled = "http://127.0.0.1:" + std::to_string(silent.port()) + "/api/suno/generate";
  for (int i = 0; i < 40; ++i) {
    dispatcher.invoke("stem_sep_run", Payload::from_json({{"inputPath", "/song.wav"}}), count);
    dispatcher.invoke("suno_http_request",
                      Payload::from_json({{"url", stalled},
                                          {"method", "POST"},
                                          {"headers", Json::object()},
                                          {"body", "{}"},
                                          {"timeoutSecs", 10}}),
                      count);
  }
  // Once the burst holds what it can hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = Clock::now();
  heartbeat();
  const double during = ms_since(start);
  const int waiting = 80 - answered.load();
  std::printf(
      "studio_heartbeat alone: %.2f ms (median of 21); during a burst of 40 separation runs waiting for the "
      "separator and 40 relay calls to a host that never answers: %.2f ms, %d of the 80 still waiting "
      "(ratio %.1f)\n",
      alone, during, waiting, during / alone);
  bench::figure("studio_heartbeat alone (median of 21)", alone, "ms");
  bench::figure("studio_heartbeat during a burst", during, "ms");
  runtime.shutdown();
  server.stop();
  return 0;
}

int main(int argc, char** argv) { return korval::bench::run_under_both_policies(argc, argv, run); }
