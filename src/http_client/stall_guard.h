#pragma once
// Long uploads under a client with a total time-out: the request runs
// without the total limit and fails instead once nothing has moved, up or
// down, for a whole window. A 2 GB upload over a slow line then finishes,
// while a dead connection still ends.
#include <chrono>

#include "http_client/http_client.h"

namespace korval::http {

inline constexpr std::chrono::milliseconds kDefaultStallWindow{30000};

// The request's own progress and head callbacks still run (and may still
// stop the request). A stall before the reply's head fails as a send error
// naming the URL; a stall once the head has come fails as a failed read of
// the body, as any other broken reply body does.
HttpResult send_with_stall_limit(const HttpClient& client, Request request,
                                 std::chrono::milliseconds window = kDefaultStallWindow);

}  // namespace korval::http
