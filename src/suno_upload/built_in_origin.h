#pragma once
// The Suno file-upload origin this build was configured with. Only
// built_in_origin.cpp sees the option: a development build names its
// checkout's own fake server port there, and a heavier source that saw it
// would never be found in the shared compiler cache from another checkout.

namespace korval::suno_upload {

const char* built_in_upload_origin();

}  // namespace korval::suno_upload
