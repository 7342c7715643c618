// korval-update: finishes a file update after the program has exited.
// It reads the task file "apply.json", waits for the program to end,
// replaces the installed files and the runtime as one change (put back
// when any step fails), logs failures to "apply.log" beside the task, and
// in every case starts the program again.
#include <cstdio>
#include <system_error>

#include "apply_task.h"
#include "helper_options.h"
#include "platform/file_reader.h"
#include "platform/file_writer.h"
#include "platform/process.h"
#include "process_wait.h"
#include "update/apply_spec.h"

namespace {

using namespace korval;
using namespace korval::update;
using namespace korval::update::helper;

// Best effort: a log that cannot be written must not keep the program from
// starting again.
void append_log(const std::filesystem::path& log, const Status& outcome) {
  if (!outcome) (void)platform::append_to_file(log, outcome.error() + "\n");
}

Result<ApplySpec> read_task(const std::filesystem::path& path) {
  auto text = platform::read_whole_file(path);
  if (!text) return Err("无法读取更新任务：" + path.string());
  auto spec = parse_apply_spec(*text);
  if (!spec) return Err("无法读取更新任务：" + spec.error());
  return spec;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_helper_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "%s\n", options.error().c_str());
    return 2;
  }
  const auto log = options->task_file.parent_path() / "apply.log";

  auto spec = read_task(options->task_file);
  const auto& t = options->timing;
  wait_for_exit(options->pid, t.wait_limit, t.poll, t.settle);
  const Status outcome = spec ? apply_task(*spec, t) : Status(spec.err());
  append_log(log, outcome);
  bool failed = !outcome;

  std::error_code ec;
  if (!options->program.empty() && std::filesystem::exists(options->program, ec)) {
    if (auto started = platform::spawn_detached({options->program.string()}); !started) {
      append_log(log, Err("无法重新启动程序：" + started.error()));
      failed = true;
    }
  }
  return failed ? 1 : 0;
}
