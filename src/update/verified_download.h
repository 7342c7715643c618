#pragma once
// Downloads of a file update: each file is streamed to the work folder while
// its SHA-256 is computed, then checked against the manifest's size and hash.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "http_client/http_client.h"
#include "commands/command_context.h"

namespace korval {

// Connect 20 s, 600 s per request, the plain user agent, up to 10 redirects,
// no cookies.
http::ClientOptions download_client_options();
// nullptr with "无法创建下载客户端：{}" in *error when it cannot be built.
std::unique_ptr<http::HttpClient> build_download_client(const http::ClientOptions& options,
                                                        std::string* error);

// Byte counts stop at the largest value instead of wrapping round.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// Running totals of one update run, shown in its progress events.
struct DownloadCounters {
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
};

// Empty on success, else the failure text. A failed file stays where it was
// written. expected_sha256 is lower case ("" skips the hash), expected_size
// 0 skips the length check.
std::string download_verified_file(const std::string& url, const std::filesystem::path& dest,
                                   const std::string& expected_sha256, std::uint64_t expected_size,
                                   const CommandContext& ctx, DownloadCounters& counters);

}  // namespace korval
