#pragma once
// The libcurl objects behind one HttpClient: a share handle for DNS answers,
// TLS sessions and cookies (safe across threads, unlike a shared connection
// cache), and a pool of idle easy handles, each keeping its own live
// connections so that later requests reuse them.
#include <curl/curl.h>

#include <array>
#include <mutex>
#include <vector>

namespace korval::http::detail {

// libcurl's process-wide set-up, done once; throws std::runtime_error when
// it fails.
void ensure_curl_global();

struct ClientHandles {
  ClientHandles();  // throws std::runtime_error
  ~ClientHandles();
  ClientHandles(const ClientHandles&) = delete;
  ClientHandles& operator=(const ClientHandles&) = delete;

  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

  // An easy handle in its reset state; nullptr when libcurl has no memory.
  CURL* acquire();
  // Reset and kept for the next request (or cleaned up if the pool is full).
  void release(CURL* easy);

 private:
  std::mutex pool_mu_;
  std::vector<CURL*> idle_;
};

}  // namespace korval::http::detail
