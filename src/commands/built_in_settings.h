#pragma once
// What this build was configured with: the hosts of the model weights and of
// the runtime packages, the packages' SHA-256 digests ("" where the build was
// given none), and the Suno file-upload origin and web site. Only
// built_in_settings.cpp sees the options: a development build names its
// checkout's own fake server port there, and a heavier source that saw them
// would compile differently in every checkout and never be found in the
// shared compiler cache.

namespace korval {

const char* built_in_stem_weights_host();
const char* built_in_runtime_site_base();

struct BuiltInPackageDigests {
  const char* torch_cpu;
  const char* torchaudio_cpu;
  const char* torch_cuda;
  const char* torchaudio_cuda;
};
BuiltInPackageDigests built_in_package_digests();

const char* built_in_suno_upload_origin();
const char* built_in_suno_site();

}  // namespace korval
