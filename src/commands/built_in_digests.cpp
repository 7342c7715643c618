#include "commands/built_in_digests.h"

#include "commands/built_in_settings.h"
#include "commands/runtime_packages.h"

namespace korval {

namespace {
// A digest the build was not given is left out: nothing is fetched without one.
void put(std::map<std::string, std::string>& digests, const char* name, const char* digest) {
  if (*digest != '\0') digests.emplace(name, digest);
}
}  // namespace

std::map<std::string, std::string> built_in_package_sha256() {
  const BuiltInPackageDigests built_in = built_in_package_digests();
  std::map<std::string, std::string> digests;
  put(digests, kCpuPackages.torch, built_in.torch_cpu);
  put(digests, kCpuPackages.torchaudio, built_in.torchaudio_cpu);
  put(digests, kCudaPackages.torch, built_in.torch_cuda);
  put(digests, kCudaPackages.torchaudio, built_in.torchaudio_cuda);
  return digests;
}

}  // namespace korval
