/*
 * Fetches a file in one HTTP stream into a part file and renames it into place once its length
 * matches. What an earlier attempt left decides the request: a whole part is renamed at once, a
 * shorter one is continued with a Range header, and anything else is removed. The callbacks open
 * and fill the part and note their failures in locals of the function, which are judged after the
 * send, ahead of the transport's own result. Only the length is checked here, not the digest.
 */
#include "stem_sep/resumable_download.h"

#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "platform/file_writer.h"
#include "stem_sep/package_download.h"
#include "stem_sep/progress.h"
#include "stem_sep/runtime_text.h"

namespace fs = std::filesystem;

namespace korval::stem_sep {
std::optional<AttemptFailure> download_resumable(const CommandContext& ctx, const RangedFile& file,
                                                 const ProgressSpan& span) {
  const auto here = [](std::string text) { return AttemptFailure::on_this_machine(std::move(text)); };
  auto client = runtime_http_client(ctx.settings.stem_sep.download_stall);
  if (!client) return AttemptFailure{client.error()};
  std::error_code ec;
  fs::create_directories(file.dest.parent_path(), ec);
  if (ec) return here(io_error_text(ec));

  const fs::path part = with_extension(file.dest, "part");
  std::uint64_t resumed = 0;
  if (fs::exists(part, ec)) {
    const std::uint64_t length = fs::file_size(part, ec);
    if (!ec && length == file.total) {
      // Already whole: asking for the bytes after the end would be refused
      // for ever. The caller checks its digest once it is in place.
      fs::rename(part, file.dest, ec);
      if (ec) return here(io_error_text(ec));
      return std::nullopt;
    }
    // With a total of 1000, a part of 400 resumes with "bytes=400-" and counts on from 400. An
    // empty part, one of 1200 or one whose size cannot be read is removed, and the download starts
    // from nothing.
    if (!ec && length > 0 && length < file.total) {
      resumed = length;
    } else {
      fs::remove(part, ec);
    }
  }

  platform::FileWriter out;
  bool failed_here = false;  // the failure is the part file's
  auto open_part = [&](platform::WriteMode mode) -> std::optional<std::string> {
    auto opened = out.open(part, mode);
    if (opened) return std::nullopt;
    failed_here = true;
    return opened.error();
  };
  std::optional<std::string> failure;
  std::optional<long> refused;
  std::uint64_t count = resumed;
  const std::string name = display_name(file.dest);
  const double gib = 1024.0 * 1024.0 * 1024.0;

  http::Request request;
  request.url = file.address;
  if (resumed > 0) request.headers.push_back({"Range", fmt::format("bytes={}-", resumed)});
  request.on_head = [&](const http::ResponseHead& head) {
    const bool success = head.status >= 200 && head.status <= 299;
    // Only 206 promises the bytes from the offset on; appending a 200 reply would put the file's
    // beginning after the 400 bytes already there.
    if (resumed > 0 && head.status == 206) {
      failure = open_part(platform::WriteMode::Append);
    } else if (resumed > 0 && !success) {
      // The part is not opened in this case, so the bytes of earlier attempts survive a refusal
      // and can be continued later.
      refused = head.status;
      failure = fmt::format("续传失败 HTTP {}", head.status);
    } else {
      // A fresh start, or a host that sends the whole file again.
      count = 0;
      failure = open_part(platform::WriteMode::Replace);
      if (!failure && !success) failure = fmt::format("下载失败 HTTP {}：{}", head.status, file.address);
    }
    return !failure;
  };
  request.on_body_chunk = [&](std::string_view block) {
    if (auto wrote = out.write(block); !wrote) {
      failure = wrote.error();
      failed_here = true;
      return false;
    }
    count += block.size();
    // Checked after the write, so the surplus is already in the part by now; the removal after the
    // send relies on `count` being past the total.
    if (count > file.total) {
      failure = fmt::format("下载不完整 {}/{}，请重试（已保留进度）", count, file.total);
      return false;
    }
    emit_stem_progress(ctx, fmt::format("下载 {}  {:.1f} / {:.1f} GB…", name, count / gib, file.total / gib),
                       span.at(static_cast<double>(count) / file.total));
    return true;
  };

  http::HttpResult result = client.value()->send(request);
  // Read before finish closes the writer. It tells whether this attempt opened the part, and only
  // then may the clean-up below remove it.
  const bool opened = out.is_open();
  // An error on closing is reported only if nothing failed earlier, so the first cause is kept.
  if (auto closed = out.finish(true); !closed && !failure) {
    failure = closed.error();
    failed_here = true;
  }
  if (failure) {
    // A body longer than the file, or a host's error page, must never stay
    // behind as progress of the file.
    if (opened && count > file.total) fs::remove(part, ec);
    // This matches the text set in `on_head` for an error status; change the two together, or an
    // error page would stay as progress.
    if (opened && !refused && failure->starts_with("下载失败 HTTP")) fs::remove(part, ec);
    return AttemptFailure{*failure, failed_here};
  }
  // The transport's own error is shown only when there are no bytes to count. A resumed attempt
  // that got no reply still has `count` at the resumed length and reports how far the file is.
  if (!result.has_value() && count == 0)
    return AttemptFailure{fmt::format("下载失败：{}", result.error().text())};
  if (count != file.total)
    return AttemptFailure{fmt::format("下载不完整 {}/{}，请重试（已保留进度）", count, file.total)};
  fs::rename(part, file.dest, ec);
  if (ec) return here(io_error_text(ec));
  return std::nullopt;
}

}  // namespace korval::stem_sep
