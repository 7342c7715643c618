// The stem separation's download hosts on the fake studio server: weights
// and runtime packages, with the misbehaviour tests ask for.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <memory>
#include <mutex>
#include <optional>

#include "fake_server/fake_server_context.h"
#include "fake_server/stem_downloads.h"
#include "base/base64.h"

namespace korval::fake {
namespace {

// Each weight file's seeded bytes end in a number found once so that its
// SHA-256 begins with the digits of the file name, as the real files' do.
struct SeededWeights {
  const char* model;
  const char* path;
  std::uint64_t nonce;
};
constexpr SeededWeights kSeededWeights[] = {
    {"htdemucs", "/demucs/hybrid_transformer/955717e8-8726e21a.th", 3934529965ull},
    {"htdemucs_6s", "/demucs/hybrid_transformer/5c90dfd2-34c22ccb.th", 2809869101ull},
};
constexpr std::size_t kWeightBaseBytes = 1'200'000;

std::uint64_t mix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// "bytes=a-b" or "bytes=a-" within a file of `size` bytes.
std::optional<ByteRange> single_range(const std::string& header, std::uint64_t size) {
  if (!header.starts_with("bytes=") || size == 0) return std::nullopt;
  const std::string spec = header.substr(6);
  const auto dash = spec.find('-');
  if (dash == std::string::npos || dash == 0) return std::nullopt;
  ByteRange r;
  auto parse = [](std::string_view s, std::uint64_t& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
  };
  if (!parse(std::string_view(spec).substr(0, dash), r.first)) return std::nullopt;
  if (dash + 1 == spec.size()) {
    r.last = size - 1;
  } else if (!parse(std::string_view(spec).substr(dash + 1), r.last)) {
    return std::nullopt;
  }
  r.last = std::min(r.last, size - 1);
  if (r.first > r.last) return std::nullopt;
  return r;
}

std::string disk_bytes(const std::filesystem::path& file, std::uint64_t offset, std::uint64_t length) {
  std::string out(length, '\0');
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd, out.data() + got, length - got, static_cast<off_t>(offset + got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

std::mutex g_site_folder_mu;
std::filesystem::path g_site_folder;

std::string bytes_of(const StemSiteFile& file, std::uint64_t offset, std::uint64_t length) {
  if (!file.disk_file.empty()) return disk_bytes(file.disk_file, offset, length);
  if (file.synthetic_size != 0) return synthetic_bytes(offset, length);
  return file.data.substr(offset, length);
}

// The whole file; the reply stops (the connection drops) at byte `stop`.
// Ranges of a ranged request are cut out by the server library.
void serve(httplib::Response& res, std::shared_ptr<const StemSiteFile> file, std::uint64_t stop) {
  const std::uint64_t size = file->size();
  if (file->chunked) {
    res.set_chunked_content_provider(
        file->content_type, [file, size](std::size_t offset, httplib::DataSink& sink) {
          if (offset < size) {
            std::string block = bytes_of(*file, offset, std::min<std::uint64_t>(256 * 1024, size - offset));
            return sink.write(block.data(), block.size());
          }
          sink.done();
          return true;
        });
    return;
  }
  res.set_content_provider(
      size, file->content_type, [file, stop](std::size_t offset, std::size_t n, httplib::DataSink& sink) {
        if (offset >= stop) return false;
        std::string block = bytes_of(*file, offset, std::min<std::uint64_t>({n, 256 * 1024, stop - offset}));
        return sink.write(block.data(), block.size());
      });
}

}  // namespace

std::string synthetic_bytes(std::uint64_t offset, std::uint64_t length) {
  // Eight bytes per word of mix64(word number), little end first; built a
  // word at a time, since benchmarks serve gigabytes of it.
  std::string out(length + 16, '\0');
  const std::uint64_t first_word = offset / 8;
  const std::uint64_t words = (offset % 8 + length + 7) / 8;
  for (std::uint64_t w = 0; w < words; ++w) {
    std::uint64_t v = mix64(first_word + w);
    for (int b = 0; b < 8; ++b) out[w * 8 + b] = static_cast<char>(v >> (8 * b));
  }
  return out.substr(offset % 8, length);
}

std::string fake_weight_bytes(const std::string& model) {
  for (const auto& seeded : kSeededWeights) {
    if (model != seeded.model) continue;
    std::string out(kWeightBaseBytes, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (unsigned char c : model) x = (x ^ c) * 0x100000001B3ull;
    for (auto& byte : out) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      byte = static_cast<char>(x >> 24);
    }
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(seeded.nonce >> (8 * i)));
    return out;
  }
  return {};
}

void serve_stem_site_folder(const std::filesystem::path& folder) {
  std::lock_guard lock(g_site_folder_mu);
  g_site_folder = folder;
}

StemDownloadArea::StemDownloadArea() {
  for (const auto& seeded : kSeededWeights)
    files[std::string(kStemWeightsPrefix) + seeded.path] =
        std::make_shared<StemSiteFile>(StemSiteFile{fake_weight_bytes(seeded.model)});
  std::filesystem::path folder;
  {
    std::lock_guard lock(g_site_folder_mu);
    folder = g_site_folder;
  }
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".whl") || !entry.is_regular_file(ec)) continue;
    StemSiteFile file;
    file.disk_file = entry.path();
    file.disk_size = entry.file_size(ec);
    // Requested as the program writes the name: "+" as "%2B", which the
    // server library decodes before the path is looked up.
    files[std::string(kStemSitePrefix) + name] = std::make_shared<StemSiteFile>(std::move(file));
  }
}

