/*
 * Queues the entries in a libzip archive that replaces the file at the path; the bytes reach the
 * disk at zip_close, and a failed open, add or close throws.
 */
#include "zip_builder.h"

#include <zip.h>

#include <stdexcept>

namespace korval::testing {

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (za == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& e : entries) {
    // The data is not copied, so entries must live until zip_close.
    zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    zip_int64_t index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      // The archive owns a source only after a successful add.
      zip_source_free(src);
      zip_discard(za);
      throw std::runtime_error("zip_file_add failed: " + e.name);
    }
    zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    // Unix mode bits sit in the upper half.
    zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(e.mode) << 16);
  }
  if (zip_close(za) != 0) {
    zip_discard(za);
    throw std::runtime_error("zip_close failed");
  }
}

}  // namespace korval::testing
