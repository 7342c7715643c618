/*
 * Connects to the web context's download signal so that every download started there gets a
 * destination handler, which asks the user for a path and hands it to WebKit as a file URI. The
 * Shell reference travels as raw signal data through both handlers, so it must stay alive as long
 * as they can fire.
 */
#include "shell/downloads.h"

#include <filesystem>
#include <string>

#include "dialogs/dialogs.h"
#include "shell/glib_handles.h"

namespace korval::shell {
namespace {

using dialogs::DialogMode;
using dialogs::DialogSpec;

DialogSpec save_spec_for(const std::string& suggested) {
  DialogSpec spec;
  spec.mode = DialogMode::Save;
  spec.title = "保存文件";
  spec.default_file_name = suggested.empty() ? "download" : suggested;
  const std::string ext = std::filesystem::path(spec.default_file_name).extension().string();
  // extension() keeps its dot: "report.csv" gives ".csv" and a filter on "csv", while "report" or
  // "report." sets no filter.
  if (ext.size() > 1) {
    spec.filter_extensions = {ext.substr(1)};
    spec.filter_name = ext.substr(1) + " 文件";
  }
  return spec;
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  // A file name from the page is only a proposal: reduce it to one name.
  std::string name = suggested != nullptr ? std::filesystem::path(suggested).filename().string() : "";
  std::vector<std::string> chosen;
  if (shell->ctx.dialogs) chosen = shell->ctx.dialogs->show(save_spec_for(name));
  // Also reached when the shell has no dialog backend: without a chosen path nothing is saved.
  if (chosen.empty()) {
    webkit_download_cancel(download);
    return TRUE;
  }
  const GText uri(g_filename_to_uri(chosen.front().c_str(), nullptr, nullptr));
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // The user confirmed the name in the dialog, replacing an existing file included.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
}

}  // namespace

void save_downloads_with_dialog(Shell& shell) {
  g_signal_connect(shell.web_context.get(), "download-started", G_CALLBACK(on_download_started), &shell);
}

}  // namespace korval::shell
