#include "shell/shell_operations.h"

#include <fmt/format.h>

#include "platform/process.h"

namespace korval {

bool is_shell_operation(std::string_view name) { return name.substr(0, 7) == "plugin:"; }

namespace {

std::string str_arg(const Json& args, const char* key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

CommandResult open_with_default_handler(const std::string& target) {
  if (auto started = platform::spawn_detached({"xdg-open", target}); !started)
    return CommandResult::fail(started.error());
  return CommandResult::ok(nullptr);
}

}  // namespace

CommandResult run_shell_operation(Shell& shell, std::string_view name, const Json& args) {
  GtkWindow* window = GTK_WINDOW(shell.window);
  if (name == "plugin:window|minimize") {
    gtk_window_iconify(window);
    return CommandResult::ok(nullptr);
  }
  if (name == "plugin:window|toggle_maximize" || name == "plugin:window|internal_toggle_maximize") {
    if (gtk_window_is_maximized(window))
      gtk_window_unmaximize(window);
    else
      gtk_window_maximize(window);
    return CommandResult::ok(nullptr);
  }
  if (name == "plugin:window|is_maximized")
    return CommandResult::ok(static_cast<bool>(gtk_window_is_maximized(window)));
  if (name == "plugin:window|close") {
    gtk_window_close(window);
    return CommandResult::ok(nullptr);
  }
  if (name == "plugin:window|set_focus") {
    gtk_window_present(window);
    return CommandResult::ok(nullptr);
  }
  if (name == "plugin:window|scale_factor")
    return CommandResult::ok(gtk_widget_get_scale_factor(shell.window));
  if (name == "plugin:window|inner_size") {
    int w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    const int scale = gtk_widget_get_scale_factor(shell.window);
    return CommandResult::ok(OJson{{"width", w * scale}, {"height", h * scale}});
  }
  if (name == "plugin:window|title") return CommandResult::ok(std::string(gtk_window_get_title(window)));
  if (name == "plugin:window|start_dragging") {
    // The move starts from the press that began the drag on the title bar.
    if (shell.last_press.valid) {
      gtk_window_begin_move_drag(window, static_cast<gint>(shell.last_press.button),
                                 static_cast<gint>(shell.last_press.x_root),
                                 static_cast<gint>(shell.last_press.y_root), shell.last_press.time);
    }
    return CommandResult::ok(nullptr);
  }
  if (name == "plugin:shell|open") {
    const std::string path = str_arg(args, "path");
    if (!shell_open_allowed(path)) return CommandResult::fail(fmt::format("不允许打开此地址：{}", path));
    return open_with_default_handler(path);
  }
  if (name == "plugin:opener|open_url") {
    const std::string url = str_arg(args, "url");
    if (!opener_url_allowed(url)) return CommandResult::fail(fmt::format("不允许打开此地址：{}", url));
    return open_with_default_handler(url);
  }
  if (name == "plugin:opener|reveal_item_in_dir") {
    const std::string path = str_arg(args, "path");
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec))
      return CommandResult::fail(fmt::format("路径不存在：{}", path));
    std::filesystem::path folder = std::filesystem::is_directory(path, ec)
                                       ? std::filesystem::path(path)
                                       : std::filesystem::path(path).parent_path();
    return open_with_default_handler(folder.string());
  }
  return CommandResult::fail(fmt::format("{} not allowed", name));
}

}  // namespace korval
