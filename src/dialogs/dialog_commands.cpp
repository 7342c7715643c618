// The dialog commands of the shell: one native dialog each, answering the
// chosen path or paths; cancel (or no dialog at all) answers null or [].
#include "dialogs/dialog_commands.h"

#include "base/utf8.h"
#include "dialogs/dialogs.h"

namespace korval::dialogs {
namespace {

// Paths are answered as text: a name that is no valid UTF-8 gets U+FFFD in
// place of its invalid sequences rather than failing the answer.
OJson single_or_null(const std::vector<std::string>& chosen) {
  if (chosen.empty()) return nullptr;
  return to_valid_utf8(chosen.front());
}

// Keeps the dialog's order; nothing chosen gives [], so the page can loop over the answer without
// a null check.
OJson list_of(const std::vector<std::string>& chosen) {
  OJson out = OJson::array();
  for (const auto& p : chosen) out.push_back(to_valid_utf8(p));
  return out;
}

// Returns the paths exactly as the backend gives them. Repair to valid UTF-8 is left to the
// answering helpers, since a repaired text might no longer name the file on disk.
std::vector<std::string> show(const CommandContext& ctx, const DialogSpec& spec) {
  if (!ctx.dialogs) return {};
  auto chosen = ctx.dialogs->show(spec);
  // Holds a backend to one path in every mode but SeveralFiles; further ones are dropped. A new
  // single-choice mode has to be listed here too.
  if (spec.mode == DialogMode::SingleFile || spec.mode == DialogMode::Folder ||
      spec.mode == DialogMode::Save) {
    if (chosen.size() > 1) chosen.resize(1);
  }
  return chosen;
}

// Binds a command whose dialog is the same on each call. The lambda holds its own copy of the spec
// because the handler can run after this function has returned. The mode alone decides the
// answer's shape: a list for SeveralFiles, otherwise one path or null.
void bind_fixed(CommandBindings& b, const char* name, DialogSpec spec) {
  const bool several = spec.mode == DialogMode::SeveralFiles;
  b.bind(name, [spec, several](const CommandContext& ctx, const Args&) {
    auto chosen = show(ctx, spec);
    return CommandResult::ok(several ? list_of(chosen) : single_or_null(chosen));
  });
}

void bind_save(CommandBindings& b, const char* name, DialogSpec spec, SaveNameRule rule) {
  b.bind(name, [spec, rule](const CommandContext& ctx, const Args& args) {
    // The captured spec is const and shared by all calls of the command, so the name proposed for
    // this call goes into a copy.
    DialogSpec s = spec;
    s.default_file_name = default_save_name(args.str("suggestedName"), rule);
    return CommandResult::ok(single_or_null(show(ctx, s)));
  });
}

}  // namespace

DialogSpec folder_dialog(std::string title) { return {DialogMode::Folder, std::move(title), {}, {}, {}}; }

void bind_dialog_commands(CommandBindings& b) {
  using M = DialogMode;
  // The spec's fields go by position: mode, title, filter name, extensions without dots, and a
  // proposed name, which stays empty for dialogs that open files.
  bind_fixed(b, "pick_audio_files",
             {M::SeveralFiles, "选择音频文件", "音频文件", {"mp3", "wav", "flac", "m4a", "aiff"}, {}});
  bind_fixed(b, "pick_footage_files",
             {M::SeveralFiles, "选择画面素材", "视频", {"mp4", "mov", "webm", "mkv", "m4v"}, {}});
  bind_fixed(b, "pick_proof_files",
             {M::SeveralFiles,
              "选择工程截图或制作录屏",
              "工程截图 / 录屏",
              {"jpg", "jpeg", "png", "webp", "mp4", "mov", "webm", "mkv"},
              {}});
  bind_fixed(b, "pick_video_file", {M::SingleFile, "选择参考视频", "视频", {"mp4", "mov", "webm"}, {}});
  bind_fixed(b, "pick_zip_file", {M::SingleFile, "选择分轨 ZIP 文件", "ZIP 压缩包", {"zip"}, {}});
  bind_fixed(b, "pick_auth_file",
             {M::SingleFile, "选择授权证明文件", "授权证明", {"pdf", "jpg", "jpeg", "png"}, {}});
  bind_fixed(b, "pick_image_file",
             {M::SingleFile, "选择封面图片", "图片", {"jpg", "jpeg", "png", "gif", "webp"}, {}});
  // Not a bind_fixed command, because the page may supply the title.
  b.bind("pick_directory", [](const CommandContext& ctx, const Args& args) {
    return CommandResult::ok(
        single_or_null(show(ctx, folder_dialog(args.opt_str("title").value_or("选择输出目录")))));
  });
  // The dotless list filters the dialog; the dotted one decides which endings of the suggested
  // name are kept, so the two should change together. Here "demo" is proposed as "demo.mp3",
  // "demo.WAV" stays as it is, and a blank suggestion becomes "生成音乐.mp3".
  bind_save(b, "pick_save_audio_path",
            {M::Save, "选择保存位置", "媒体文件", {"mp3", "m4a", "wav", "mp4"}, {}},
            {{".mp3", ".m4a", ".wav", ".mp4"}, ".mp3", "生成音乐.mp3"});
  bind_save(b, "pick_save_midi_path", {M::Save, "保存 MIDI 文件", "MIDI 文件", {"mid", "midi"}, {}},
            {{".mid", ".midi"}, ".mid", "suno-midi.mid"});
  bind_save(b, "pick_save_video_path", {M::Save, "导出歌词视频", "MP4 视频", {"mp4"}, {}},
            {{".mp4"}, ".mp4", "歌词视频.mp4"});
}

std::vector<std::string> show_dialog(const CommandContext& ctx, const DialogSpec& spec) {
  return show(ctx, spec);
}

}  // namespace korval::dialogs
