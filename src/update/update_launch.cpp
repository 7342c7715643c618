#include "update/update_launch.h"

#include <fmt/format.h>

#include "platform/atomic_file.h"

namespace korval::update {

Status launch_update_helper(const UpdateHooks& hooks, const std::filesystem::path& work_dir,
                            const ApplySpec& spec) {
  std::string text;
  try {
    text = apply_spec_text(spec);
  } catch (const std::exception& e) {
    return Err(fmt::format("无法生成更新任务：{}", e.what()));
  }
  const auto task_path = work_dir / "apply.json";
  if (auto written = platform::write_file_atomically(task_path, text); !written)
    return Err(fmt::format("无法写入更新任务：{}", written.error()));
  // The program's path and id travel as arguments too, so the helper can
  // still wait for the program and start it again when the task is unreadable.
  if (auto started =
          hooks.launch({hooks.helper.string(), task_path.string(), spec.exe, std::to_string(spec.pid)});
      !started)
    return Err(fmt::format("无法启动更新程序（{}）", started.error()));
  return {};
}

}  // namespace korval::update
