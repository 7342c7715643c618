/*
 * Lets libzip read an archive through a ZipReadCache by answering its source commands from one
 * callback. Each source has a small heap state holding the read position and the last error. A
 * failing command stores its error there and returns -1, and libzip then fetches it with
 * ZIP_SOURCE_ERROR.
 */
#include "tracks/zip_file_source.h"

#include <cerrno>

namespace korval::tracks {
namespace {

struct SourceState {
  // Borrowed, never deleted here; the state itself belongs to libzip once the source exists.
  ZipReadCache* file;
  zip_uint64_t offset = 0;
  zip_error_t error;
};

zip_int64_t source_callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<SourceState*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: s->offset = 0; return 0;
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_READ: {
      auto got = s->file->read_at(s->offset, static_cast<char*>(data), static_cast<std::size_t>(len));
      if (!got) {
        // The failed read leaves the system's error number in errno, which
        // libzip turns into its own "Read error: …" text.
        zip_error_set(&s->error, ZIP_ER_READ, errno);
        return -1;
      }
      // Advances by the bytes actually read, which may be fewer than `len`, so the next read
      // continues in the right place.
      s->offset += *got;
      return static_cast<zip_int64_t>(*got);
    }
    case ZIP_SOURCE_SEEK: {
      // Resolves the request against the current offset and the size; a target outside the file
      // gives -1 with the error set, and the offset stays unchanged.
      zip_int64_t to = zip_source_seek_compute_offset(s->offset, s->file->size(), data, len, &s->error);
      if (to < 0) return -1;
      s->offset = static_cast<zip_uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(s->offset);
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s->error);
      if (st == nullptr) return -1;
      zip_stat_init(st);
      st->size = s->file->size();
      // libzip trusts only the stat fields flagged as valid, so the size needs its flag.
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&s->error, data, len);
    // The last command a source receives; `s` must not be touched after it.
    case ZIP_SOURCE_FREE:
      zip_error_fini(&s->error);
      delete s;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                            ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
    default: zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

}  // namespace

zip_source_t* make_zip_file_source(ZipReadCache& file, zip_error_t* error) {
  auto* state = new SourceState{&file, 0, {}};
  zip_error_init(&state->error);
  zip_source_t* source = zip_source_function_create(source_callback, state, error);
  // When creation fails libzip never sends ZIP_SOURCE_FREE, so the state has to be released here.
  if (source == nullptr) {
    zip_error_fini(&state->error);
    delete state;
  }
  return source;
}

}  // namespace korval::tracks
