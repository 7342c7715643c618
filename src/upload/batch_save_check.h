#pragma once
// A batch save that the server only partly did: counted from the reply's
// data before its code is judged, so a partial save is never shown as done.
#include <optional>
#include <vector>
#include <string>

#include "commands/command_types.h"

namespace korval::upload {

// One line per failed element of `results`: "{title or fileName or
// 未知曲目}：{message or 保存失败}".
std::vector<std::string> format_save_failures(const Json& results);

// "批量保存不完整：成功 {} / 总计 {}。{}" when the reply's data reports a
// failure or fewer successes than its total; nothing otherwise.
std::optional<std::string> incomplete_save_text(const Json& reply);

}  // namespace korval::upload
