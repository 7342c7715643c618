#include "http_client/stall_guard.h"

#include <fmt/format.h>

namespace korval::http {

HttpResult send_with_stall_limit(const HttpClient& client, Request request,
                                 std::chrono::milliseconds window) {
  using Clock = std::chrono::steady_clock;
  ProgressFn inner_progress = std::move(request.on_progress);
  HeadFn inner_head = std::move(request.on_head);
  Progress last;
  auto last_change = Clock::now();
  bool stalled = false;
  bool head_seen = false;
  // libcurl calls back at least about once a second even when idle, so the
  // window is kept to within about a second.
  request.on_progress = [&](const Progress& p) {
    const auto now = Clock::now();
    if (p.uploaded != last.uploaded || p.downloaded != last.downloaded) {
      last = p;
      last_change = now;
    } else if (now - last_change >= window) {
      stalled = true;
      return false;
    }
    return inner_progress ? inner_progress(p) : true;
  };
  request.on_head = [&](const ResponseHead& head) {
    head_seen = true;
    return inner_head ? inner_head(head) : true;
  };
  request.timeout = std::chrono::milliseconds(0);  // no total limit

  HttpResult result = client.send(request);
  if (!result && stalled) {
    TransportError e = result.error();
    // Once the head has come the request went out whole: what stalled is
    // the reading of the reply, which sending again would not mend.
    e.kind = head_seen ? ErrorKind::Body : ErrorKind::Send;
    e.detail = fmt::format("no data moved for {} ms", window.count());
    return e;
  }
  return result;
}

}  // namespace korval::http
