#pragma once
// How a file is cut for the chunked upload to the studio server.
#include <cstdint>

namespace korval::upload {

inline constexpr std::uint64_t kUploadChunkSize = 2ull * 1024 * 1024;

constexpr std::uint64_t chunk_count(std::uint64_t size) {
  return size / kUploadChunkSize + (size % kUploadChunkSize != 0 ? 1 : 0);
}

}  // namespace korval::upload
