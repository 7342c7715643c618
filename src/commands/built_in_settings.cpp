/*
 * Returns the build's configured strings as plain pointers, one function per setting or group.
 */
#include "commands/built_in_settings.h"

namespace korval {

const char* built_in_stem_weights_host() { return KORVAL_STEM_WEIGHTS_HOST; }
const char* built_in_runtime_site_base() { return KORVAL_RUNTIME_SITE_BASE; }

BuiltInPackageDigests built_in_package_digests() {
  // Filled by position: all four members share one type, so swapped values would still compile.
  return {KORVAL_SHA256_TORCH_CPU, KORVAL_SHA256_TORCHAUDIO_CPU, KORVAL_SHA256_TORCH_CUDA,
          KORVAL_SHA256_TORCHAUDIO_CUDA};
}

const char* built_in_suno_upload_origin() { return KORVAL_SUNO_UPLOAD_ORIGIN; }
const char* built_in_suno_site() { return KORVAL_SUNO_SITE; }

}  // namespace korval
