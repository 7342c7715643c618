/*
 * Finds the script and the Python a transcription needs, each answered as a path or a message for
 * the user. The script is a plain file check under the resource folder. An interpreter is chosen
 * by running the import in it, since being on PATH says nothing about its modules.
 */
#include "lyric_video/whisper_launch.h"

#include "platform/directory.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace korval::lyric_video {

Result<fs::path> find_lyric_script(const CommandContext& ctx) {
  if (!ctx.resource_dir.empty()) {
    fs::path script = ctx.resource_dir / "scripts" / "local_lyric_video.py";
    if (platform::is_file(script.string())) return script;
  }
  return Err("找不到 local_lyric_video.py");
}

Result<fs::path> find_whisper_python(const CommandContext& ctx) {
  platform::RunOptions options;
  // An interpreter that hangs on import (a broken module, a stuck network
  // drive) must not hold the transcription for ever.
  options.time_limit = ctx.settings.lyric_video.probe_limit;
  options.capture_limit = 0;
  bool any_interpreter = false;
  for (const char* name : {"python3", "python"}) {
    fs::path program = platform::find_on_path(name);
    if (program.empty()) continue;
    auto probe = platform::run_process({program.string(), "-c", "import faster_whisper"}, options);
    if (!probe) continue;
    // Set as soon as a probe has run, even one that failed or timed out, so the closing message
    // asks for the module and not for Python itself.
    any_interpreter = true;
    if (!probe->timed_out && probe->exit_code == 0) return program;
  }
  if (!any_interpreter)
    return Err(
        "没有可用的 Python：找不到 python3 或 python。请先安装 Python 3，再运行：python3 -m pip install "
        "faster-whisper");
  return Err("没有可用的 Python，或未安装 faster-whisper。请运行：python3 -m pip install faster-whisper");
}

}  // namespace korval::lyric_video
