#pragma once
// SHA-256 of streams and files, as lower-case hexadecimal.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace korval::update {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  // 64 lower-case hexadecimal digits; the hash cannot be fed afterwards.
  std::string hex_digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Read in 64 KiB blocks. Fails on anything but a regular file, and with the
// system's text when the file cannot be opened or read.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace korval::update
