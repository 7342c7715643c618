/*
 * Gives callers the upload origin fixed when the program is built.
 */
#include "suno_upload/built_in_origin.h"

namespace korval::suno_upload {

const char* built_in_upload_origin() { return KORVAL_SUNO_UPLOAD_ORIGIN; }

}  // namespace korval::suno_upload
