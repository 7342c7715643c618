#pragma once
// The file names of the runtime packages the torch switch installs, one
// list for the switch and for the digests the build is configured with.
namespace korval {

struct RuntimePackageNames {
  const char* torch;
  const char* torchaudio;
};
inline constexpr RuntimePackageNames kCpuPackages = {
    "torch-2.6.0+cpu-cp311-cp311-manylinux_2_28_x86_64.whl",
    "torchaudio-2.6.0+cpu-cp311-cp311-manylinux_2_28_x86_64.whl"};
inline constexpr RuntimePackageNames kCudaPackages = {
    "torch-2.6.0+cu124-cp311-cp311-manylinux_2_28_x86_64.whl",
    "torchaudio-2.6.0+cu124-cp311-cp311-manylinux_2_28_x86_64.whl"};

}  // namespace korval
