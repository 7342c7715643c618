#pragma once
#include <memory>

#include "shell/shell.h"

namespace korval::shell {

// Events to the page, delivered to its listen handlers on the main thread.
std::shared_ptr<EventSink> make_page_event_sink(WebKitWebView* view);
// Sends the events still gathering for the page now (main thread), so they
// arrive before the answer of the call that sent them.
void flush_page_events(EventSink* sink);
void emit_to_page(WebKitWebView* view, const std::string& event, const OJson& payload);

}  // namespace korval::shell
