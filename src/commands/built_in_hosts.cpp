// The only source that sees the configured hosts and digests: a development build names
// its checkout's own fake server port there, and a definition every source
// saw would differ between two checkouts and leave the compiler cache no hit.
#include "commands/built_in_digests.h"
#include "commands/command_context.h"
#include "commands/runtime_packages.h"

namespace korval {

const char* built_in_stem_weights_host() { return KORVAL_STEM_WEIGHTS_HOST; }
const char* built_in_runtime_site_base() { return KORVAL_RUNTIME_SITE_BASE; }

namespace {
// A digest the build was not given is left out: nothing is fetched without one.
void put(std::map<std::string, std::string>& digests, const char* name, const char* digest) {
  if (*digest != '\0') digests.emplace(name, digest);
}
}  // namespace

std::map<std::string, std::string> built_in_package_sha256() {
  std::map<std::string, std::string> digests;
  put(digests, kCpuPackages.torch, KORVAL_SHA256_TORCH_CPU);
  put(digests, kCpuPackages.torchaudio, KORVAL_SHA256_TORCHAUDIO_CPU);
  put(digests, kCudaPackages.torch, KORVAL_SHA256_TORCH_CUDA);
  put(digests, kCudaPackages.torchaudio, KORVAL_SHA256_TORCHAUDIO_CUDA);
  return digests;
}

}  // namespace korval
