/*
 * Holds the settings of the program's HTTP clients and builds the shared one on first use, passing
 * a construction failure on with a prefix that names the client.
 */
#include "http_client/shared_client.h"

#include <stdexcept>
#include <string>

#include "http_client/built_once.h"

namespace korval::http {

ClientOptions shared_client_options() {
  ClientOptions o;
  o.timeout = std::chrono::seconds(30);
  o.user_agent = kSharedUserAgent;
  o.default_headers = {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
  o.cookie_store = true;
  return o;
}

std::unique_ptr<HttpClient> build_shared_http_client() {
  try {
    return std::make_unique<HttpClient>(shared_client_options());
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("failed to build shared http client: ") + e.what());
  }
}

// The function-local static gives all callers in the process the same client.
const HttpClient& shared_http_client() {
  static BuiltOnce<HttpClient> client(build_shared_http_client);
  return client.get();
}

ClientOptions preview_upload_client_options() {
  ClientOptions o;
  o.timeout = std::chrono::seconds(60);
  return o;
}

// The total timeout keeps its default of 0, so the client sets no limit on a long download.
ClientOptions update_download_client_options() {
  ClientOptions o;
  o.user_agent = kPlainUserAgent;
  return o;
}

}  // namespace korval::http
