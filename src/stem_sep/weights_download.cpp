/*
 * Makes sure a model's weight file is on disk, downloading it when it is missing. The reply is
 * streamed into a randomly named partial file and hashed on the way, and it is renamed to its
 * final name only after its size and SHA-256 digest have passed. The HTTP callbacks share their
 * findings with the code after send through local variables, and that code picks the error to
 * report. A lock for each file serialises runs within this process, and held marks protect partial
 * files from cleanup.
 */
#include "stem_sep/weights_download.h"

#include <openssl/rand.h>

#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/text_util.h"
#include "http_client/http_client.h"
#include "http_client/shared_client.h"
#include "platform/file_writer.h"
#include "platform/work_entries.h"
#include "stem_sep/progress.h"
#include "stem_sep/runtime_text.h"
#include "stem_sep/expected_digests.h"
#include "update/sha256.h"

namespace fs = std::filesystem;

namespace korval::stem_sep {
namespace {

// Progress is reported after at least this many new bytes, so small blocks do not each cause an
// event.
constexpr std::size_t kProgressStep = 64 * 1024;

// Looks at type and size only; the digest is checked once, before the file gets its final name.
bool weights_present(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  auto size = fs::file_size(path, ec);
  return !ec && size > kMinWeightBytes;
}

// One lock per weight file, so two runs never download the same file at once.
std::shared_ptr<std::mutex> download_lock(const fs::path& path) {
  // This mutex guards only the map. Entries are never erased, so the same path keeps yielding the
  // same lock.
  static std::mutex guard;
  static std::map<fs::path, std::shared_ptr<std::mutex>> locks;
  std::lock_guard lock(guard);
  auto& m = locks[path];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

std::string random_suffix() {
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::to_string(reinterpret_cast<std::uintptr_t>(&bytes));
  std::string out;
  // Eight bytes become 16 hex digits.
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Errors are dropped because cleanup must not hide the result of the download.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// <stem>.<random>.part beside the weight file, of downloads that ended with
// their program; and <stem>.part, which only older versions wrote.
void remove_partial_files(const fs::path& target) {
  fs::path older = target;
  remove_quietly(older.replace_extension("part"));
  // The dot ends the prefix, so cleaning up for x.th matches "x.1a2b.part" but not
  // "x_6s.1a2b.part".
  const std::string prefix = target.stem().string() + ".";
  platform::remove_unheld_work_entries(target.parent_path(), [&](std::string_view name) {
    return name.starts_with(prefix) && name.ends_with(".part");
  });
}

}  // namespace

void remove_weight_leftovers(const fs::path& runtime_dir) {
  for (const char* model : {"htdemucs", "htdemucs_6s"}) {
    if (auto row = lookup_model_weights(model)) remove_partial_files(weights_path(runtime_dir, row->file));
  }
}

// The expected digest may be a prefix: "ab12cd34" accepts any hash that begins with those eight
// digits, in either case. The lower bound matters because an empty string would match every hash;
// 64 digits are a full SHA-256.
bool digest_matches(const std::string& actual_hex, const std::string& expected_hex) {
  const std::string expected = ascii_lower(trim_unicode_whitespace(expected_hex));
  if (expected.size() < 8 || expected.size() > 64) return false;
  return ascii_lower(actual_hex).starts_with(expected);
}

Status ensure_model_weights(const CommandContext& ctx, const fs::path& runtime_dir, const ModelWeights& row) {
  const fs::path target = weights_path(runtime_dir, row.file);
  // The usual case returns here without taking a lock.
  if (weights_present(target)) return {};
  auto file_lock = download_lock(target);
  std::lock_guard serialised(*file_lock);
  // Asked again under the lock: a run that waited for another's download finds the file finished
  // and must not fetch it twice.
  if (weights_present(target)) return {};

  const auto& settings = ctx.settings.stem_sep;
  // Looked up before any network traffic, since a file that cannot be verified is not worth
  // fetching.
  const auto digest =
      expected_digest(runtime_dir, std::string(row.file), settings.weight_sha256, std::string(row.model));
  if (!digest) return Err(fmt::format("未配置{}权重的校验值，无法下载", row.model));

  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return Err(io_error_text(ec));
  // Done under the lock and before this run creates its own partial file.
  remove_partial_files(target);

  const std::string label = model_label(row.model);
  emit_stem_progress(ctx, fmt::format("首次使用，正在下载{}权重（约 80MB）…", label), 2);

  http::ClientOptions options;
  options.user_agent = http::kPlainUserAgent;
  // This half hour bounds the whole transfer, while silence is bounded separately by
  // download_stall.
  options.timeout = std::chrono::seconds(1800);
  options.connect_timeout = settings.download_stall;
  std::unique_ptr<http::HttpClient> client;
  // The constructor may throw, and callers of this function expect a Status.
  try {
    client = std::make_unique<http::HttpClient>(options);
  } catch (const std::exception& e) {
    return Err(e.what());
  }

  // For x.th this gives x.<16 hex digits>.part in the same folder, so the final rename stays
  // within one file system.
  fs::path temp = target;
  temp.replace_extension(fmt::format("{}.part", random_suffix()));
  platform::FileWriter file;
  update::Sha256 hash;
  std::string failure;
  std::optional<long> bad_status;
  // Stays empty when the server sends no length; the completeness checks are then skipped.
  std::optional<std::uint64_t> announced;
  std::uint64_t received = 0;
  std::uint64_t reported = 0;
  // Declared outside the callback so that the mark lasts until this function returns.
  platform::HeldWorkEntry held;
  // A host that sends nothing, before its head or after it, fails the
  // download instead of holding the run for the half hour.
  bool stalled = false;
  std::uint64_t seen = 0;
  auto last_move = std::chrono::steady_clock::now();
  auto report = [&] {
    const double mb = static_cast<double>(received) / 1048576.0;
    // The download covers 2 to 12 percent: 40 of 80 million bytes gives 2 + 10 * 0.5 = 7. Without
    // a usable length it stays at 8, which also avoids a division by zero.
    const double percent =
        announced && *announced != 0 ? 2.0 + 10.0 * static_cast<double>(received) / *announced : 8.0;
    emit_stem_progress(ctx, fmt::format("下载{}权重 {:.0f} MB…", label, mb), percent);
    reported = received;
  };

  http::Request request;
  request.url = settings.weights_host + std::string(row.download_path);
  request.on_head = [&](const http::ResponseHead& head) {
    // Refused before the partial file is opened, so an error page never reaches the disk.
    if (head.status < 200 || head.status > 299) {
      bad_status = head.status;
      return false;
    }
    announced = head.content_length;
    if (auto opened = file.open(temp); !opened) {
      failure = opened.error();
      return false;
    }
    // Held while written: another running program leaves it alone, and
    // this program's end removes it.
    if (auto mark = platform::HeldWorkEntry::hold(temp)) held = std::move(*mark);
    return true;
  };
  request.on_progress = [&](const http::Progress& p) {
    const auto now = std::chrono::steady_clock::now();
    // Any change in the byte count restarts the stall clock.
    if (p.downloaded != seen) {
      seen = p.downloaded;
      last_move = now;
      return true;
    }
    if (now - last_move < settings.download_stall) return true;
    stalled = true;
    return false;
  };
  // A block is hashed only after it was written, so the digest covers the same bytes as the file.
  request.on_body_chunk = [&](std::string_view block) {
    if (auto wrote = file.write(block); !wrote) {
      failure = wrote.error();
      return false;
    }
    hash.update(block);
    received += block.size();
    // More than announced can only be a broken or hostile reply.
    if (announced && received > *announced) {
      failure = fmt::format("权重文件下载不完整（{}/{} 字节），请重试", received, *announced);
      return false;
    }
    if (received - reported >= kProgressStep) report();
    return true;
  };

  http::HttpResult result = client->send(request);
  // Reports the last bytes, which may be fewer than one step.
  if (received != reported) report();
  // Read before finish closes the file; fail uses it to know whether there is a partial file of
  // ours to remove.
  const bool opened = file.is_open();
  // The file is closed on every path, and its error is kept only when no earlier one explains the
  // failure.
  if (auto closed = file.finish(true); !closed && failure.empty()) failure = closed.error();
  auto fail = [&](std::string text) -> Status {
    if (opened) remove_quietly(temp);
    return Err(std::move(text));
  };
  // The reasons noted by the callbacks come before the client's own error, because a transfer they
  // stopped would otherwise be reported in general terms.
  if (bad_status) return fail(fmt::format("下载权重失败 HTTP {}", *bad_status));
  if (stalled)
    return fail(
        fmt::format("下载权重失败：{} 秒未收到数据，请检查网络后重试", settings.download_stall.count()));
  if (!failure.empty()) return fail(failure);
  if (!result.has_value()) return fail(fmt::format("下载权重失败：{}", result.error().text()));
  if (!opened) return fail(fmt::format("下载权重失败 HTTP {}", result.value().status));
  if (received < kMinWeightBytes) return fail("权重文件异常");
  // Catches a transfer that ended early; too many bytes were already stopped while receiving.
  if (announced && received != *announced)
    return fail(fmt::format("权重文件下载不完整（{}/{} 字节），请重试", received, *announced));
  if (!digest_matches(hash.hex_digest(), *digest))
    return fail("权重文件校验失败（SHA-256 不符），已删除，请重试");
  // The final name appears only after all checks, which is what lets weights_present settle for a
  // size test.
  fs::rename(temp, target, ec);
  if (ec) return fail(io_error_text(ec));
  return {};
}

}  // namespace korval::stem_sep