std::string put_stem_file(FakeState& state, const std::string& path, StemSiteFile file) {
  state.area<StemDownloadArea>().files[path] = std::make_shared<StemSiteFile>(std::move(file));
  return state.base_url + path;
}

void register_stem_downloads_routes(FakeServerContext& ctx) {
  auto handler = [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<const StemSiteFile> file;
    bool cut = false;
    {
      std::lock_guard lock(ctx.state.mu);
      auto& files = ctx.state.area<StemDownloadArea>().files;
      auto it = files.find(req.path);
      if (it == files.end()) {
        res.status = 404;
        res.set_content("no such file", "text/plain");
        return;
      }
      file = it->second;
      // Ranged replies cut short are counted down here, under the lock.
      if (req.has_header("Range")) {
        cut = it->second->cut_ranges > 0 && req.method == "GET";
        if (cut) --it->second->cut_ranges;
      } else {
        cut = file->cut;
      }
    }
    if (file->status != 200) {
      res.status = file->status;
      res.set_content("refused", "text/plain");
      return;
    }
    if (req.method == "HEAD" && file->head_status != 0) {
      res.status = file->head_status;
      return;
    }
    const std::uint64_t size = file->size();
    const bool honour_range =
        file->ranges && !file->chunked && !file->ignore_ranges && req.has_header("Range");
    // Said either way: the server library would otherwise offer ranges itself.
    res.set_header("Accept-Ranges", file->ranges && !file->chunked ? "bytes" : "none");
    if (honour_range) {
      auto range = single_range(req.get_header_value("Range"), size);
      serve(res, file, cut && range ? range->first + (range->last - range->first + 1) / 2 : size);
      return;
    }
    // Whatever was asked, the whole file: the server library must not cut
    // a range out of it.
    const_cast<httplib::Request&>(req).ranges.clear();
    res.status = 200;
    serve(res, file, cut ? size / 2 : size);
  };
  ctx.get(std::string(kStemWeightsPrefix) + "/.+", handler);
  ctx.get("/stem-site/.+", handler);

  // {path, body | body_base64 | synthetic_size, content_type, ranges, ignore_ranges, chunked,
  //  head_status, status, cut_ranges, cut} -> {url}
  ctx.control_post("/__fake/stem-file", [&ctx](const httplib::Request& req, httplib::Response& res) {
    Json j = Json::parse(req.body, nullptr, false);
    if (!j.is_object() || !j.contains("path") || !j["path"].is_string())
      return reply_fail(res, 400, "need path", 400);
    StemSiteFile file;
    if (j.contains("body") && j["body"].is_string()) file.data = j["body"];
    if (j.contains("body_base64") && j["body_base64"].is_string()) {
      auto bytes = base64_decode(j["body_base64"].get<std::string>());
      if (!bytes) return reply_fail(res, 400, "bad body_base64", 400);
      file.data.assign(bytes->begin(), bytes->end());
    }
    file.synthetic_size = j.value("synthetic_size", std::uint64_t{0});
    file.content_type = j.value("content_type", file.content_type);
    file.ranges = j.value("ranges", true);
    file.ignore_ranges = j.value("ignore_ranges", false);
    file.chunked = j.value("chunked", false);
    file.head_status = j.value("head_status", 0);
    file.status = j.value("status", 200);
    file.cut_ranges = j.value("cut_ranges", 0);
    file.cut = j.value("cut", false);
    std::lock_guard lock(ctx.state.mu);
    reply_ok(res, {{"url", put_stem_file(ctx.state, j["path"], std::move(file))}});
  });
}

}  // namespace korval::fake
