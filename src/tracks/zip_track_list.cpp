/*
 * Lists the audio names in a ZIP archive, and gives a list only if every entry passes its checks.
 * read_zip_names sets up one file reader and one read cache that serve the directory count,
 * libzip's source and the header checks, so both must outlive the libzip handle. The count runs
 * before libzip parses anything, while the offsets need libzip's own entry count and so come after
 * the open. Each entry then goes through header check, trial open and name filter, and the first
 * failure ends the listing without a partial result.
 */
#include "tracks/zip_track_list.h"

#include <zip.h>

#include <memory>

#include <fmt/format.h>

#include "platform/file_reader.h"
#include "tracks/path_text.h"
#include "tracks/track_name.h"
#include "tracks/zip_file_source.h"
#include "tracks/zip_local_headers.h"

namespace korval::tracks {
namespace {

const char* const kPasswordRequired = "unsupported Zip archive: Password required to decrypt file";
const char* const kMethodNotSupported = "unsupported Zip archive: Compression method not supported";

// libzip's failures in the three forms the page knows.
std::string zip_error_text(zip_error_t* error) {
  // Copied, because libzip's text belongs to the error object and ends with it.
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

Err zip_failure(zip_error_t* error) { return Err(zip_error_text(error)); }

// Opening locates the entry's data and sets up its decoder; only stored and
// deflated entries without encryption are read here.
Status open_entry(zip_t* za, zip_uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  // A field whose valid bit is unset was not filled in, so the two tests below judge a field only
  // when its bit is set.
  if (zip_stat_index(za, index, 0, &st) != 0) return zip_failure(zip_get_error(za));
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE)
    return Err(kPasswordRequired);
  if ((st.valid & ZIP_STAT_COMP_METHOD) != 0 && st.comp_method != ZIP_CM_STORE &&
      st.comp_method != ZIP_CM_DEFLATE)
    return Err(kMethodNotSupported);
  // The open itself is the test: no content is read, so success says nothing about the entry's
  // checksum.
  zip_file_t* file = zip_fopen_index(za, index, 0);
  if (file == nullptr) return zip_failure(zip_get_error(za));
  zip_fclose(file);
  return {};
}

// The folder mark is looked for anywhere in the full name, before the path is cut off. Repeated
// names are kept.
void collect_name(std::string_view name, std::vector<std::string>& names) {
  if (name.find("__MACOSX") != std::string_view::npos) return;
  auto component = last_component(name, "/\\");
  if (!component || component->empty() || !is_audio_file_name(*component)) return;
  names.emplace_back(*component);
}

}  // namespace

Result<std::vector<std::string>> read_zip_names(const std::filesystem::path& archive) {
  platform::FileReader file;
  if (auto opened = file.open(archive); !opened) return opened.err();
  ZipReadCache reads(file);
  // libzip holds every directory it reads whole: counted first, so none of
  // them can be longer than the list may be.
  if (auto counted = count_directory_entries(reads); !counted) return counted.err();
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = make_zip_file_source(reads, &error);
  // A null source leaves the handle empty too, so both failures share the branch below. Once
  // opened, the archive owns the source; after a failed open it still belongs to this function and
  // is freed here.
  Archive za(source == nullptr ? nullptr : zip_open_from_source(source, ZIP_RDONLY, &error), &zip_discard);
  if (!za) {
    if (source != nullptr) zip_source_free(source);
    // The text has to be built before zip_error_fini releases what it is made from.
    Err failed = zip_failure(&error);
    zip_error_fini(&error);
    return failed;
  }
  zip_error_fini(&error);

  const auto count = static_cast<zip_uint64_t>(zip_get_num_entries(za.get(), 0));
  auto offsets = read_local_header_offsets(reads, count);
  if (!offsets) return offsets.err();

  std::vector<std::string> names;
  for (zip_uint64_t i = 0; i < count; ++i) {
    if (auto checked = check_local_header(reads, (*offsets)[i]); !checked) return checked.err();
    if (auto opened = open_entry(za.get(), i); !opened) return opened.err();
    // Strict decoding follows the entry's flags; libzip's default would guess the encoding from
    // the bytes.
    const char* name = zip_get_name(za.get(), i, ZIP_FL_ENC_STRICT);
    if (name == nullptr) return zip_failure(zip_get_error(za.get()));
    collect_name(name, names);
  }
  return names;
}

}  // namespace korval::tracks
