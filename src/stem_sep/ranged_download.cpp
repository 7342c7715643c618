#include "stem_sep/ranged_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/text_util.h"
#include "http_client/http_client.h"
#include "platform/os_error.h"
#include "stem_sep/package_download.h"
#include "stem_sep/progress.h"
#include "stem_sep/runtime_text.h"
#include "update/sha256.h"

namespace fs = std::filesystem;

namespace korval::stem_sep {
namespace {

constexpr int kPieceTries = 8;
constexpr std::size_t kHashBlock = 4 * 1024 * 1024;

// The parts folder beside the destination holds the file itself ("data",
// each piece written at its place) and how many bytes of each piece are in
// it ("state", one little-endian 64-bit count per piece, written after the
// bytes it counts). A piece cut short keeps what it had received: the next
// attempt, or the next run after the program was killed, asks only for the
// rest.
struct Pieces {
  fs::path folder;
  std::uint64_t total = 0;
  std::uint64_t size = 0;
  std::uint64_t count = 0;

  std::uint64_t first(std::uint64_t k) const { return k * size; }
  std::uint64_t length(std::uint64_t k) const { return std::min(size, total - first(k)); }
  fs::path data() const { return folder / "data"; }
  fs::path state() const { return folder / "state"; }
};

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// What the workers and the hashing thread of one attempt share.
struct Shared {
  const Pieces& pieces;
  int data_fd;
  int state_fd;
  std::vector<std::atomic<std::uint64_t>> done;  // bytes of each piece on disk
  std::mutex next_mu;
  std::uint64_t next = 0;
  std::atomic<std::uint64_t> received{0};
  std::mutex mu;  // guards error; with `moved` wakes the hashing thread
  std::condition_variable moved;
  std::optional<AttemptFailure> error;
  std::atomic<unsigned> ended{0};

  Shared(const Pieces& p, int data, int state) : pieces(p), data_fd(data), state_fd(state), done(p.count) {}

