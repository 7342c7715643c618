#pragma once
// Command calls from the web process extension (web_extension/), over a
// local socket of this run, answered on the same socket. The socket lives in
// a private folder, and a connection is read only after it has sent the
// run's token. Who may call (the page's key, the main web view) is decided
// by the caller of on_call, as for the other ways a call arrives. The
// records are call_wire.h's.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace korval::shell {

// The way back to one web process. Main thread only.
class CallSocketPeer {
 public:
  virtual ~CallSocketPeer() = default;
  // The answer of call `id`: "1" or "0" followed by the JSON of the value or error.
  virtual void answer(std::uint64_t id, std::string text) = 0;
  // Events for the page: the JSON text of a list of [event, payload] pairs.
  // They reach the page in order with the answers.
  virtual void events(std::string list) = 0;
  // Whether the web process is still there.
  virtual bool open() const = 0;
};

// One call as it arrived, with the way back to its web process.
struct SocketCall {
  std::uint64_t id = 0;
  std::uint64_t page_id = 0;
  std::string key;
  std::string command;
  std::string json;
  std::vector<Bytes> arrays;
  std::shared_ptr<CallSocketPeer> peer;
};

class CallSocket {
 public:
  // Runs on the main thread with each call.
  using OnCall = std::function<void(SocketCall)>;

  // Listens in a fresh private folder under the temporary folder.
  static Result<std::unique_ptr<CallSocket>> start(OnCall on_call);
  ~CallSocket();
  CallSocket(const CallSocket&) = delete;
  CallSocket& operator=(const CallSocket&) = delete;

  const std::string& socket_path() const;
  const std::string& token() const;

  struct State;

 private:
  explicit CallSocket(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace korval::shell
