#include "shell/events.h"

namespace korval::shell {
namespace {

class PageEventSink : public EventSink {
 public:
  explicit PageEventSink(WebKitWebView* view) : view_(view) {
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }
  void emit(const std::string& event, const OJson& payload) override {
    run_on_main([this, event, payload] {
      if (view_ != nullptr) emit_to_page(view_, event, payload);
    });
  }

 private:
  WebKitWebView* view_;
};

}  // namespace

std::shared_ptr<EventSink> make_page_event_sink(WebKitWebView* view) {
  return std::make_shared<PageEventSink>(view);
}

void emit_to_page(WebKitWebView* view, const std::string& event, const OJson& payload) {
  std::string script = "window.__KORVAL__&&window.__KORVAL__.__deliver(" + OJson(event).dump() + "," +
                       payload.dump(-1, ' ', false, OJson::error_handler_t::replace) + ")";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace korval::shell
