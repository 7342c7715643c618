// The update's file manifest: any text is read or refused with a message;
// the path rules hold for every path a manifest names (a path called safe
// stays inside the install folder).
#include "fuzz_support.h"
#include "update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace up = korval::update;
  using korval::fuzz::require;
  const std::string_view text = korval::fuzz::text_of(data, size);
  if (text.size() > up::kMaxManifestBytes) return 0;
  auto manifest = up::parse_manifest(text);
  if (!manifest) {
    require(!manifest.error().empty(), "a refusal has a message");
    return 0;
  }
  for (const up::ManifestFile& f : manifest->files) {
    const std::string path = up::normalise_manifest_path(f.path);
    if (!up::is_safe_manifest_path(path)) continue;
    require(path.front() != '/' && path.find(':') == std::string::npos, "a safe path is relative");
    require(path.find('\0') == std::string::npos, "a safe path has no NUL");
    require(path.find('\\') == std::string::npos, "a safe path has only forward slashes");
    const std::string framed = "/" + path + "/";
    require(framed.find("/../") == std::string::npos && framed.find("//") == std::string::npos,
            "a safe path has no empty or parent segment");
  }
  return 0;
}
