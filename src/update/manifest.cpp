/*
 * Reads an update manifest from JSON and prepares the file paths it lists. Parsing fills a
 * Manifest through a record reader, whose error state decides the result at the end. Paths must be
 * normalised before they are checked, because the check splits on "/" alone and would take "..\x"
 * for one ordinary segment.
 */
#include "update/manifest.h"

#include "base/strict_json.h"
#include "base/text_util.h"

namespace korval::update {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view strip_text(std::string_view text) {
  text = trim_unicode_whitespace(text);
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text) {
  auto doc = parse_strict_object(strip_text(text), "struct Manifest");
  if (!doc) return doc.err();

  Manifest m;
  RecordReader r(*doc, doc->value, "");
  // The chain stops at the first part that fails; its own value is dropped because r.ok() is asked
  // below.
  r.objects(
      "files", "struct ManifestFile",
      [&](RecordReader& fr) {
        ManifestFile f;
        if (!(fr.string("path", f.path) && fr.string("sha256", f.sha256) && fr.u64("size", f.size, false)))
          return false;
        m.files.push_back(std::move(f));
        return true;
      }) &&
      r.string("runtime_version", m.runtime_version, false) &&
      r.string("runtime_url", m.runtime_url, false) && r.string("runtime_sha256", m.runtime_sha256, false);
  if (!r.ok()) return Err(r.error());
  return m;
}

std::string normalise_manifest_path(std::string_view path) {
  std::string out(trim_unicode_whitespace(path));
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

bool is_safe_manifest_path(std::string_view p) {
  if (p.empty() || p.front() == '/' || p.find(':') != std::string_view::npos) return false;
  // A NUL would end the name early and point the write at another file.
  if (p.find('\0') != std::string_view::npos) return false;
  // For "a/../b" the segments are "a", then "..", which fails; "a//b" and "a/" fail on an empty
  // segment. A last segment that passes ends the loop with success.
  std::size_t start = 0;
  while (true) {
    std::size_t slash = p.find('/', start);
    std::string_view segment =
        p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty() || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace korval::update
