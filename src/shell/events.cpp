#include "shell/events.h"

#include <mutex>

namespace korval::shell {
namespace {

// Events sent from task threads gather until the main thread takes them, and
// reach the page in one script run: a burst of progress events costs one
// round through the web process, not one each.
class PageEventSink : public EventSink {
 public:
  explicit PageEventSink(WebKitWebView* view) : view_(view) {
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }
  void emit(const std::string& event, const OJson& payload) override {
    // The text is written on the sender's thread, off the main loop.
    std::string call = "k.__deliver(" + OJson(event).dump() + "," +
                       payload.dump(-1, ' ', false, OJson::error_handler_t::replace) + ");";
    bool schedule = false;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      waiting_ += call;
      schedule = !flush_scheduled_;
      flush_scheduled_ = true;
    }
    if (schedule) run_on_main([this] { flush(); });
  }

  // Main thread only.
  void flush() {
    std::string calls;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      calls.swap(waiting_);
      flush_scheduled_ = false;
    }
    if (calls.empty() || view_ == nullptr) return;
    const std::string script = "(function(k){if(!k)return;" + calls + "})(window.__KORVAL__)";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

 private:
  WebKitWebView* view_;
  std::mutex mutex_;
  std::string waiting_;
  bool flush_scheduled_ = false;
};

}  // namespace

std::shared_ptr<EventSink> make_page_event_sink(WebKitWebView* view) {
  return std::make_shared<PageEventSink>(view);
}

void flush_page_events(EventSink* sink) {
  if (auto* page = dynamic_cast<PageEventSink*>(sink)) page->flush();
}

void emit_to_page(WebKitWebView* view, const std::string& event, const OJson& payload) {
  std::string script = "window.__KORVAL__&&window.__KORVAL__.__deliver(" + OJson(event).dump() + "," +
                       payload.dump(-1, ' ', false, OJson::error_handler_t::replace) + ")";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace korval::shell
