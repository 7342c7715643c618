#include "shell/gtk_dialogs.h"

#include <gtk/gtk.h>

#include <future>

#include "shell/glib_handles.h"

namespace korval::shell {
namespace {

using dialogs::DialogBackend;
using dialogs::DialogMode;
using dialogs::DialogSpec;

class GtkDialogBackend : public DialogBackend {
 public:
  // A task command (download_audio_file) asks from a worker thread: the
  // dialog is run on the main thread, as every GTK call must be, while the
  // worker waits for its answer.
  std::vector<std::string> show(const DialogSpec& spec) override {
    if (g_main_context_is_owner(g_main_context_default())) return show_here(spec);
    struct Call {
      GtkDialogBackend* self;
      const DialogSpec* spec;
      std::promise<std::vector<std::string>> done;
    } call{this, &spec, {}};
    auto answer = call.done.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<Call*>(data);
          c->done.set_value(c->self->show_here(*c->spec));
          return G_SOURCE_REMOVE;
        },
        &call);
    return answer.get();
  }

 private:
  std::vector<std::string> show_here(const DialogSpec& spec) {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* accept = "打开";
    if (spec.mode == DialogMode::Folder) {
      action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
      accept = "选择";
    } else if (spec.mode == DialogMode::Save) {
      action = GTK_FILE_CHOOSER_ACTION_SAVE;
      accept = "保存";
    }
    // The dialog has no parent window: it is a window of its own on the
    // desktop, and the call waits here until the user closes it.
    const auto dialog = GRef<GtkFileChooserNative>::adopt(
        gtk_file_chooser_native_new(spec.title.c_str(), nullptr, action, accept, "取消"));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
    if (spec.mode == DialogMode::SeveralFiles) gtk_file_chooser_set_select_multiple(chooser, TRUE);
    if (spec.mode != DialogMode::Folder && !spec.filter_extensions.empty()) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, spec.filter_name.c_str());
      for (const auto& ext : spec.filter_extensions) {
        // Extensions match in any letter case.
        std::string pattern = "*.";
        for (char c : ext) {
          if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += g_ascii_tolower(c);
            pattern += g_ascii_toupper(c);
            pattern += ']';
          } else {
            pattern += c;
          }
        }
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
      gtk_file_chooser_add_filter(chooser, filter);
    }
    if (spec.mode == DialogMode::Save) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      gtk_file_chooser_set_current_name(chooser, spec.default_file_name.c_str());
    }
    std::vector<std::string> out;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) == GTK_RESPONSE_ACCEPT) {
      const GTextList files(gtk_file_chooser_get_filenames(chooser));
      for (GSList* l = files.get(); l != nullptr; l = l->next) out.emplace_back(static_cast<gchar*>(l->data));
      if (spec.mode == DialogMode::Save && !out.empty())
        out.front() = dialogs::with_default_extension(out.front(), spec.filter_extensions);
    }
    return out;
  }
};

}  // namespace

std::shared_ptr<dialogs::DialogBackend> make_gtk_dialog_backend() {
  return std::make_shared<GtkDialogBackend>();
}

}  // namespace korval::shell
