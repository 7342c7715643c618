#pragma once
// The fake studio server: one stateful HTTP server on 127.0.0.1 that
// behaves as the studio server is described to. Native tests start it in
// their own process on a free port; ./dev run and the end-to-end tests run
// the korval-fake-studio program on the fixed port.
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fake_server/fake_state.h"
#include "fake_server/faults.h"
#include "fake_server/recorded_request.h"

namespace httplib {
class Server;
}

namespace korval::fake {

struct FakeServerContext;

class FakeStudio {
 public:
  FakeStudio();
  ~FakeStudio();
  FakeStudio(const FakeStudio&) = delete;
  FakeStudio& operator=(const FakeStudio&) = delete;

  // Listens on 127.0.0.1:`port` (0: any free port) and returns the port.
  // Throws std::runtime_error when the port cannot be bound.
  int start(int port = 0);
  void stop();
  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:<port>"

  FakeState& state() { return state_; }
  FaultBook& faults() { return faults_; }
  void add_fault(FaultRule rule) { faults_.add(std::move(rule)); }

  std::vector<RecordedRequest> requests() const { return log_.all(); }
  // Requests to exactly this path, oldest first.
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  void clear_requests() { log_.clear(); }

  // Seeded state again; requests and faults dropped.
  void reset();
  // A fresh session token of a seeded user, as a login would give.
  std::string token_for(std::string_view username);

 private:
  FakeState state_;
  RequestLog log_;
  FaultBook faults_;
  std::unique_ptr<httplib::Server> server_;
  std::unique_ptr<FakeServerContext> ctx_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace korval::fake
