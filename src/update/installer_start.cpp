#include "update/installer_start.h"

#include <fmt/format.h>

#include "platform/atomic_file.h"
#include "platform/file_reader.h"
#include "platform/folders.h"
#include "platform/os_error.h"
#include "update/installer_signature.h"
#include "update/update_hooks.h"

namespace korval::update {
namespace {

// The installer is checked as a whole, so it is held in memory once; the
// path comes from the page, so a pipe or device is refused by the reader and
// anything larger than an installer can be is refused before it is read.
constexpr std::uint64_t kInstallerReadLimit = 512ull * 1024 * 1024;
constexpr std::uint64_t kSignatureReadLimit = 64 * 1024;

// The bytes that were verified, in a folder only this user can write to, so
// nobody can swap the file between the check and the start.
Result<std::filesystem::path> place_verified_copy(const std::string& bytes,
                                                  const std::filesystem::path& name) {
  auto dir = platform::make_private_temp_dir(platform::temp_dir(), "korval-installer-");
  if (!dir) return dir.err();
  const std::filesystem::path out = *dir / name;
  if (auto written = platform::write_file_atomically(out, bytes); !written) return written.err();
  std::error_code ec;
  std::filesystem::permissions(out, std::filesystem::perms::owner_all, ec);
  if (ec) return platform::os_failure(ec);
  return out;
}

}  // namespace

Status start_installer(const CommandContext& ctx, const std::string& installer_path) {
  std::error_code ec;
  const std::filesystem::path path(installer_path);
  if (!std::filesystem::exists(path, ec)) return Err("安装包文件不存在");

  auto data = platform::read_whole_file(path, kInstallerReadLimit);
  if (!data) return Err(fmt::format("读取安装包失败：{}", data.error()));
  auto signature = platform::read_whole_file(installer_path + ".sig", kSignatureReadLimit);
  if (!signature) return Err("安装包缺少签名，已拒绝启动");
  const UpdateHooks hooks = resolved_update_hooks(ctx);
  if (auto verified = verify_installer_signature(hooks.public_key_hex, *data, *signature); !verified)
    return verified;

  auto copy = place_verified_copy(*data, path.filename());
  if (!copy) return Err(fmt::format("启动安装程序失败（{}）", copy.error()));
  if (auto started = hooks.launch({copy->string(), "/P", "/R", "/UPDATE"}); !started)
    return Err(fmt::format("启动安装程序失败（{}）", started.error()));
  if (ctx.request_exit) ctx.request_exit(0);
  return {};
}

}  // namespace korval::update
