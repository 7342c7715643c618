#include "stem_sep/ranged_download.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/text_util.h"
#include "http_client/http_client.h"
#include "platform/file_writer.h"
#include "stem_sep/package_download.h"
#include "stem_sep/progress.h"
#include "stem_sep/runtime_text.h"

namespace fs = std::filesystem;

namespace korval::stem_sep {
namespace {

constexpr int kPieceTries = 8;

struct Pieces {
  fs::path folder;
  std::uint64_t total = 0;
  std::uint64_t size = 0;
  std::uint64_t count = 0;

  std::uint64_t first(std::uint64_t k) const { return k * size; }
  std::uint64_t length(std::uint64_t k) const { return std::min(size, total - first(k)); }
  fs::path file(std::uint64_t k) const { return folder / fmt::format("{:05}", k); }
  fs::path temp(std::uint64_t k) const { return folder / fmt::format("{:05}.tmp", k); }
  bool whole(std::uint64_t k) const { return file_has_size(file(k), length(k)); }
};

// What the workers of one attempt share.
struct Shared {
  std::mutex next_mu;
  std::uint64_t next = 0;
  std::atomic<std::uint64_t> received{0};
  std::mutex error_mu;
  std::optional<std::string> error;
  std::atomic<unsigned> ended{0};

  void fail(std::string text) {
    std::lock_guard lock(error_mu);
    error = std::move(text);
  }
  std::optional<std::string> failure() {
    std::lock_guard lock(error_mu);
    return error;
  }
};

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// One try at piece k. Empty on success; the try's error otherwise. A reply
// other than 206 stops the whole attempt through the shared error.
std::optional<std::string> fetch_piece(const http::HttpClient& client, const std::string& address,
                                       const Pieces& pieces, std::uint64_t k, Shared& shared,
                                       bool& stop_attempt) {
  const std::uint64_t length = pieces.length(k);
  remove_quietly(pieces.temp(k));
  platform::FileWriter out;
  std::uint64_t written = 0;
  std::optional<std::string> write_error;
  http::Request request;
  request.url = address;
  request.headers.push_back(
      {"Range", fmt::format("bytes={}-{}", pieces.first(k), pieces.first(k) + length - 1)});
  request.on_head = [&](const http::ResponseHead& head) {
    if (head.status != 206) {
      shared.fail(fmt::format("分片 {} HTTP {}", k, head.status));
      stop_attempt = true;
      return false;
    }
    if (auto opened = out.open(pieces.temp(k)); !opened) {
      write_error = opened.error();
      return false;
    }
    return true;
  };
  request.on_body_chunk = [&](std::string_view block) {
    if (written + block.size() > length) return false;
    if (!out.write(block)) return false;
    written += block.size();
    shared.received += block.size();
    return true;
  };
  http::HttpResult result = client.send(request);
  const bool opened = out.is_open();
  const bool closed = out.finish(false).has_value();
  if (stop_attempt) return std::nullopt;
  if (!opened) {
    if (write_error) return write_error;
    if (!result.has_value()) return result.error().text();
  }
  if (result.has_value() && closed && written == length) {
    std::error_code ec;
    fs::rename(pieces.temp(k), pieces.file(k), ec);
    if (!ec) return std::nullopt;
    shared.received -= written;
    remove_quietly(pieces.temp(k));
    return std::string("分片落盘失败");
  }
  shared.received -= written;
  remove_quietly(pieces.temp(k));
  return fmt::format("分片 {} 不完整 {}/{}", k, written, length);
}

void chunk_worker(const CommandContext& ctx, const http::HttpClient& client, const std::string& address,
                  const Pieces& pieces, Shared& shared) {
  while (!shared.failure()) {
    std::uint64_t k;
    {
      std::lock_guard lock(shared.next_mu);
      k = shared.next++;
    }
    if (k >= pieces.count) return;
    if (pieces.whole(k)) continue;
    std::optional<std::string> last;
    for (int t = 1; t <= kPieceTries; ++t) {
      bool stop_attempt = false;
      last = fetch_piece(client, address, pieces, k, shared, stop_attempt);
      if (stop_attempt) return;
      if (!last) break;
      std::this_thread::sleep_for(ctx.settings.stem_sep.piece_retry_step * t);
    }
    if (last) {
      shared.fail(*last);
      return;
    }
  }
}

// The parts folder for this total: kept from earlier attempts when its
// total.txt agrees, started afresh otherwise.
Status prepare_parts(const Pieces& pieces) {
  std::error_code ec;
  if (fs::exists(pieces.folder, ec)) {
    std::ifstream in(pieces.folder / "total.txt");
    std::string recorded;
    std::getline(in, recorded);
    if (!in || std::string(trim_unicode_whitespace(recorded)) != std::to_string(pieces.total))
      fs::remove_all(pieces.folder, ec);
  }
  fs::create_directories(pieces.folder, ec);
  if (ec) return Err(io_error_text(ec));
  std::ofstream(pieces.folder / "total.txt") << pieces.total;
  return {};
}

Status merge_pieces(const Pieces& pieces, const fs::path& dest) {
  const fs::path merged = with_extension(dest, "part");
  platform::FileWriter out;
  if (auto opened = out.open(merged); !opened) return opened;
  // A merge cut short (a full disk) leaves nothing that could pass for the file.
  auto fail = [&](std::string text) -> Status {
    (void)out.finish(false);
    remove_quietly(merged);
    return Err(std::move(text));
  };
  std::vector<char> block(256 * 1024);
  for (std::uint64_t k = 0; k < pieces.count; ++k) {
    std::ifstream in(pieces.file(k), std::ios::binary);
    if (!in) return fail(io_error_text(errno));
    while (in) {
      in.read(block.data(), static_cast<std::streamsize>(block.size()));
      if (in.gcount() > 0) {
        if (auto wrote = out.write(std::string_view(block.data(), static_cast<std::size_t>(in.gcount())));
            !wrote)
          return fail(wrote.error());
      }
    }
    if (in.bad()) return fail(io_error_text(errno));
  }
  if (auto closed = out.finish(true); !closed) return fail(closed.error());
  if (!file_has_size(merged, pieces.total)) {
    remove_quietly(merged);
    return Err("合并后文件大小不符，请重试");
  }
  std::error_code ec;
  fs::remove_all(pieces.folder, ec);
  fs::rename(merged, dest, ec);
  if (ec) return Err(io_error_text(ec));
  return {};
}

}  // namespace

Status download_ranged(const CommandContext& ctx, const RangedFile& file, const ProgressSpan& span) {
  const auto& settings = ctx.settings.stem_sep;
  std::error_code ec;
  fs::create_directories(file.dest.parent_path(), ec);
  if (ec) return Err(io_error_text(ec));
  Pieces pieces{with_extension(file.dest, "parts"), file.total, settings.package_piece_size,
                (file.total + settings.package_piece_size - 1) / settings.package_piece_size};
  if (auto ready = prepare_parts(pieces); !ready) return ready;
  auto client = runtime_http_client();
  if (!client) return client.err();

  Shared shared;
  for (std::uint64_t k = 0; k < pieces.count; ++k)
    if (pieces.whole(k)) shared.received += pieces.length(k);

  std::vector<std::thread> workers;
  const unsigned worker_count = std::max(1u, settings.package_workers);
  for (unsigned i = 0; i < worker_count; ++i) {
    try {
      workers.emplace_back([&] {
        chunk_worker(ctx, **client, file.address, pieces, shared);
        ++shared.ended;
      });
    } catch (const std::system_error& e) {
      shared.fail(fmt::format("无法启动下载线程：{}", e.what()));
      break;
    }
  }
  auto join_all = [&] {
    for (auto& w : workers)
      if (w.joinable()) w.join();
  };

  const std::string name = display_name(file.dest);
  const double gib = 1024.0 * 1024.0 * 1024.0;
  while (true) {
    const auto received = shared.received.load();
    emit_stem_progress(
        ctx, fmt::format("下载 {}  {:.2f} / {:.2f} GB…（站点分片）", name, received / gib, file.total / gib),
        span.at(static_cast<double>(received) / file.total));
    if (shared.failure()) break;
    bool all_whole = true;
    for (std::uint64_t k = 0; k < pieces.count && all_whole; ++k) all_whole = pieces.whole(k);
    if (all_whole || shared.ended.load() == workers.size()) break;
    std::this_thread::sleep_for(settings.watch_interval);
  }
  join_all();
  if (auto failure = shared.failure()) return Err(*failure);
  for (std::uint64_t k = 0; k < pieces.count; ++k) {
    if (!pieces.whole(k))
      return Err(fmt::format("分片 {}/{} 下载不完整，请重试（已保留已下完的分片）", k, pieces.count));
  }
  return merge_pieces(pieces, file.dest);
}

}  // namespace korval::stem_sep
