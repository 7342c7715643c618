#include "update/apply_spec.h"

#include "base/strict_json.h"
#include "commands/command_types.h"

namespace korval {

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

std::optional<ApplySpec> parse_apply_spec(std::string_view text, std::string* error) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string why;
  auto fail = [&](std::string e) -> std::optional<ApplySpec> {
    if (error != nullptr) *error = std::move(e);
    return std::nullopt;
  };
  auto doc = parse_strict_object(text, "the task", &why);
  if (!doc) return fail(why);

  ApplySpec spec;
  RecordReader r(*doc, doc->value, "");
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
  if (!r.ok()) return fail(r.error());
  return spec;
}

}  // namespace korval
