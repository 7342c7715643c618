#include "http_client/curl_handles.h"

#include <stdexcept>
#include <string>

namespace korval::http::detail {
namespace {

constexpr std::size_t kMaxIdleHandles = 16;

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<ClientHandles*>(user)->share_locks.at(static_cast<std::size_t>(data)).lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) {
  static_cast<ClientHandles*>(user)->share_locks.at(static_cast<std::size_t>(data)).unlock();
}

}  // namespace

void ensure_curl_global() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK)
    throw std::runtime_error(std::string("libcurl initialisation failed: ") + curl_easy_strerror(rc));
}

ClientHandles::ClientHandles() {
  ensure_curl_global();
  share = curl_share_init();
  if (share == nullptr) throw std::runtime_error("libcurl share handle could not be created");
  bool ok = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_share) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_share) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) == CURLSHE_OK;
  if (!ok) {
    curl_share_cleanup(share);
    throw std::runtime_error("libcurl share handle could not be set up");
  }
}

ClientHandles::~ClientHandles() {
  for (CURL* easy : idle_) curl_easy_cleanup(easy);
  curl_share_cleanup(share);
}

CURL* ClientHandles::acquire() {
  {
    std::lock_guard lock(pool_mu_);
    if (!idle_.empty()) {
      CURL* easy = idle_.back();
      idle_.pop_back();
      return easy;
    }
  }
  return curl_easy_init();
}

void ClientHandles::release(CURL* easy) {
  if (easy == nullptr) return;
  // libcurl 7.88 (Debian 12's) drops the list of cookie files that
  // CURLOPT_COOKIEFILE builds without freeing it when the handle is reset
  // (mended in libcurl 8.0): every request of a client with a cookie store
  // leaked its entry. Emptying the list first frees it; the cookies
  // themselves live in the share handle and stay.
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, static_cast<char*>(nullptr));
  curl_easy_reset(easy);
  std::lock_guard lock(pool_mu_);
  if (idle_.size() < kMaxIdleHandles) {
    idle_.push_back(easy);
    return;
  }
  curl_easy_cleanup(easy);
}

}  // namespace korval::http::detail
