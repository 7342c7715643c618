#pragma once
// The page's build output, carried inside the program Brotli-compressed.
#include <cstddef>
#include <span>
#include <string_view>

namespace korval::shell {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/assets/index-<hash>.js"
  const unsigned char* data;
  std::size_t size;
  std::size_t plain_size;
};

std::span<const EmbeddedFile> embedded_files();

}  // namespace korval::shell
