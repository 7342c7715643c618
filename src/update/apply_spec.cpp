/*
 * Turns the update task into JSON text and back. Both directions use the same keys, so a key
 * renamed in one must be renamed in the other. The runtime keys are written even when their
 * strings are empty, since the parser reads each of them.
 */
#include "update/apply_spec.h"

#include "base/strict_json.h"
#include "commands/command_types.h"

namespace korval::update {

std::string apply_spec_text(const ApplySpec& spec) {
  OJson files = OJson::array();
  for (const auto& f : spec.files)
    files.push_back(OJson{{"src", f.src}, {"dest", f.dest}, {"sha256", f.sha256}});
  OJson j = OJson::object();
  j["pid"] = spec.pid;
  j["exe"] = spec.exe;
  j["files"] = std::move(files);
  j["runtimeZip"] = spec.runtime_zip;
  j["runtimeDest"] = spec.runtime_dest;
  j["runtimeVersion"] = spec.runtime_version;
  j["runtimeStamp"] = spec.runtime_stamp;
  j["runtimeSha256"] = spec.runtime_sha256;
  return "\xEF\xBB\xBF" + j.dump();
}

Result<ApplySpec> parse_apply_spec(std::string_view text) {
  // The mark is three bytes long; text without it is read as well.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto doc = parse_strict_object(text, "the task");
  if (!doc) return doc.err();

  ApplySpec spec;
  RecordReader r(*doc, doc->value, "");
  // The && chain stops at the first field that cannot be read. Its value is not needed, because
  // the reader keeps the failure for the r.ok() test below.
  r.u32("pid", spec.pid) && r.string("exe", spec.exe) &&
      r.objects(
          "files", "a file pair",
          [&](RecordReader& fr) {
            ApplyFile f;
            if (!(fr.string("src", f.src) && fr.string("dest", f.dest) && fr.string("sha256", f.sha256))) {
              return false;
            }
            spec.files.push_back(std::move(f));
            return true;
          }) &&
      r.string("runtimeZip", spec.runtime_zip) && r.string("runtimeDest", spec.runtime_dest) &&
      r.string("runtimeVersion", spec.runtime_version) && r.string("runtimeStamp", spec.runtime_stamp) &&
      r.string("runtimeSha256", spec.runtime_sha256);
  if (!r.ok()) return Err(r.error());
  return spec;
}

}  // namespace korval::update
