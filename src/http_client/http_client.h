#pragma once
// A blocking HTTP client on libcurl. One client may be used from many
// threads at once; its requests share DNS answers, TLS sessions and (when
// enabled) one in-memory cookie store, and reuse idle connections.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http_client/http_types.h"

namespace korval::http {

inline constexpr std::size_t kDefaultMaxBodyBytes = 64 * 1024 * 1024;

struct ClientOptions {
  // Whole request, from connecting until the body has been read; 0 = none.
  std::chrono::milliseconds timeout{0};
  // Connecting only; 0 = bounded by `timeout` alone.
  std::chrono::milliseconds connect_timeout{0};
  std::optional<std::string> user_agent;
  std::vector<Header> default_headers;  // sent first on every request
  // Cookies that replies set go back with later requests of this client
  // under the usual cookie rules; they are kept in memory only.
  bool cookie_store = false;
  int max_redirects = 10;  // 0: redirects are answered, not followed
  // Replies kept in memory larger than this fail rather than exhaust memory.
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  // Fails a transfer that moves fewer than `bytes_per_second` for
  // `window` in a row: a stalled long upload ends without a total limit.
  struct LowSpeed {
    std::uint64_t bytes_per_second = 1;
    std::chrono::seconds window{60};
  };
  std::optional<LowSpeed> low_speed;
  // Certificates trusted in place of the system's (tests bring their own).
  std::optional<std::string> ca_file;
};

namespace detail {
struct ClientHandles;
}

class HttpClient {
 public:
  // Throws std::runtime_error when libcurl cannot be set up.
  explicit HttpClient(ClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpResult send(const Request& request) const;
  const ClientOptions& options() const { return options_; }

 private:
  ClientOptions options_;
  std::unique_ptr<detail::ClientHandles> handles_;
};

}  // namespace korval::http
