#include "fl_handoff/fl_handoff.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/result.h"
#include "base/text_util.h"
#include "platform/atomic_file.h"
#include "platform/default_app.h"
#include "platform/directory.h"
#include "platform/folders.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/work_entries.h"

namespace korval::fl_handoff {
namespace fs = std::filesystem;

namespace {

bool ends_with_ci(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && ascii_lower(s.substr(s.size() - suffix.size())) == suffix;
}

bool only_blanks(const std::string& s) { return trim_unicode_whitespace(s).empty(); }

bool is_executable_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// The program a file is handed to opens it as it starts. While held, the
// file is safe from another running instance's clean-up, and this run's end
// removes it. Only the latest hand-offs are held: a lock is an open
// descriptor, and one per file for the whole session would grow without
// bound. A file let go stays where it is; the end of the run, or a later
// start, removes it (remove_handoff_leftovers).
constexpr std::size_t kHeldHandoffs = 8;

void hold_while_recent(const fs::path& file) {
  static std::mutex mu;
  static auto* held = new std::deque<std::pair<fs::path, platform::HeldWorkEntry>>();
  const std::lock_guard lock(mu);
  // An earlier hand-off of the same name was replaced: its hold goes.
  std::erase_if(*held, [&](const auto& entry) { return entry.first == file; });
  while (held->size() >= kHeldHandoffs) held->pop_front();
  if (auto entry = platform::HeldWorkEntry::hold(file)) held->emplace_back(file, std::move(*entry));
}

}  // namespace

FlHandoffSettings default_fl_handoff_settings() {
  FlHandoffSettings s;
  s.temp_dir = platform::temp_dir();
  const char* prefix = std::getenv("WINEPREFIX");
  const fs::path wine =
      prefix != nullptr && *prefix != '\0' ? fs::path(prefix) : platform::home_dir() / ".wine";
  s.search_roots = {wine / "drive_c" / "Program Files" / "Image-Line",
                    wine / "drive_c" / "Program Files (x86)" / "Image-Line"};
  return s;
}

std::string midi_handoff_file_name(const std::string& requested) {
  std::string name = requested;
  for (char& c : name) {
    // A NUL cannot stand in a file name here; the nine others are the
    // characters no file name of the system may hold.
    if (c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '\\' ||
        c == '|' || c == '\0')
      c = '_';
  }
  if (ends_with_ci(name, ".mid") || ends_with_ci(name, ".midi")) return name;
  if (only_blanks(name)) return "korval.mid";
  return name + ".mid";
}

fs::path find_fl_studio(const std::vector<fs::path>& roots) {
  for (const auto& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    std::vector<fs::path> entries;
    fs::directory_iterator it(root, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      entries.push_back(it->path());
    }
    // Newest first: "FL Studio 21" before "FL Studio 2024" before "FL Studio 20".
    std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) { return b < a; });
    for (const auto& entry : entries) {
      for (const char* exe : {"FL64.exe", "FL.exe"}) {
        if (fs::is_regular_file(entry / exe, ec)) return entry / exe;
      }
    }
  }
  return {};
}

void remove_handoff_leftovers(const fs::path& temp_dir) {
  const fs::path dir = temp_dir / "korval-midi";
  platform::remove_unheld_work_entries(dir, [](std::string_view name) { return !name.starts_with("."); });
  (void)platform::remove_empty_folder(dir);
}

CommandResult send_midi_to_fl(const Bytes& data, const std::string& file_name,
                              const FlHandoffSettings& settings) {
  if (data.empty()) return CommandResult::fail("MIDI 数据为空");
  const fs::path dir = settings.temp_dir / "korval-midi";
  // The shared temporary folder lets anyone make korval-midi first: the
  // folder is used only when it is a real folder of this user's that no one
  // else may write into.
  if (auto made = platform::ensure_private_folder(dir); !made)
    return CommandResult::fail(fmt::format("创建临时目录失败：{}", made.error()));
  const fs::path file = dir / midi_handoff_file_name(file_name);
  auto written = platform::write_file_atomically(file, data.data(), data.size());
  // Another run's clean-up may have removed the folder while it was empty.
  if (!written && written.error() == platform::os_error_text(ENOENT) && platform::ensure_private_folder(dir))
    written = platform::write_file_atomically(file, data.data(), data.size());
  if (!written) return CommandResult::fail(fmt::format("写入 MIDI 失败：{}", written.error()));
  hold_while_recent(file);

  std::vector<std::string> argv;
  const char* configured = std::getenv("FL_STUDIO_PATH");
  if (configured != nullptr && is_executable_file(configured)) {
    argv = {configured, file.string()};
  } else if (fs::path exe = find_fl_studio(settings.search_roots); !exe.empty()) {
    argv = {settings.compat_layer, exe.string(), file.string()};
  }
  if (!argv.empty()) {
    if (auto started = platform::spawn_detached(argv); !started)
      return CommandResult::fail(fmt::format("启动 FL Studio 失败：{}", started.error()));
    return CommandResult::ok("已发送到 FL Studio\n" + file.string());
  }

  // A file no program takes is reported, not passed off as done.
  if (auto opened = platform::open_with_default_app(file.string()); !opened)
    return CommandResult::fail(
        fmt::format("打开 MIDI 失败：{}（{}）", quoted_argument(file.string()), opened.error()));
  return CommandResult::ok("未找到 FL Studio，已用默认程序打开\n" + file.string());
}

void bind_fl_handoff_commands(CommandBindings& b, FlHandoffSettings settings) {
  b.bind("send_midi_to_fl", [settings](const CommandContext&, const Args& a) {
    return send_midi_to_fl(a.bytes("data"), a.str("fileName"), settings);
  });
}

}  // namespace korval::fl_handoff
