// korval-update: finishes a file update after the program has exited.
// It reads the task file "apply.json", waits for the program to end,
// replaces the installed files and the runtime as one change (put back
// when any step fails), logs failures to "apply.log" beside the task, and
// in every case starts the program again.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "apply_task.h"
#include "update/apply_spec.h"
#include "helper_options.h"
#include "platform/process.h"
#include "process_wait.h"

namespace {

using namespace korval;
using namespace korval::update_helper;

void append_log(const std::filesystem::path& log, const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  for (const auto& line : lines) {
    std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
  }
  ::close(fd);
}

std::optional<ApplySpec> read_task(const std::filesystem::path& path, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "无法读取更新任务：" + path.string();
    return std::nullopt;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string error;
  auto spec = parse_apply_spec(ss.str(), &error);
  if (!spec) why = "无法读取更新任务：" + error;
  return spec;
}

}  // namespace

int main(int argc, char** argv) {
  std::string usage_error;
  auto options = parse_helper_options(argc, argv, &usage_error);
  if (!options) {
    std::fprintf(stderr, "%s\n", usage_error.c_str());
    return 2;
  }
  const auto log = options->task_file.parent_path() / "apply.log";
  std::vector<std::string> lines;

  std::string why;
  auto spec = read_task(options->task_file, why);
  if (!spec) lines.push_back(why);

  const auto& t = options->timing;
  wait_for_exit(options->pid, t.wait_limit, t.poll, t.settle);
  if (spec) lines = apply_task(*spec, t);

  append_log(log, lines);
  bool failed = !lines.empty();

  std::error_code ec;
  if (!options->program.empty() && std::filesystem::exists(options->program, ec)) {
    if (std::string err = platform::spawn_detached({options->program.string()}); !err.empty()) {
      append_log(log, {"无法重新启动程序：" + err});
      failed = true;
    }
  }
  return failed ? 1 : 0;
}
