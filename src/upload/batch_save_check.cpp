/*
 * Finds out from a batch save's reply whether some items were left unsaved, and words the message
 * for it. incomplete_save_text decides from the three counts alone; format_save_failures then only
 * supplies the detail, with a general text when it yields no lines.
 */
#include "upload/batch_save_check.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text_util.h"
#include "studio_server/members.h"

namespace korval::upload {

using studio_server::integer_member;
using studio_server::string_member;

std::vector<std::string> format_save_failures(const Json& results) {
  std::vector<std::string> lines;
  if (!results.is_array()) return lines;
  for (const Json& r : results) {
    // Only a boolean true counts as success: a missing flag, the number 1 or an element that is no
    // object gets a line.
    const bool succeeded =
        r.is_object() && r.contains("success") && r["success"].is_boolean() && r["success"].get<bool>();
    if (succeeded) continue;
    std::string name = string_member(r, "title").value_or(string_member(r, "fileName").value_or("未知曲目"));
    std::string message = string_member(r, "message").value_or("保存失败");
    lines.push_back(quoted_argument(name) + "：" + quoted_argument(message));
  }
  return lines;
}

std::optional<std::string> incomplete_save_text(const Json& reply) {
  const Json data = reply.is_object() && reply.contains("data") ? reply["data"] : Json();
  const std::int64_t total = integer_member(data, "total").value_or(0);
  const std::int64_t succeeded = integer_member(data, "success_count").value_or(0);
  const std::int64_t failed = integer_member(data, "failed_count").value_or(0);
  // A total of 5 with 3 successes is incomplete even when failed_count is 0. Without counts there
  // is nothing to report.
  if (!(failed > 0 || (total > 0 && succeeded < total))) return std::nullopt;

  std::vector<std::string> lines =
      format_save_failures(data.is_object() && data.contains("results") ? data["results"] : Json());
  std::string detail =
      lines.empty() ? "保存失败，请查看服务器日志" : fmt::format("{}", fmt::join(lines, "；"));
  // Saturating: counts near the 64-bit limits must not wrap around.
  std::int64_t reported = 0;
  if (__builtin_add_overflow(succeeded, failed, &reported)) {
    reported =
        failed > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  // The larger figure is shown: total 3 with 2 saved and 2 failed reads as 4.
  return fmt::format("批量保存不完整：成功 {} / 总计 {}。{}", succeeded, std::max(total, reported), detail);
}

}  // namespace korval::upload
