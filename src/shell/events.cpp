#include "shell/events.h"

#include <deque>
#include <functional>
#include <mutex>

namespace korval::shell {
namespace {

// Events sent from task threads gather until the main thread takes them, and
// reach the page together: a burst of progress events costs one round
// through the web process, not one each. They go over the call socket to
// the web process that holds the page when it has one (in order with the
// answers written there), else as one script run.
class PageEventSink : public EventSink {
 public:
  explicit PageEventSink(WebKitWebView* view) : view_(view) {
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }
  void emit(const std::string& event, const OJson& payload) override {
    // The text is written on the sender's thread, off the main loop.
    std::string pair =
        "[" + OJson(event).dump() + "," + payload.dump(-1, ' ', false, OJson::error_handler_t::replace) + "]";
    bool schedule = false;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!waiting_.empty()) waiting_ += ',';
      waiting_ += pair;
      schedule = !flush_scheduled_;
      flush_scheduled_ = true;
    }
    if (schedule) run_on_main([this] { flush(); });
  }

  // Main thread only.
  void flush() {
    std::string pairs;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      pairs.swap(waiting_);
      flush_scheduled_ = false;
    }
    if (pairs.empty() || view_ == nullptr) return;
    std::string list = "[" + pairs + "]";
    if (route_ && route_->open()) {
      // Behind events still on their way as scripts (the route has just
      // changed), never ahead of them.
      if (in_flight_ > 0)
        after_scripts_.push_back(
            [route = route_, list = std::move(list)]() mutable { route->events(std::move(list)); });
      else
        route_->events(std::move(list));
      return;
    }
    const std::string script =
        "(function(k){if(!k)return;for(const e of " + list + ")k.__deliver(e[0],e[1]);})(window.__KORVAL__)";
    ++in_flight_;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, on_delivered, this);
  }

  // Main thread only: runs `then` once the events sent so far as scripts
  // have run in the page. Answers written to the call socket wait so; the
  // page then never sees an answer before the events its command sent.
  void after_delivered(std::function<void()> then) {
    flush();
    if (in_flight_ == 0) {
      then();
      return;
    }
    after_scripts_.push_back(std::move(then));
  }

  void use_route(std::shared_ptr<CallSocketPeer> peer) {
    if (peer == route_) return;
    // Events already on their way as scripts stay ahead of later ones.
    flush();
    route_ = std::move(peer);
  }

 private:
  // Also called when the script failed or the web view went: either way the
  // events have gone as far as they will.
  static void on_delivered(GObject* view, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<PageEventSink*>(data);
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
      g_object_unref(value);
    if (error != nullptr) g_error_free(error);
    if (--self->in_flight_ > 0) return;
    auto waiting = std::move(self->after_scripts_);
    self->after_scripts_.clear();
    for (auto& then : waiting) then();
  }

  WebKitWebView* view_;
  std::mutex mutex_;
  std::string waiting_;  // [event, payload] pairs, comma-separated
  bool flush_scheduled_ = false;
  // Main thread only.
  int in_flight_ = 0;
  // What waits for the events still on their way as scripts: answers, and
  // events that came after the route changed to the socket.
  std::deque<std::function<void()>> after_scripts_;
  std::shared_ptr<CallSocketPeer> route_;
};

}  // namespace

std::shared_ptr<EventSink> make_page_event_sink(WebKitWebView* view) {
  return std::make_shared<PageEventSink>(view);
}

void flush_page_events(EventSink* sink) {
  if (auto* page = dynamic_cast<PageEventSink*>(sink)) page->flush();
}

void after_page_events(EventSink* sink, std::function<void()> then) {
  if (auto* page = dynamic_cast<PageEventSink*>(sink))
    page->after_delivered(std::move(then));
  else
    then();
}

void route_page_events(EventSink* sink, std::shared_ptr<CallSocketPeer> peer) {
  if (auto* page = dynamic_cast<PageEventSink*>(sink)) page->use_route(std::move(peer));
}

void emit_to_page(WebKitWebView* view, const std::string& event, const OJson& payload) {
  std::string script = "window.__KORVAL__&&window.__KORVAL__.__deliver(" + OJson(event).dump() + "," +
                       payload.dump(-1, ' ', false, OJson::error_handler_t::replace) + ")";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace korval::shell
