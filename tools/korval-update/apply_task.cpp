#include "apply_task.h"

#include <system_error>

#include "update/sha256.h"
#include "platform/atomic_file.h"
#include "platform/process.h"
#include "replace_transaction.h"
#include "runtime_archive.h"
#include "runtime_carry_over.h"

namespace korval::update_helper {
namespace fs = std::filesystem;
namespace {

bool verified(const std::string& path, const std::string& expected) {
  auto digest = sha256_file_hex(path);
  return digest && *digest == expected;
}

// The runtime, complete with its stamp and with what the installed one held
// beyond its archive, in a new folder beside its target; empty when it is
// ready to be swapped in.
std::string stage_runtime(const ApplySpec& spec, const fs::path& fresh) {
  if (!verified(spec.runtime_zip, spec.runtime_sha256)) return "运行时解压失败：运行时压缩包校验不符";
  std::error_code ec;
  fs::remove_all(fresh, ec);
  if (std::string err = unpack_runtime_archive(spec.runtime_zip, fresh); !err.empty()) {
    return "运行时解压失败：" + err;
  }
  if (std::string err = carry_over_old_runtime(spec.runtime_dest, fresh); !err.empty()) {
    return "运行时解压失败：" + err;
  }
  if (!spec.runtime_stamp.empty()) {
    fs::path rel = fs::path(spec.runtime_stamp).lexically_relative(spec.runtime_dest);
    bool inside = !rel.empty() && *rel.begin() != "..";
    fs::path stamp = inside ? fresh / rel : fs::path(spec.runtime_stamp);
    if (std::string err = platform::write_file_atomically(stamp, runtime_stamp_text(spec.runtime_version));
        !err.empty()) {
      return "无法写入运行时版本：" + err;
    }
  }
  return {};
}

}  // namespace

std::string runtime_stamp_text(const std::string& version) {
  std::string out;
  for (std::size_t i = 0; i < version.size();) {
    auto c = static_cast<unsigned char>(version[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    out += '?';
    // One question mark per character, not per byte.
    ++i;
    while (i < version.size() && (static_cast<unsigned char>(version[i]) & 0xC0) == 0x80) ++i;
  }
  return out + "\n";
}

std::vector<std::string> apply_task(const ApplySpec& spec, const HelperTiming& timing) {
  const std::string tag = std::to_string(platform::current_process_id());
  const bool with_runtime = !spec.runtime_zip.empty();
  const fs::path runtime_dest = spec.runtime_dest;
  const fs::path fresh =
      runtime_dest.parent_path() / ("." + runtime_dest.filename().string() + ".korval-unpack-" + tag);

  // Everything is checked and unpacked before the first installed file changes.
  for (const auto& f : spec.files) {
    if (!verified(f.src, f.sha256)) return {"更新文件校验失败：" + f.src};
  }
  if (with_runtime) {
    if (std::string err = stage_runtime(spec, fresh); !err.empty()) {
      std::error_code ec;
      fs::remove_all(fresh, ec);
      return {err};
    }
  }

  ReplaceTransaction tx(timing, tag);
  std::string failure;
  for (const auto& f : spec.files) {
    failure = tx.replace_file(f.src, f.dest);
    if (!failure.empty()) break;
  }
  if (failure.empty() && with_runtime) {
    if (std::string err = tx.swap_folder(fresh, runtime_dest); !err.empty())
      failure = "运行时解压失败：" + err;
  }
  if (failure.empty()) {
    tx.commit();
    return {};
  }
  std::vector<std::string> lines{failure};
  for (auto& problem : tx.rollback()) lines.push_back(std::move(problem));
  std::error_code ec;
  fs::remove_all(fresh, ec);
  return lines;
}

}  // namespace korval::update_helper
