#include "update/update_launch.h"

#include <fmt/format.h>

#include "update/update_hooks.h"
#include "platform/atomic_file.h"

namespace korval {

std::string launch_update_helper(const std::filesystem::path& work_dir, const ApplySpec& spec) {
  std::string text;
  try {
    text = apply_spec_text(spec);
  } catch (const std::exception& e) {
    return fmt::format("无法生成更新任务：{}", e.what());
  }
  const auto task_path = work_dir / "apply.json";
  if (std::string err = platform::write_file_atomically(task_path, text); !err.empty()) {
    return fmt::format("无法写入更新任务：{}", err);
  }
  UpdateHooks hooks = update_hooks();
  // The program's path and id travel as arguments too, so the helper can
  // still wait for the program and start it again when the task is unreadable.
  std::string err =
      hooks.launch({hooks.helper.string(), task_path.string(), spec.exe, std::to_string(spec.pid)});
  if (!err.empty()) return fmt::format("无法启动更新程序（{}）", err);
  return {};
}

}  // namespace korval
