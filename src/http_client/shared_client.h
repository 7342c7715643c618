#pragma once
// The program's HTTP clients: the one shared client of the studio-server
// calls and the object-store uploads, and the settings of the clients that
// other operations build for themselves.
#include <memory>

#include "http_client/http_client.h"

namespace korval::http {

inline constexpr const char* kSharedUserAgent = "KORVAL-Tonvera/1.3.28";
inline constexpr const char* kPlainUserAgent = "KORVAL-Tonvera";

// 30 s per request, the versioned user agent, Cache-Control and Pragma
// "no-cache" on every request, and an in-memory cookie store.
ClientOptions shared_client_options();
// Builds the shared client; throws std::runtime_error naming "shared http
// client" and the cause.
std::unique_ptr<HttpClient> build_shared_http_client();
// The process's shared client, built by the first caller. Throws when the
// build fails; the next call then tries again.
const HttpClient& shared_http_client();

// The pack preview upload's own client: 60 s, no user agent.
ClientOptions preview_upload_client_options();
// Update downloads: the plain user agent; their time-outs are their own.
ClientOptions update_download_client_options();

}  // namespace korval::http
