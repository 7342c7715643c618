#pragma once
#include <functional>
#include <memory>

#include "shell/shell.h"

namespace korval::shell {

// Events to the page, delivered to its listen handlers on the main thread.
std::shared_ptr<EventSink> make_page_event_sink(WebKitWebView* view);
// Sends the events still gathering for the page now (main thread), so they
// arrive before the answer of the call that sent them.
void flush_page_events(EventSink* sink);
// Runs `then` on the main thread once every event sent so far has reached
// the page (at once when none is on its way).
void after_page_events(EventSink* sink, std::function<void()> then);
// From now on events go over the call socket to this web process, which
// holds the page (main thread).
void route_page_events(EventSink* sink, std::shared_ptr<CallSocketPeer> peer);
void emit_to_page(WebKitWebView* view, const std::string& event, const OJson& payload);

}  // namespace korval::shell
