#pragma once
// The download hosts of stem separation, played by the fake studio server:
// model weights under /stem-weights/ and runtime packages under
// /stem-site/, each file served whole, in byte ranges, without a length,
// cut off, or refused, as tests choose.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "fake_server/fake_state.h"

namespace korval::fake {

inline constexpr const char* kStemWeightsPrefix = "/stem-weights";
inline constexpr const char* kStemSitePrefix = "/stem-site/qpnw/stem-runtime/linux-cp311/";

struct StemSiteFile {
  std::string data;
  // When not 0 the content is generated (synthetic_bytes) instead of `data`:
  // large files for benchmarks without holding them in memory.
  std::uint64_t synthetic_size = 0;
  // When not empty the content is this file's (read as it is served).
  std::filesystem::path disk_file;
  std::uint64_t disk_size = 0;
  std::string content_type = "application/octet-stream";
  bool ranges = true;          // Range requests get 206 and Accept-Ranges is sent
  bool ignore_ranges = false;  // Accept-Ranges is sent, yet every GET gets 200 and all
  bool chunked = false;        // no Content-Length (and no ranges)
  int head_status = 0;         // HEAD gets this status instead (e.g. 405)
  int status = 200;            // every request gets this status (e.g. 404)
  int cut_ranges = 0;          // this many ranged replies stop halfway
  bool cut = false;            // replies without a range stop halfway

  std::uint64_t size() const {
    return !disk_file.empty() ? disk_size : synthetic_size != 0 ? synthetic_size : data.size();
  }
};

// Area state: files by their full request path.
struct StemDownloadArea {
  StemDownloadArea();
  std::map<std::string, std::shared_ptr<StemSiteFile>> files;
};

// The files of `folder` are served as runtime packages of the package site
// from the next reset on (the program korval-fake-studio names the
// fake-stem-site folder beside it, where the development build puts the
// packages whose digests it is configured with).
void serve_stem_site_folder(const std::filesystem::path& folder);

// Call with state.mu held; returns the file's URL. `path` is the full path,
// e.g. kStemSitePrefix + name (with "+" as it is sent, "%2B").
std::string put_stem_file(FakeState& state, const std::string& path, StemSiteFile file);
// The seeded weight file of a model: deterministic bytes whose SHA-256
// starts with the digits its file name carries.
std::string fake_weight_bytes(const std::string& model);
// Bytes [offset, offset + length) of generated content.
std::string synthetic_bytes(std::uint64_t offset, std::uint64_t length);

}  // namespace korval::fake
