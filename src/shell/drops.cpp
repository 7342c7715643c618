/*
 * Turns GTK's drag signals on the web view into page events carrying file paths. The first motion
 * requests the URI list, its arrival stores the paths and announces the entry, and later motions
 * report positions; a drop requests the list again and is reported when that arrives. The handlers
 * share one process-wide state. A leave is reported only after a short delay, which a further file
 * motion or drop cancels.
 */
#include "shell/drops.h"

#include <string>
#include <vector>

#include "shell/events.h"
#include "shell/glib_handles.h"

namespace korval::shell {
namespace {

struct DropState {
  Shell* shell = nullptr;
  std::vector<std::string> paths;
  bool have_data = false;
  // True once these handlers asked for the data themselves; while false, data and leave signals
  // pass on to the web view.
  bool requested = false;
  bool entered = false;
  bool dropping = false;
  int x = 0, y = 0;
  guint leave_source = 0;
};

DropState& state() {
  static DropState s;
  return s;
}

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_files(GdkDragContext* context) {
  for (GList* l = gdk_drag_context_list_targets(context); l != nullptr; l = l->next) {
    if (GDK_POINTER_TO_ATOM(l->data) == uri_list()) return true;
  }
  return false;
}

OJson payload(const DropState& s) {
  // GTK positions are in logical pixels: at scale 2, (100, 40) goes out as (200, 80).
  const int scale = gtk_widget_get_scale_factor(s.shell->window);
  return OJson{{"paths", s.paths}, {"position", {{"x", s.x * scale}, {"y", s.y * scale}}}};
}

void reset(DropState& s) {
  s.paths.clear();
  s.have_data = s.requested = s.entered = s.dropping = false;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  DropState& s = state();
  if (!offers_files(context)) return FALSE;  // text and links: the web view's own handling
  if (s.leave_source != 0) {
    g_source_remove(s.leave_source);
    s.leave_source = 0;
  }
  s.x = x;
  s.y = y;
  // While the request is pending, motions only update the position, which on_data then sends with
  // the enter event.
  if (!s.have_data && !s.requested) {
    s.requested = true;
    gtk_drag_get_data(widget, context, uri_list(), time);
  } else if (s.have_data) {
    emit_to_page(s.shell->web_view, s.entered ? "korval://drag-over" : "korval://drag-enter", payload(s));
    s.entered = true;
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
             guint time, gpointer) {
  DropState& s = state();
  if (!s.requested) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  s.paths.clear();
  if (const GStrv uris{gtk_selection_data_get_uris(data)}) {
    for (gchar** u = uris.get(); *u != nullptr; ++u) {
      // A URI that names no local file gives null and is left out, so the list may end up empty;
      // the events are still sent.
      if (const GText path{g_filename_from_uri(*u, nullptr, nullptr)}) s.paths.emplace_back(path.get());
    }
  }
  s.have_data = true;
  if (!s.entered) {
    emit_to_page(s.shell->web_view, "korval://drag-enter", payload(s));
    s.entered = true;
  }
  if (s.dropping) {
    emit_to_page(s.shell->web_view, "korval://drag-drop", payload(s));
    // The drag is finished only once its data is in; FALSE tells the source not to delete the
    // files.
    gtk_drag_finish(context, TRUE, FALSE, time);
    reset(s);
  }
}

gboolean emit_leave(gpointer) {
  DropState& s = state();
  // Cleared first because returning G_SOURCE_REMOVE ends this source, and its old id must not be
  // removed again later.
  s.leave_source = 0;
  if (s.entered) emit_to_page(s.shell->web_view, "korval://drag-leave", OJson::object());
  reset(s);
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer) {
  DropState& s = state();
  if (!s.requested) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends a leave just before a drop: wait a moment to tell them apart.
  if (s.leave_source == 0) s.leave_source = g_timeout_add(50, emit_leave, nullptr);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  DropState& s = state();
  if (!offers_files(context)) return FALSE;
  if (s.leave_source != 0) {
    g_source_remove(s.leave_source);
    s.leave_source = 0;
  }
  s.x = x;
  s.y = y;
  s.dropping = true;
  // Needed when no motion came before the drop: on_data ignores data that is not marked as
  // requested.
  s.requested = true;
  gtk_drag_get_data(widget, context, uri_list(), time);
  return TRUE;
}

}  // namespace

void handle_file_drops(Shell& shell) {
  state().shell = &shell;
  g_signal_connect(shell.web_view, "drag-motion", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(shell.web_view, "drag-data-received", G_CALLBACK(on_data), nullptr);
  g_signal_connect(shell.web_view, "drag-leave", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(shell.web_view, "drag-drop", G_CALLBACK(on_drop), nullptr);
}

}  // namespace korval::shell
