// The few direct file operations the page needs, and the version.
#include "files/file_commands.h"

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/text_util.h"
#include "base/utf8.h"
#include "platform/atomic_file.h"
#include "platform/default_app.h"
#include "platform/directory.h"
#include "platform/file_reader.h"
#include "platform/large_buffer.h"
#include "platform/os_error.h"
#include "platform/output_files.h"
#include "platform/process.h"

namespace korval::files {
namespace {

namespace fs = std::filesystem;

// The page plays short clips through this; a whole file travels to it as
// Base64 text, so a larger one is refused rather than held several times.
constexpr std::uint64_t kBase64ReadLimit = 64ull * 1024 * 1024;

CommandResult read_file_base64(const std::string& path) {
  auto data = platform::read_whole_file(path, kBase64ReadLimit);
  if (!data) return CommandResult::fail(data.error());
  // Encoded once, straight into the answer's JSON text: Base64 needs no escapes.
  std::string text;
  platform::reserve_large(text, 4 * ((data->size() + 2) / 3) + 3);
  text += '"';
  base64_append(text, reinterpret_cast<const std::uint8_t*>(data->data()), data->size());
  text += '"';
  return CommandResult::ok_written(std::move(text));
}

// `create_new`: the page names a file it means to create (an automatic save
// under a generated name); one that exists already is never replaced, and the
// page is told so by the text "文件已存在：{path}" and picks another name.
CommandResult write_file_bytes(const std::string& path, const Bytes& data, bool create_new) {
  if (trim_unicode_whitespace(path).empty()) return CommandResult::fail("未选择保存路径");
  fs::path p(path);
  if (auto whole = platform::check_absolute_save_path(p); !whole) return CommandResult::fail(whole.error());
  if (p.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    if (ec) return CommandResult::fail(fmt::format("创建目录失败：{}", platform::os_error_text(ec)));
  }
  if (create_new) {
    if (auto written = platform::write_new_file_atomically(p, data.data(), data.size()); !written) {
      if (written.error() == platform::os_error_text(EEXIST))
        return CommandResult::fail(fmt::format("文件已存在：{}", quoted_argument(path)));
      return CommandResult::fail(fmt::format("写入失败：{}", written.error()));
    }
    return CommandResult::ok(nullptr);
  }
  // Written beside the target and renamed, so a failed write never leaves a
  // half-written file in place of the old one.
  if (auto written = platform::write_file_atomically(p, data.data(), data.size()); !written)
    return CommandResult::fail(fmt::format("写入失败：{}", written.error()));
  return CommandResult::ok(nullptr);
}

bool is_listed_audio_extension(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return false;
  static const char* const kExts[] = {"mp3", "wav", "flac", "m4a", "aiff", "ogg", "aac", "wma"};
  std::string ext = ascii_lower(name.substr(dot + 1));
  return std::any_of(std::begin(kExts), std::end(kExts), [&](const char* e) { return ext == e; });
}

CommandResult list_audio_files_in_dir(const std::string& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return CommandResult::fail("不是有效文件夹");
  std::vector<std::string> out;
  fs::directory_iterator it(dir, ec);
  if (ec) return CommandResult::fail(platform::os_error_text(ec));
  const bool ends_with_sep = !dir.empty() && dir.back() == '/';
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return CommandResult::fail(platform::os_error_text(ec));
    const std::string name = it->path().filename().string();
    // Regular files only, following links: a pipe or a link to a device
    // named ".mp3" would hold whoever reads it next.
    if (!platform::is_file(it->path().string())) continue;
    if (!is_listed_audio_extension(name)) continue;
    // Answered as text: invalid sequences of a name become U+FFFD, and the
    // list is sorted by the texts the page receives.
    out.push_back(to_valid_utf8(ends_with_sep ? dir + name : dir + "/" + name));
  }
  if (ec) return CommandResult::fail(platform::os_error_text(ec));
  std::sort(out.begin(), out.end());
  return CommandResult::ok(out);
}

CommandResult open_path(const std::string& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return CommandResult::fail(platform::missing_path_text(path));
  std::string folder = path;
  if (!fs::is_directory(status)) {
    fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) folder = parent.string();
  }
  if (auto opened = platform::open_with_default_app(folder); !opened)
    return CommandResult::fail(platform::open_failure_text("文件夹", folder, opened.error()));
  return CommandResult::ok(nullptr);
}

}  // namespace

void bind_file_commands(CommandBindings& b) {
  b.bind("get_version",
         [](const CommandContext& ctx, const Args&) { return CommandResult::ok(ctx.settings.version); });
  b.bind("read_file_base64",
         [](const CommandContext&, const Args& a) { return read_file_base64(a.str("filePath")); });
  b.bind("write_file_bytes", [](const CommandContext&, const Args& a) {
    return write_file_bytes(a.str("filePath"), a.bytes("data"), a.opt_bool("createNew").value_or(false));
  });
  b.bind("list_audio_files_in_dir",
         [](const CommandContext&, const Args& a) { return list_audio_files_in_dir(a.str("dir")); });
  b.bind("open_path", [](const CommandContext&, const Args& a) { return open_path(a.str("path")); });
}

}  // namespace korval::files
