/*
 * Reports the sample library's root and index state, and binds the commands with which the page
 * changes, picks, scans and loads it. Each settings reply is built afresh from the stored config
 * and the manifest, so no state is kept here between commands. Picking a folder only returns its
 * path; storing and scanning it are separate commands. Errors from these steps come back as a
 * failed CommandResult.
 */
#include "sample_lib/sample_library_settings.h"

#include <system_error>

#include "config/config.h"
#include "dialogs/dialog_commands.h"
#include "base/text_util.h"
#include "platform/folders.h"
#include "base/utf8.h"
#include "sample_lib/sample_scan.h"

namespace korval::sample_lib {

std::string default_sample_library_root() { return (platform::home_dir() / "音色库").string(); }

SampleLibrarySettings build_sample_library_settings() {
  SampleLibrarySettings s;
  s.root = std::string(trim_unicode_whitespace(config::read_config().sample_library_root));
  // A root of nothing but whitespace counts as unset; the default is filled in without checking
  // that the folder exists.
  if (s.root.empty()) s.root = default_sample_library_root();
  s.manifest = read_index_manifest();
  // With an error code passed in, the file check gives false instead of throwing, so a failed
  // check reads as not indexed.
  std::error_code ec;
  // The manifest may describe an earlier root: a scan of the new root replaces it.
  s.indexed = s.manifest && !s.manifest->library_root.empty() &&
              std::filesystem::is_regular_file(sample_items_path(), ec);
  return s;
}

OJson sample_library_settings_json(const SampleLibrarySettings& s) {
  OJson j = OJson::object();
  j["root"] = s.root;
  j["indexed"] = s.indexed;
  j["manifest"] = s.manifest ? index_manifest_json(*s.manifest) : OJson(nullptr);
  return j;
}

void bind_sample_lib_commands(CommandBindings& b) {
  b.bind("sample_library_settings", [](const CommandContext&, const Args&) {
    return CommandResult::ok(sample_library_settings_json(build_sample_library_settings()));
  });

  b.bind("set_sample_library_root", [](const CommandContext&, const Args& args) {
    // The root is trimmed and a leading "~" expanded before it is stored: with the home /home/u, "
    // ~/kits " is stored as /home/u/kits.
    auto root = existing_library_root(args.str("root"));
    if (!root) return CommandResult::fail(root.error());
    if (auto stored = config::update_sample_library_root(*root); !stored)
      return CommandResult::fail(stored.error());
    return CommandResult::ok(sample_library_settings_json(build_sample_library_settings()));
  });

  b.bind("pick_sample_library_root", [](const CommandContext& ctx, const Args&) {
    auto chosen = dialogs::show_dialog(ctx, dialogs::folder_dialog("选择音色库根目录"));
    if (chosen.empty()) return CommandResult::ok(nullptr);
    return CommandResult::ok(to_valid_utf8(chosen.front()));
  });

  b.bind("index_sample_library", [](const CommandContext&, const Args& args) {
    // A successful scan also stores its root in the config, so set_sample_library_root need not
    // come first.
    auto manifest = scan_sample_library(args.str("root"), args.boolean("incremental"));
    if (!manifest) return CommandResult::fail(manifest.error());
    return CommandResult::ok(index_manifest_json(*manifest));
  });

  b.bind("load_sample_index", [](const CommandContext&, const Args&) {
    // Written straight as text: a tree of a hundred thousand items would
    // cost many times the file's size and most of the load's time.
    auto reply = load_sample_index_reply();
    if (!reply) return CommandResult::fail(reply.error());
    return CommandResult::ok_written(std::move(*reply));
  });
}

}  // namespace korval::sample_lib
