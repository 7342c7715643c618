/*
 * Finds the separation runtime's folder, its Python and the separation script under the client's
 * resource folder. It also derives a Python's home and its site-packages folder from the
 * interpreter's path. Finding the folder does not prove that it holds a Python, which is why the
 * Python is optional in what find_runtime_python returns.
 */
#include "stem_sep/runtime_location.h"

#include <system_error>

#include "base/text_util.h"
#include "platform/directory.h"
#include "update/runtime_location.h"

namespace fs = std::filesystem;

namespace korval::stem_sep {
namespace {

constexpr const char* kNoRuntimeText =
    "找不到客户端 stem-runtime 目录。请在仓库执行 scripts/prepare-stem-runtime-cpu.sh";

// A path that cannot be examined counts as no file instead of throwing.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

Result<fs::path> locate_stem_runtime(const CommandContext& ctx) {
  // An empty folder would turn the paths below into relative ones, searched from the working
  // directory.
  if (ctx.resource_dir.empty()) return Err(kNoRuntimeText);
  const fs::path beside = ctx.resource_dir / "stem-runtime";
  if (!update::runtime_python_in(beside).empty()) return beside;
  // Returned unchecked: find_runtime_python looks inside and leaves `python` empty if there is
  // none.
  return ctx.resource_dir / "resources" / "stem-runtime";
}

Result<RuntimePython> find_runtime_python(const CommandContext& ctx) {
  auto dir = locate_stem_runtime(ctx);
  if (!dir) return dir.err();
  RuntimePython found{std::nullopt, *dir};
  if (fs::path python = update::runtime_python_in(*dir); !python.empty()) found.python = python;
  return found;
}

Result<fs::path> locate_separation_script(const CommandContext& ctx) {
  if (!ctx.resource_dir.empty()) {
    fs::path script = ctx.resource_dir / "scripts" / "local_stem_separate.py";
    if (is_file(script)) return script;
  }
  return Err("找不到 local_stem_separate.py（请确认已随客户端打包）");
}

fs::path runtime_python_home(const fs::path& python) {
  // Works on the path's text alone, without following links: "/opt/rt/bin/python3" gives
  // "/opt/rt", and so does "/opt/rt/python".
  fs::path folder = python.parent_path();
  const std::string name = ascii_lower(folder.filename().string());
  if (name == "bin" || name == "scripts") return folder.parent_path();
  return folder;
}

fs::path runtime_site_packages(const fs::path& python) {
  // A virtual environment or an unpacked Python keeps its packages under
  // lib/python3.<minor>/site-packages; the first such folder is the one.
  const fs::path lib = runtime_python_home(python) / "lib";
  auto entries = platform::list_folder(lib.string());
  // The caller gets a path in any case, so this one may name a folder that does not exist.
  if (!entries) return lib / "python3" / "site-packages";
  for (const auto& entry : *entries) {
    if (entry.name.starts_with("python3.") && platform::is_folder((lib / entry.name).string()))
      return lib / entry.name / "site-packages";
  }
  return lib / "python3" / "site-packages";
}

}  // namespace korval::stem_sep
