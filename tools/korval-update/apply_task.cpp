#include "apply_task.h"

#include <system_error>

#include "platform/atomic_file.h"
#include "platform/process.h"
#include "replace_transaction.h"
#include "runtime_archive.h"
#include "runtime_carry_over.h"
#include "update/sha256.h"

namespace korval::update::helper {
namespace fs = std::filesystem;
namespace {

// A failed runtime step logs its fixed line whole, and the cause on a line
// of its own below it.
Err runtime_failed(const std::string& cause) { return Err("运行时解压失败\n" + cause); }

bool verified(const std::string& path, const std::string& expected) {
  return sha256_file_hex(path) == expected;
}

// The runtime, complete with its stamp and with what the installed one held
// beyond its archive, in a new folder beside its target, ready to be
// swapped in.
Status stage_runtime(const ApplySpec& spec, const fs::path& fresh) {
  if (!verified(spec.runtime_zip, spec.runtime_sha256)) return runtime_failed("运行时压缩包校验不符");
  std::error_code ec;
  fs::remove_all(fresh, ec);
  if (auto unpacked = unpack_runtime_archive(spec.runtime_zip, fresh); !unpacked)
    return runtime_failed(unpacked.error());
  if (auto carried = carry_over_old_runtime(spec.runtime_dest, fresh); !carried)
    return runtime_failed(carried.error());
  if (!spec.runtime_stamp.empty()) {
    fs::path rel = fs::path(spec.runtime_stamp).lexically_relative(spec.runtime_dest);
    bool inside = !rel.empty() && *rel.begin() != "..";
    fs::path stamp = inside ? fresh / rel : fs::path(spec.runtime_stamp);
    if (auto written = platform::write_file_atomically(stamp, runtime_stamp_text(spec.runtime_version));
        !written)
      return Err("无法写入运行时版本：" + written.error());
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

Status apply_task(const ApplySpec& spec, const HelperTiming& timing) {
  const std::string tag = std::to_string(platform::current_process_id());
  const bool with_runtime = !spec.runtime_zip.empty();
  const fs::path runtime_dest = spec.runtime_dest;
  const fs::path fresh =
      runtime_dest.parent_path() / ("." + runtime_dest.filename().string() + ".korval-unpack-" + tag);

  // Everything is checked and unpacked before the first installed file changes.
  for (const auto& f : spec.files) {
    if (!verified(f.src, f.sha256)) return Err("更新文件校验失败：" + f.src);
  }
  if (with_runtime) {
    if (auto staged = stage_runtime(spec, fresh); !staged) {
      std::error_code ec;
      fs::remove_all(fresh, ec);
      return staged;
    }
  }

  ReplaceTransaction tx(timing, tag);
  Status done;
  for (const auto& f : spec.files) {
    done = tx.replace_file(f.src, f.dest);
    if (!done) break;
  }
  if (done && with_runtime) {
    if (auto swapped = tx.swap_folder(fresh, runtime_dest); !swapped) done = runtime_failed(swapped.error());
  }
  if (done) {
    tx.commit();
    return {};
  }
  std::string log = done.error();
  for (const auto& problem : tx.rollback()) log += "\n" + problem;
  std::error_code ec;
  fs::remove_all(fresh, ec);
  return Err(log);
}

}  // namespace korval::update::helper
