/*
 * Answers the site text the build sets through KORVAL_SUNO_SITE.
 */
#include "audio_download/built_in_site.h"

namespace korval::audio_download {

const char* built_in_suno_site() { return KORVAL_SUNO_SITE; }

}  // namespace korval::audio_download
