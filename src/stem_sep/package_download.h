#pragma once
// Downloads of the runtime packages (torch wheels) from the package site:
// the size is learnt first, a large file on a host with byte ranges comes in
// pieces fetched by several workers and kept between attempts, anything else
// in one stream that resumes where it stopped. A file counts only when its
// size and its SHA-256 are right.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "commands/command_context.h"
#include "http_client/http_client.h"

namespace korval::stem_sep {

// Progress of one download goes between two percents of the caller's.
struct ProgressSpan {
  double from = 0;
  double to = 100;
  double at(double fraction) const;
};

// Fetches the package `name` of the package site to `dest`.
Status download_wheel(const CommandContext& ctx, const std::string& name, const std::filesystem::path& dest,
                      ProgressSpan span);

// Blocking client of the package site: plain user agent, 30 s to connect,
// 7200 s per request, failing once no byte has moved for `stall`.
Result<std::unique_ptr<http::HttpClient>> runtime_http_client(std::chrono::seconds stall);
// The total size named by a Content-Range header ("bytes 0-0/123"), if any.
std::optional<std::uint64_t> content_range_total(const http::ResponseHead& head);
// Smallest size a genuine package of that name can have.
std::uint64_t minimum_package_size(const std::string& name);
// D with its extension replaced: "part" (the growing file), "parts" (pieces).
std::filesystem::path with_extension(const std::filesystem::path& dest, const char* extension);
// The file's name for progress texts, "文件" when it is no valid text.
std::string display_name(const std::filesystem::path& dest);

}  // namespace korval::stem_sep
