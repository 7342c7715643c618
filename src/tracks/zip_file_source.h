#pragma once
// A libzip source that reads an archive through the read cache over the
// platform's file reader, so the archive code itself makes no system calls.
#include <zip.h>

#include "tracks/zip_read_cache.h"

namespace korval::tracks {

// A source over an open reader's cache, which must outlive the source (and
// the archive opened from it). nullptr with `error` set when libzip cannot
// make one.
zip_source_t* make_zip_file_source(ZipReadCache& file, zip_error_t* error);

}  // namespace korval::tracks
