#include "tracks/zip_track_list.h"

#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "tracks/path_text.h"
#include "tracks/track_name.h"
#include "tracks/zip_local_headers.h"
#include "platform/os_error.h"

namespace korval {
namespace {

const char* const kPasswordRequired = "unsupported Zip archive: Password required to decrypt file";
const char* const kMethodNotSupported = "unsupported Zip archive: Compression method not supported";

// libzip's failures in the three forms the page knows.
std::string zip_error_text(zip_error_t* error) {
  const std::string message = zip_error_strerror(error);
  switch (zip_error_code_zip(error)) {
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD: return kPasswordRequired;
    case ZIP_ER_COMPNOTSUPP: return kMethodNotSupported;
    case ZIP_ER_MULTIDISK: return fmt::format("unsupported Zip archive: {}", message);
    case ZIP_ER_SEEK:
    case ZIP_ER_READ:
    case ZIP_ER_OPEN:
    case ZIP_ER_EOF:
    case ZIP_ER_TELL:
    case ZIP_ER_MEMORY: return fmt::format("i/o error: {}", message);
    default: return fmt::format("invalid Zip archive: {}", message);
  }
}

using Archive = std::unique_ptr<zip_t, void (*)(zip_t*)>;

// Opening locates the entry's data and sets up its decoder; only stored and
// deflated entries without encryption are read here.
std::string open_entry(zip_t* za, zip_uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, index, 0, &st) != 0) return zip_error_text(zip_get_error(za));
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE)
    return kPasswordRequired;
  if ((st.valid & ZIP_STAT_COMP_METHOD) != 0 && st.comp_method != ZIP_CM_STORE &&
      st.comp_method != ZIP_CM_DEFLATE)
    return kMethodNotSupported;
  zip_file_t* file = zip_fopen_index(za, index, 0);
  if (file == nullptr) return zip_error_text(zip_get_error(za));
  zip_fclose(file);
  return {};
}

void collect_name(std::string_view name, std::vector<std::string>& names) {
  if (name.find("__MACOSX") != std::string_view::npos) return;
  auto component = last_component(name, "/\\");
  if (!component || component->empty() || !is_audio_file_name(*component)) return;
  names.emplace_back(*component);
}

}  // namespace

std::string read_zip_names(const std::filesystem::path& archive, std::vector<std::string>& names) {
  FILE* fp = std::fopen(archive.c_str(), "rbe");
  if (fp == nullptr) return platform::os_error_text(errno);
  const int fd = fileno(fp);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    std::fclose(fp);
    return platform::os_error_text(errno);
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_filep_create(fp, 0, -1, &error);  // owns fp from here
  if (source == nullptr) {
    std::fclose(fp);
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    return text;
  }
  Archive za(zip_open_from_source(source, ZIP_RDONLY, &error), &zip_discard);
  if (!za) {
    zip_source_free(source);
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    return text;
  }
  zip_error_fini(&error);

  const auto count = static_cast<zip_uint64_t>(zip_get_num_entries(za.get(), 0));
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  std::vector<std::uint64_t> offsets;
  if (auto err = read_local_header_offsets(fd, file_size, count, offsets); !err.empty()) return err;

  for (zip_uint64_t i = 0; i < count; ++i) {
    if (auto err = check_local_header(fd, file_size, offsets[i]); !err.empty()) return err;
    if (auto err = open_entry(za.get(), i); !err.empty()) return err;
    const char* name = zip_get_name(za.get(), i, ZIP_FL_ENC_STRICT);
    if (name == nullptr) return zip_error_text(zip_get_error(za.get()));
    collect_name(name, names);
  }
  return {};
}

}  // namespace korval
