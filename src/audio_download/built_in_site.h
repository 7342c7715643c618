#pragma once
// The Suno web site this build was configured with (the downloads' referer).
// Only built_in_site.cpp sees the option: a development build names its
// checkout's own fake server port there, and a heavier source that saw it
// would never be found in the shared compiler cache from another checkout.

namespace korval::audio_download {

const char* built_in_suno_site();

}  // namespace korval::audio_download
