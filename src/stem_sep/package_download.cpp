/*
 * Downloads one package and accepts it only when its SHA-256 matches. The digest is settled before
 * any request, then the site is probed for the total size and for range support, which together
 * choose between pieces and a single stream. Each attempt ends in a check of what arrived; a file
 * that fails it is removed before the next attempt. Failures marked as local to this machine end
 * the attempts early.
 */
#include "stem_sep/package_download.h"

#include <charconv>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/text_util.h"
#include "base/utf8.h"
#include "http_client/shared_client.h"
#include "stem_sep/progress.h"
#include "stem_sep/ranged_download.h"
#include "stem_sep/resumable_download.h"
#include "stem_sep/runtime_text.h"
#include "commands/built_in_digests.h"
#include "stem_sep/expected_digests.h"
#include "stem_sep/runtime_location.h"
#include "update/sha256.h"

namespace fs = std::filesystem;

namespace korval::stem_sep {
namespace {

constexpr int kAttempts = 4;

// Header values with other bytes are treated by the callers as if the header were absent.
bool visible_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

struct SiteFile {
  std::uint64_t total = 0;
  bool ranges = false;
};

// HEAD first; a host that refuses it is asked for its first byte.
Result<SiteFile> probe_site_file(const http::HttpClient& client, const std::string& address) {
  std::optional<http::ResponseHead> head;
  http::Request probe;
  probe.method = http::Method::Head;
  probe.url = address;
  probe.on_head = [&](const http::ResponseHead& h) {
    head = h;
    return true;
  };
  (void)client.send(probe);
  // A HEAD answer counts only with a 2xx status and a length above zero; otherwise the one-byte
  // request below decides. The outcome of send is ignored because a usable head is all that
  // matters.
  if (head && head->status >= 200 && head->status <= 299 && head->content_length.value_or(0) != 0) {
    auto accept = head->header("Accept-Ranges");
    // Apart from case and surrounding blanks the value must be exactly "bytes"; a list of units
    // does not count.
    bool ranges = head->status == 206 || (accept && visible_ascii(*accept) &&
                                          ascii_lower(trim_unicode_whitespace(*accept)) == "bytes");
    return SiteFile{*head->content_length, ranges};
  }

  // Cleared so that a refused HEAD is not taken for the answer to the second request.
  head.reset();
  http::Request first_byte;
  first_byte.url = address;
  first_byte.headers.push_back({"Range", "bytes=0-0"});
  // Only the head is wanted: the body is never read.
  first_byte.on_head = [&](const http::ResponseHead& h) {
    head = h;
    // Returning false ends the transfer on purpose, so send may well report a failure. The head is
    // therefore judged first, and the error of send is used only when no head came.
    return false;
  };
  http::HttpResult sent = client.send(first_byte);
  if (!head)
    return Err(fmt::format("无法访问站点文件：{}", sent.has_value() ? std::string() : sent.error().text()));
  std::optional<std::uint64_t> total;
  bool ranges = false;
  if (head->status == 206) {
    // The length of a 206 answer is that of the one byte sent, so the total has to come from
    // Content-Range.
    total = content_range_total(*head);
    ranges = true;
  } else if (head->status < 200 || head->status > 299) {
    return Err(fmt::format("站点返回 HTTP {}：{}", head->status, address));
  } else {
    // A host that ignores Range answers 200 with the length of the whole file.
    total = head->content_length.value_or(0) != 0 ? head->content_length : content_range_total(*head);
  }
  if (!total) return Err("无法获取文件总大小");
  return SiteFile{*total, ranges};
}

bool is_sha256_hex(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

enum class Completeness { Whole, Missing, WrongSize, WrongDigest };

// Checks run from cheap to costly, so the file is hashed only when its size is right. A file that
// cannot be hashed counts as WrongDigest. The digest must be lowercase, as the comparison is
// exact.
Completeness completeness(const fs::path& dest, std::uint64_t total, const std::string& digest) {
  std::error_code ec;
  if (!fs::exists(dest, ec)) return Completeness::Missing;
  if (!file_has_size(dest, total)) return Completeness::WrongSize;
  auto actual = update::sha256_file_hex(dest);
  if (!actual || *actual != digest) return Completeness::WrongDigest;
  return Completeness::Whole;
}

}  // namespace

// With from 10 and to 50, a fraction of 0.5 gives 30, and 1.2 is held at 50. There is no lower
// bound, so callers must not pass a negative fraction.
double ProgressSpan::at(double fraction) const { return from + (to - from) * std::min(fraction, 1.0); }

Result<std::unique_ptr<http::HttpClient>> runtime_http_client(std::chrono::seconds stall) {
  http::ClientOptions options;
  options.user_agent = http::kPlainUserAgent;
  options.connect_timeout = std::chrono::seconds(30);
  options.timeout = std::chrono::seconds(7200);
  // A host that sends nothing, before its head or after it, fails the
  // request instead of holding it for the two hours.
  options.low_speed = http::ClientOptions::LowSpeed{1, stall};
  // An exception from the client's constructor becomes an error result, so callers need only check
  // the return value.
  try {
    return std::make_unique<http::HttpClient>(options);
  } catch (const std::exception& e) {
    return Err(e.what());
  }
}

std::optional<std::uint64_t> content_range_total(const http::ResponseHead& head) {
  auto value = head.header("Content-Range");
  if (!value || !visible_ascii(*value)) return std::nullopt;
  auto slash = value->find('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string_view digits = trim_unicode_whitespace(std::string_view(*value).substr(slash + 1));
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t total = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), total);
  // "bytes 0-0/123" gives 123. An unknown total written as "*", a zero, trailing characters or a
  // number over 64 bits gives nothing.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || total == 0)
    return std::nullopt;
  return total;
}

std::uint64_t minimum_package_size(const std::string& name) {
  // The "+cu" test must come first, since the plain "torch-" prefix matches those names too. The
  // dash matters: "torchaudio-" names fall to the last, smallest limit.
  if (name.starts_with("torch-") && name.find("+cu") != std::string::npos) return 800'000'000;
  if (name.starts_with("torch-")) return 50'000'000;
  return 500'000;
}

fs::path with_extension(const fs::path& dest, const char* extension) {
  fs::path p = dest;
  // Only the last extension is replaced: "a-1.0.whl" becomes "a-1.0.part".
  return p.replace_extension(extension);
}

std::string display_name(const fs::path& dest) {
  const std::string name = dest.filename().string();
  return name.empty() || !is_valid_utf8(name) ? std::string("文件") : name;
}

Status download_wheel(const CommandContext& ctx, const std::string& name, const fs::path& dest,
                      ProgressSpan span) {
  const auto& settings = ctx.settings.stem_sep;
  // Without a digest nothing downloaded could be trusted: refuse at once.
  auto configured =
      expected_digest(locate_stem_runtime(ctx).value_or(fs::path()), name, settings.package_sha256, name);
  // The empty folder skips the digest file, which the first lookup has already tried. The order is
  // thus digest file, settings, built-in digests. A malformed setting does not fall through to the
  // built-in one; it is refused below.
  if (!configured) configured = expected_digest({}, name, built_in_package_sha256(), name);
  if (!configured || !is_sha256_hex(*configured))
    return Err(fmt::format(
        "未配置运行时包 {} 的 SHA-256 校验值，无法下载（运行时目录的 {} 或构建选项 KORVAL_SHA256_*）", name,
        kRuntimeDigestFile));
  const std::string digest = ascii_lower(*configured);

  std::string address = settings.runtime_site_base;
  // A "+" in an address may be read as a space, so "a+b.whl" is sent as "a%2Bb.whl". Other
  // characters go through unchanged.
  for (char c : name) address += c == '+' ? std::string("%2B") : std::string(1, c);
  auto client = runtime_http_client(ctx.settings.stem_sep.download_stall);
  if (!client) return client.err();

  auto site = probe_site_file(**client, address);
  if (!site) return site.err();
  const std::uint64_t total = site->total;
  // An implausibly small answer is refused before the file already at dest is touched.
  if (total < minimum_package_size(name))
    return Err(fmt::format("站点文件异常（{} 字节，小于完整包）：{}", total, address));
  // A file that is already complete ends the work here, but the site must have answered first,
  // because the size check needs its total.
  if (completeness(dest, total, digest) == Completeness::Whole) return {};
  std::error_code ec;
  if (fs::is_regular_file(dest, ec)) fs::remove(dest, ec);

  const bool ranged = total >= settings.package_piece_size && site->ranges;
  const RangedFile file{address, dest, total};
  std::string last_error;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    emit_stem_progress(ctx, fmt::format("从站点下载 {}（{}/{}）…", name, attempt, kAttempts), span.from);
    std::optional<AttemptFailure> failed;
    // The pieces' own hash, taken as they arrived, spares a second pass
    // over the file; the single stream is hashed once it is in place.
    std::optional<std::string> hashed;
    if (ranged) {
      auto pieces = download_ranged(ctx, file, span);
      if (pieces) {
        hashed = *pieces;
      } else {
        failed = pieces.error();
      }
      // The fallback to one stream happens within the same attempt. These phrases are matched
      // against the failure's text, so rewording them where they are produced changes when it
      // runs. If the stream succeeds, hashed is still unset and the file is hashed from disk
      // below.
      if (failed && !failed->here &&
          (failed->text.find("无需分片") != std::string::npos ||
           failed->text.find("HTTP 200") != std::string::npos ||
           failed->text.find("不支持") != std::string::npos))
        failed = download_resumable(ctx, file, span);
    } else {
      failed = download_resumable(ctx, file, span);
    }
    // With a hash from the pieces only the digest is compared; without one, completeness also
    // checks presence and size. A missing file is reported with the size text.
    if (!failed) {
      switch (hashed ? (*hashed == digest ? Completeness::Whole : Completeness::WrongDigest)
                     : completeness(dest, total, digest)) {
        case Completeness::Whole: return {};
        case Completeness::WrongDigest: failed = AttemptFailure{"下载完成但 SHA-256 校验不符，已删除"}; break;
        default: failed = AttemptFailure{"下载完成但文件大小不符"};
      }
      // Removed so that the next attempt does not meet a file known to be wrong.
      fs::remove(dest, ec);
    }
    last_error = failed->text;
    // The file cannot be made or written here: another attempt would meet
    // the same disk.
    if (failed->here) break;
    std::this_thread::sleep_for(settings.attempt_pause);
  }
  return Err(fmt::format("站点下载失败：{}\n地址：{}", last_error, address));
}

}  // namespace korval::stem_sep
