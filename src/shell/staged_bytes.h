#pragma once
// Byte payloads the web process extension sends ahead of a command call,
// over a local socket of this run: the call's script message then names
// them by ticket. The socket lives in a private folder, and a connection is
// read only after it has sent the run's token.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace korval::shell {

class StagedBytes {
 public:
  using Taken = std::function<void(Result<std::vector<Bytes>>)>;

  // Listens in a fresh private folder under the temporary folder.
  static Result<std::unique_ptr<StagedBytes>> start();
  ~StagedBytes();
  StagedBytes(const StagedBytes&) = delete;
  StagedBytes& operator=(const StagedBytes&) = delete;

  const std::string& socket_path() const;
  const std::string& token() const;

  // Main thread: `taken` runs on the main thread with the ticket's arrays
  // once all of them have arrived (at once when they have), or with an
  // error when they do not come within the wait limit.
  void take(std::uint64_t ticket, Taken taken);

  struct State;

 private:
  explicit StagedBytes(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Said when a call's staged bytes never arrive.
inline constexpr const char* kStagedBytesLostText = "数据传输中断";

}  // namespace korval::shell
