#pragma once
// Downloads of a file update: each file is streamed to the work folder while
// its SHA-256 is computed, then checked against the manifest's size and hash.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/result.h"
#include "commands/command_context.h"
#include "http_client/http_client.h"

namespace korval::update {

// Connect 20 s, 600 s per request, the plain user agent, up to 10 redirects,
// no cookies.
http::ClientOptions download_client_options();
// Fails with "无法创建下载客户端：{}" when it cannot be built.
Result<std::unique_ptr<http::HttpClient>> build_download_client(const http::ClientOptions& options);

// Byte counts stop at the largest value instead of wrapping round.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// Running totals of one update run, shown in its progress events.
struct DownloadCounters {
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
};

// A failed file stays where it was written. expected_sha256 is lower case
// ("" skips the hash), expected_size 0 skips the length check.
Status download_verified_file(const std::string& url, const std::filesystem::path& dest,
                              const std::string& expected_sha256, std::uint64_t expected_size,
                              const CommandContext& ctx, DownloadCounters& counters);

}  // namespace korval::update
