#pragma once
// Small ZIP archives for tests, written with libzip.
#include <filesystem>
#include <string>
#include <vector>

namespace korval::testing {

struct ZipEntry {
  std::string name;
  std::string data;
  unsigned mode = 0100644;  // Unix type and permission bits; 0120777 makes a link
};

// Entries are stored uncompressed, so a flipped data byte fails its CRC.
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

}  // namespace korval::testing