  void fail(AttemptFailure failure) {
    {
      std::lock_guard lock(mu);
      if (!error) error = std::move(failure);
    }
    moved.notify_all();
  }
  std::optional<AttemptFailure> failure() {
    std::lock_guard lock(mu);
    return error;
  }
  bool whole(std::uint64_t k) const { return done[k].load() == pieces.length(k); }
  // Bytes from the start of the file that are all on disk.
  std::uint64_t prefix() const {
    std::uint64_t sum = 0;
    for (std::uint64_t k = 0; k < pieces.count; ++k) {
      const std::uint64_t d = done[k].load();
      sum += d;
      if (d != pieces.length(k)) break;
    }
    return sum;
  }
};

bool write_at(int fd, const char* bytes, std::size_t n, std::uint64_t offset) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, bytes, n, static_cast<off_t>(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += w;
    n -= static_cast<std::size_t>(w);
    offset += static_cast<std::uint64_t>(w);
  }
  return true;
}

// One try at the rest of piece k. Empty on success; the try's error
// otherwise. A reply other than 206 stops the whole attempt.
std::optional<std::string> fetch_piece(const http::HttpClient& client, const std::string& address,
                                       std::uint64_t k, Shared& shared, bool& stop_attempt) {
  const Pieces& pieces = shared.pieces;
  const std::uint64_t length = pieces.length(k);
  const std::uint64_t had = shared.done[k].load();
  std::optional<std::string> write_error;
  http::Request request;
  request.url = address;
  request.headers.push_back(
      {"Range", fmt::format("bytes={}-{}", pieces.first(k) + had, pieces.first(k) + length - 1)});
  request.on_head = [&](const http::ResponseHead& head) {
    if (head.status != 206) {
      shared.fail({fmt::format("分片 {} HTTP {}", k, head.status)});
      stop_attempt = true;
      return false;
    }
    return true;
  };
  request.on_body_chunk = [&](std::string_view block) {
    const std::uint64_t at = shared.done[k].load();
    if (at + block.size() > length) return false;
    if (!write_at(shared.data_fd, block.data(), block.size(), pieces.first(k) + at)) {
      write_error = platform::os_error_text(errno);
      return false;
    }
    // The count goes to disk after the bytes it counts: a kill between the
    // two costs a block fetched again, never a hole taken for data.
    const std::uint64_t now = at + block.size();
    unsigned char le[8];
    for (int b = 0; b < 8; ++b) le[b] = static_cast<unsigned char>(now >> (8 * b));
    if (!write_at(shared.state_fd, reinterpret_cast<const char*>(le), sizeof le, k * 8)) {
      write_error = platform::os_error_text(errno);
      return false;
    }
    shared.done[k].store(now);
    shared.received += block.size();
    shared.moved.notify_all();
    return true;
  };
  http::HttpResult result = client.send(request);
  if (stop_attempt) return std::nullopt;
  if (write_error) {
    stop_attempt = true;
    shared.fail(AttemptFailure::on_this_machine(*write_error));
    return std::nullopt;
  }
  if (shared.whole(k)) return std::nullopt;
  if (!result.has_value() && shared.done[k].load() == had) return result.error().text();
  return fmt::format("分片 {} 不完整 {}/{}", k, shared.done[k].load(), length);
}

void chunk_worker(const CommandContext& ctx, const http::HttpClient& client, const std::string& address,
                  Shared& shared) {
  while (!shared.failure()) {
    std::uint64_t k;
    {
      std::lock_guard lock(shared.next_mu);
      k = shared.next++;
    }
    if (k >= shared.pieces.count) return;
    if (shared.whole(k)) continue;
    std::optional<std::string> last;
    for (int t = 1; t <= kPieceTries; ++t) {
      bool stop_attempt = false;
      last = fetch_piece(client, address, k, shared, stop_attempt);
      if (stop_attempt) return;
      if (!last) break;
      std::this_thread::sleep_for(ctx.settings.stem_sep.piece_retry_step * t);
    }
    if (last) {
      shared.fail({*last});
      return;
    }
  }
}

// The parts folder for this total: kept from earlier attempts when its
// total.txt agrees and it holds a state, started afresh otherwise.
Status prepare_parts(const Pieces& pieces) {
  std::error_code ec;
  if (fs::exists(pieces.folder, ec)) {
    std::ifstream in(pieces.folder / "total.txt");
    std::string recorded;
    std::getline(in, recorded);
    if (!in || std::string(trim_unicode_whitespace(recorded)) != std::to_string(pieces.total) ||
        !fs::is_regular_file(pieces.state(), ec) || !fs::is_regular_file(pieces.data(), ec))
      fs::remove_all(pieces.folder, ec);
  }
  fs::create_directories(pieces.folder, ec);
  if (ec) return Err(io_error_text(ec));
  std::ofstream(pieces.folder / "total.txt") << pieces.total;
  return {};
}

// The counts of the state file, each checked against its piece's length and
// the data file's size (a count the data cannot hold is taken as nothing).
void read_state(const Pieces& pieces, int state_fd, int data_fd, Shared& shared) {
  struct stat st {};
  const std::uint64_t data_size = ::fstat(data_fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  std::vector<unsigned char> raw(pieces.count * 8);
  const ssize_t n = ::pread(state_fd, raw.data(), raw.size(), 0);
  for (std::uint64_t k = 0; k < pieces.count; ++k) {
    std::uint64_t v = 0;
    if (n >= static_cast<ssize_t>((k + 1) * 8))
      for (int b = 0; b < 8; ++b) v |= static_cast<std::uint64_t>(raw[k * 8 + b]) << (8 * b);
    if (v > pieces.length(k) || pieces.first(k) + v > data_size) v = 0;
    shared.done[k].store(v);
  }
}

}  // namespace

Result<std::string, AttemptFailure> download_ranged(const CommandContext& ctx, const RangedFile& file,
                                                    const ProgressSpan& span) {
  const auto here = [](std::string text) { return AttemptFailure::on_this_machine(std::move(text)); };
  const auto& settings = ctx.settings.stem_sep;
  std::error_code ec;
  fs::create_directories(file.dest.parent_path(), ec);
  if (ec) return here(io_error_text(ec));
  Pieces pieces{with_extension(file.dest, "parts"), file.total, settings.package_piece_size,
                (file.total + settings.package_piece_size - 1) / settings.package_piece_size};
  if (auto ready = prepare_parts(pieces); !ready) return here(ready.error());
  Fd data(::open(pieces.data().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  Fd state(::open(pieces.state().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (data.fd < 0 || state.fd < 0) return here(io_error_text(errno));
  auto client = runtime_http_client(settings.download_stall);
  if (!client) return AttemptFailure{client.error()};

  Shared shared(pieces, data.fd, state.fd);
  read_state(pieces, state.fd, data.fd, shared);
  for (std::uint64_t k = 0; k < pieces.count; ++k) shared.received += shared.done[k].load();

  std::vector<std::thread> workers;
  const unsigned worker_count = std::max(1u, settings.package_workers);
  for (unsigned i = 0; i < worker_count; ++i) {
    try {
      workers.emplace_back([&] {
        chunk_worker(ctx, **client, file.address, shared);
        ++shared.ended;
        shared.moved.notify_all();
      });
    } catch (const std::system_error& e) {
      shared.fail({fmt::format("无法启动下载线程：{}", e.what())});
      break;
    }
  }

  // This thread hashes the file in order while later pieces still arrive,
  // reading back what the workers wrote (from the page cache), so the digest
  // is ready as the last byte lands and no second pass over the file is made.
  const std::string name = display_name(file.dest);
  const double gib = 1024.0 * 1024.0 * 1024.0;
  update::Sha256 hash;
  std::vector<char> block(kHashBlock);
  std::uint64_t hashed = 0;
  std::optional<std::string> read_error;
  auto last_report = std::chrono::steady_clock::time_point{};
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_report >= settings.watch_interval) {
      const auto received = shared.received.load();
      emit_stem_progress(
          ctx,
          fmt::format("下载 {}  {:.2f} / {:.2f} GB…（站点分片）", name, received / gib, file.total / gib),
          span.at(static_cast<double>(received) / file.total));
      last_report = now;
    }
    const std::uint64_t ready = shared.prefix();
    while (hashed < ready && !read_error) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), ready - hashed));
      const ssize_t n = ::pread(data.fd, block.data(), want, static_cast<off_t>(hashed));
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        read_error = n < 0 ? io_error_text(errno) : std::string("分片数据读取不完整");
        break;
      }
      hash.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
      hashed += static_cast<std::uint64_t>(n);
    }
    if (read_error) shared.fail(here(*read_error));
    if (shared.failure() || hashed == file.total || shared.ended.load() == workers.size()) break;
    std::unique_lock lock(shared.mu);
    shared.moved.wait_for(lock, std::chrono::milliseconds(50), [&] {
      return shared.error || shared.prefix() > hashed || shared.ended.load() == workers.size();
    });
  }
  for (auto& w : workers)
    if (w.joinable()) w.join();
  emit_stem_progress(ctx,
                     fmt::format("下载 {}  {:.2f} / {:.2f} GB…（站点分片）", name,
                                 shared.received.load() / gib, file.total / gib),
                     span.at(static_cast<double>(shared.received.load()) / file.total));
  if (auto failure = shared.failure()) return std::move(*failure);
  for (std::uint64_t k = 0; k < pieces.count; ++k) {
    if (!shared.whole(k))
      return AttemptFailure{
          fmt::format("分片 {}/{} 下载不完整，请重试（已保留已下完的部分）", k, pieces.count)};
  }
  // Workers may have finished the last pieces after the loop's last look.
  while (hashed < file.total) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), file.total - hashed));
    const ssize_t n = ::pread(data.fd, block.data(), want, static_cast<off_t>(hashed));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return here(n < 0 ? io_error_text(errno) : std::string("分片数据读取不完整"));
    hash.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
    hashed += static_cast<std::uint64_t>(n);
  }
  // Not flushed to disk first: a package is checked against its digest
  // again wherever it is found (a file a power cut left short or zeroed
  // is fetched anew), and the flush of 2 GiB would cost seconds.
  fs::rename(pieces.data(), file.dest, ec);
  if (ec) return here(io_error_text(ec));
  fs::remove_all(pieces.folder, ec);
  return hash.hex_digest();
}

}  // namespace korval::stem_sep
