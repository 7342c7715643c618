/*
 * Runs the window, link and folder operations the page asks for by name. run_shell_operation looks
 * the name up in one table and calls the function beside it; a name without an entry is refused.
 * The window functions act on shell.window, which must exist by then, and ignore their arguments.
 * The opening functions check their argument first and then share one helper that turns a failure
 * into text for the user.
 */
#include "shell/shell_operations.h"

#include <fmt/format.h>

#include <filesystem>

#include "base/text_util.h"
#include "platform/default_app.h"
#include "shell/automation.h"

namespace korval::shell {
namespace {

// Arguments that are no object, a missing key and a value of another type all come back as "", so
// callers have one case to refuse and no exception to catch.
std::string str_arg(const Json& args, const char* key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

// `what` names the target for the user: "链接" or "文件夹".
CommandResult open_with_default_handler(const std::string& target, std::string_view what) {
  if (auto opened = platform::open_with_default_app(target); !opened)
    return CommandResult::fail(platform::open_failure_text(what, target, opened.error()));
  return CommandResult::ok(nullptr);
}

CommandResult refused_address(std::string_view address) {
  return CommandResult::fail(fmt::format("不允许打开此地址：{}", quoted_argument(address)));
}

GtkWindow* window_of(Shell& shell) { return GTK_WINDOW(shell.window); }

// As with the other window requests here, ok means the request was made: the window manager
// carries it out later and may ignore it.
CommandResult minimize(Shell& shell, const Json&) {
  gtk_window_iconify(window_of(shell));
  return CommandResult::ok(nullptr);
}

CommandResult toggle_maximize(Shell& shell, const Json&) {
  GtkWindow* window = window_of(shell);
  // Reads the state GTK knows now, which can lag behind a request made just before.
  if (gtk_window_is_maximized(window))
    gtk_window_unmaximize(window);
  else
    gtk_window_maximize(window);
  return CommandResult::ok(nullptr);
}

CommandResult is_maximized(Shell& shell, const Json&) {
  // gboolean is an int; without the cast the page would get 1 or 0 instead of true or false.
  return CommandResult::ok(static_cast<bool>(gtk_window_is_maximized(window_of(shell))));
}

CommandResult close(Shell& shell, const Json&) {
  // Asks as the title bar's close button does, so a delete-event handler can still keep the window
  // open.
  gtk_window_close(window_of(shell));
  return CommandResult::ok(nullptr);
}

CommandResult set_focus(Shell& shell, const Json&) {
  gtk_window_present(window_of(shell));
  return CommandResult::ok(nullptr);
}

CommandResult scale_factor(Shell& shell, const Json&) {
  return CommandResult::ok(gtk_widget_get_scale_factor(shell.window));
}

CommandResult inner_size(Shell& shell, const Json&) {
  int w = 0, h = 0;
  gtk_window_get_size(window_of(shell), &w, &h);
  const int scale = gtk_widget_get_scale_factor(shell.window);
  // GTK counts in logical pixels and the page is given device pixels: 1200 x 800 at scale 2 is
  // answered as 2400 x 1600.
  return CommandResult::ok(OJson{{"width", w * scale}, {"height", h * scale}});
}

CommandResult title(Shell& shell, const Json&) {
  return CommandResult::ok(std::string(gtk_window_get_title(window_of(shell))));
}

CommandResult start_dragging(Shell& shell, const Json&) {
  // The move starts from the press that began the drag on the title bar.
  if (shell.last_press.valid) {
    // The window manager takes over the pointer from here and needs the button, root position and
    // time of the real press. Without a recorded press nothing moves, and the answer is still ok.
    gtk_window_begin_move_drag(window_of(shell), static_cast<gint>(shell.last_press.button),
                               static_cast<gint>(shell.last_press.x_root),
                               static_cast<gint>(shell.last_press.y_root), shell.last_press.time);
  }
  return CommandResult::ok(nullptr);
}

CommandResult shell_open(Shell&, const Json& args) {
  const std::string path = str_arg(args, "path");
  // The check has to come before the default handler sees the string, as nothing after it looks at
  // the address again.
  if (!shell_open_allowed(path)) return refused_address(path);
  return open_with_default_handler(path, "链接");
}

CommandResult open_url(Shell&, const Json& args) {
  const std::string url = str_arg(args, "url");
  if (!opener_url_allowed(url)) return refused_address(url);
  return open_with_default_handler(url, "链接");
}

CommandResult reveal_item_in_dir(Shell&, const Json& args) {
  const std::string path = str_arg(args, "path");
  std::error_code ec;
  // The error_code overload makes a path that cannot be examined count as missing instead of
  // throwing.
  if (path.empty() || !std::filesystem::exists(path, ec))
    return CommandResult::fail(platform::missing_path_text(path));
  // A folder is opened itself, a file through its parent: "/music/a.lrc" opens "/music".
  std::filesystem::path folder = std::filesystem::is_directory(path, ec)
                                     ? std::filesystem::path(path)
                                     : std::filesystem::path(path).parent_path();
  return open_with_default_handler(folder.string(), "文件夹");
}

struct ShellOperation {
  std::string_view name;
  CommandResult (*run)(Shell& shell, const Json& args);
};

// An entry here is what makes an operation callable from the page. Names are matched whole, and
// two of them share toggle_maximize.
constexpr ShellOperation kOperations[] = {
    {"plugin:window|minimize", minimize},
    {"plugin:window|toggle_maximize", toggle_maximize},
    {"plugin:window|internal_toggle_maximize", toggle_maximize},
    {"plugin:window|is_maximized", is_maximized},
    {"plugin:window|close", close},
    {"plugin:window|set_focus", set_focus},
    {"plugin:window|scale_factor", scale_factor},
    {"plugin:window|inner_size", inner_size},
    {"plugin:window|title", title},
    {"plugin:window|start_dragging", start_dragging},
    {"plugin:shell|open", shell_open},
    {"plugin:opener|open_url", open_url},
    {"plugin:opener|reveal_item_in_dir", reveal_item_in_dir},
};

}  // namespace

// Tests the prefix only, so it is also true for names the table lacks; run_shell_operation refuses
// those. substr shortens itself for a name under 7 characters, which then compares unequal.
bool is_shell_operation(std::string_view name) { return name.substr(0, 7) == "plugin:"; }

CommandResult run_shell_operation(Shell& shell, std::string_view name, const Json& args) {
  // Outside automation this name gets no special treatment and goes through the table like the
  // rest.
  if (shell.automation && name == kEmitEventsOperation) return emit_events_for_automation(shell, args);
  for (const ShellOperation& op : kOperations) {
    if (op.name == name) return op.run(shell, args);
  }
  return CommandResult::fail(fmt::format("{} not allowed", quoted_argument(name)));
}

}  // namespace korval::shell
