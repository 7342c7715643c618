#include "platform/default_app.h"

#include <gio/gio.h>

#include <memory>

#include <fmt/format.h>

#include "base/text_util.h"

namespace korval::platform {
namespace {

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

// GLib's messages are English outside a Chinese locale, and name neither
// the file nor what to do: the page shows one of these instead.
std::string cause_of(const GError* error) {
  if (error != nullptr && error->domain == G_IO_ERROR) {
    if (error->code == G_IO_ERROR_NOT_FOUND) return "它不存在";
    if (error->code == G_IO_ERROR_NOT_SUPPORTED) return "没有可以打开它的程序";
  }
  if (error != nullptr && error->domain == G_SPAWN_ERROR) return "打开它的程序无法启动";
  return "系统无法打开它";
}

}  // namespace

Status open_with_default_app(const std::string& target) {
  if (target.empty()) return Err("它不存在");
  // A URL keeps its scheme; a path becomes a file: URI, with its bytes
  // escaped as GIO wants them.
  std::unique_ptr<gchar, GFree> scheme(g_uri_parse_scheme(target.c_str()));
  std::unique_ptr<gchar, GFree> uri;
  if (scheme) {
    uri.reset(g_strdup(target.c_str()));
  } else {
    GFile* file = g_file_new_for_path(target.c_str());
    uri.reset(g_file_get_uri(file));
    g_object_unref(file);
  }
  GError* raw = nullptr;
  const bool opened = g_app_info_launch_default_for_uri(uri.get(), nullptr, &raw) != FALSE;
  std::unique_ptr<GError, GErrorFree> error(raw);
  if (opened) return {};
  return Err(cause_of(error.get()));
}

std::string open_failure_text(std::string_view what, std::string_view target, std::string_view cause) {
  return fmt::format("无法打开{}：{}（{}）", what, quoted_argument(target), cause);
}

std::string missing_path_text(std::string_view path) {
  return fmt::format("路径不存在：{}", quoted_argument(path));
}

}  // namespace korval::platform
