#pragma once
// Opening a file, a folder or a link with the user's default application,
// the way the desktop itself does: GIO looks the handler up (mimeapps.list
// and the .desktop files of the XDG data folders) and starts it. No helper
// program (xdg-open) is needed, so nothing fails where one is missing.
#include <string>
#include <string_view>

#include "base/result.h"

namespace korval::platform {

// `target` is an absolute local path or a URL (https:, mailto:, ...). The
// handler is started on its own and not waited for. The error is the cause
// in Chinese, without the target, for the caller to name what it opened:
// "没有可以打开它的程序", "它不存在", "打开它的程序无法启动", "系统无法打开它".
Status open_with_default_app(const std::string& target);

// The texts of a page's request to open something, the target quoted as
// error texts quote an argument (`quoted_argument`): "无法打开<what>：<target>
// （<cause>）", `what` naming it for the user ("文件夹", "链接"); and
// "路径不存在：<path>" for a path that is not there to open.
std::string open_failure_text(std::string_view what, std::string_view target, std::string_view cause);
std::string missing_path_text(std::string_view path);

}  // namespace korval::platform
