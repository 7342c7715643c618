#include "fake_server/fake_studio.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <httplib.h>

#include "fake_server/cors.h"
#include "fake_server/fake_server_context.h"
#include "fake_server/routes.h"
#include "fake_server/socket_drop.h"

namespace korval::fake {
namespace {

// Stalled requests hold a worker each; enough workers that a test's stall
// never starves the requests it makes meanwhile.
constexpr std::size_t kWorkers = 64;

void register_not_found(FakeServerContext& ctx) {
  auto not_found = [](const httplib::Request&, httplib::Response& res) {
    reply_fail(res, 404, "not found", 404);
  };
  ctx.get(".*", not_found);
  ctx.post(".*", not_found);
  ctx.put(".*", not_found);
  ctx.patch(".*", not_found);
  ctx.del(".*", not_found);
}

}  // namespace

FakeStudio::FakeStudio() = default;

FakeStudio::~FakeStudio() { stop(); }

int FakeStudio::start(int port) {
  stop();
  faults_.restart();
  server_ = std::make_unique<httplib::Server>();
  server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  // Headers and body go out as separate writes; without this every reply
  // waits for the client's delayed acknowledgement.
  server_->set_tcp_nodelay(true);
  // The library's default lets a second server share a busy port
  // (SO_REUSEPORT): a stale copy of this server would then take half the
  // connections unseen. Only a port in TIME_WAIT may be taken again.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  ctx_ = std::make_unique<FakeServerContext>(FakeServerContext{*server_, state_, log_, faults_});
  install_cors(*ctx_);
  register_all_routes(*ctx_);
  register_not_found(*ctx_);

  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake studio: no free port on 127.0.0.1");
  } else {
    errno = 0;
    if (!server_->bind_to_port("127.0.0.1", port)) {
      const int error = errno;
      std::string text = "fake studio: cannot listen on 127.0.0.1:" + std::to_string(port);
      if (error == EADDRINUSE)
        text += ": the port is in use (is another fake studio server still running?)";
      else if (error != 0)
        text += std::string(": ") + std::strerror(error);
      throw std::runtime_error(text);
    }
    port_ = port;
  }
  {
    std::lock_guard lock(state_.mu);
    state_.base_url = url();
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so wait for it.
  for (int i = 0; i < 500 && !server_->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return port_;
}

void FakeStudio::stop() {
  if (!server_) return;
  faults_.stop();
  server_->stop();
  // Workers wait on idle keep-alive connections for seconds; closing them
  // lets the server end at once.
  shutdown_connections(port_);
  if (thread_.joinable()) thread_.join();
  server_.reset();
  ctx_.reset();
}

std::string FakeStudio::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> FakeStudio::requests_to(std::string_view path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : log_.all()) {
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

void FakeStudio::reset() {
  {
    std::lock_guard lock(state_.mu);
    state_.reset();
  }
  log_.clear();
  faults_.clear();
}

std::string FakeStudio::token_for(std::string_view username) {
  std::lock_guard lock(state_.mu);
  const FakeUser* user = state_.user_named(username);
  if (user == nullptr) throw std::runtime_error("fake studio: no user " + std::string(username));
  return state_.issue_token(*user);
}

}  // namespace korval::fake
