#include "update/installer_start.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "update/update_hooks.h"
#include "update/installer_signature.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/os_error.h"

namespace korval {
namespace {

std::optional<std::string> read_whole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

// The bytes that were verified, in a folder only this user can write to, so
// nobody can swap the file between the check and the start.
std::string place_verified_copy(const std::string& bytes, const std::filesystem::path& name,
                                std::filesystem::path& out) {
  std::string err;
  const auto dir = platform::make_private_temp_dir(platform::temp_dir(), "korval-installer-", &err);
  if (dir.empty()) return err;
  out = dir / name;
  if (err = platform::write_file_atomically(out, bytes); !err.empty()) return err;
  std::error_code ec;
  std::filesystem::permissions(out, std::filesystem::perms::owner_all, ec);
  if (ec) return platform::os_error_text(ec);
  return {};
}

}  // namespace

std::string start_installer(const CommandContext& ctx, const std::string& installer_path) {
  std::error_code ec;
  const std::filesystem::path path(installer_path);
  if (!std::filesystem::exists(path, ec)) return "安装包文件不存在";

  auto data = read_whole(path);
  if (!data) return fmt::format("读取安装包失败：{}", platform::os_error_text(errno));
  auto signature = read_whole(installer_path + ".sig");
  if (!signature) return "安装包缺少签名，已拒绝启动";
  UpdateHooks hooks = update_hooks();
  if (std::string err = verify_installer_signature(hooks.public_key_hex, *data, *signature); !err.empty())
    return err;

  std::filesystem::path copy;
  if (std::string err = place_verified_copy(*data, path.filename(), copy); !err.empty()) {
    return fmt::format("启动安装程序失败（{}）", err);
  }
  if (std::string err = hooks.launch({copy.string(), "/P", "/R", "/UPDATE"}); !err.empty()) {
    return fmt::format("启动安装程序失败（{}）", err);
  }
  if (ctx.request_exit) ctx.request_exit(0);
  return {};
}

}  // namespace korval
