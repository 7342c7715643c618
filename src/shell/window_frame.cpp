/*
 * Gives a GTK window invisible resize strips over its content, records the last primary press on
 * the web view, and tells the page when the window's size or maximized state changes. The three
 * public functions build widgets and connect signals; the work happens later in the handlers,
 * which receive an Edge or the Shell as their user data. That data is held by plain pointer, so it
 * must outlive the widgets: the edges sit in a static table, and the caller must keep the Shell
 * alive.
 */
#include "shell/window_frame.h"

#include "shell/events.h"
#include "shell/glib_handles.h"

namespace korval::shell {
namespace {

constexpr int kBorder = 5;

struct Edge {
  GdkWindowEdge edge;
  const char* cursor;
  GtkAlign halign, valign;
  int width, height;  // -1 stretches
};

// The corners come last because overlay children stack in the order they are added: each 10 by 10
// square lies above the ends of the two 5 pixel strips it overlaps, so a press there resizes
// diagonally.
const Edge kEdges[] = {
    {GDK_WINDOW_EDGE_NORTH, "n-resize", GTK_ALIGN_FILL, GTK_ALIGN_START, -1, kBorder},
    {GDK_WINDOW_EDGE_SOUTH, "s-resize", GTK_ALIGN_FILL, GTK_ALIGN_END, -1, kBorder},
    {GDK_WINDOW_EDGE_WEST, "w-resize", GTK_ALIGN_START, GTK_ALIGN_FILL, kBorder, -1},
    {GDK_WINDOW_EDGE_EAST, "e-resize", GTK_ALIGN_END, GTK_ALIGN_FILL, kBorder, -1},
    {GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize", GTK_ALIGN_START, GTK_ALIGN_START, kBorder * 2, kBorder * 2},
    {GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize", GTK_ALIGN_END, GTK_ALIGN_START, kBorder * 2, kBorder * 2},
    {GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize", GTK_ALIGN_START, GTK_ALIGN_END, kBorder * 2, kBorder * 2},
    {GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize", GTK_ALIGN_END, GTK_ALIGN_END, kBorder * 2, kBorder * 2},
};

// Hands the drag to the window manager, which needs root coordinates and the event's own time.
// Other buttons, and presses while the window is maximized, return FALSE and travel on as if
// unhandled.
gboolean on_edge_press(GtkWidget* widget, GdkEventButton* ev, gpointer data) {
  auto* edge = static_cast<const Edge*>(data);
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  if (ev->button != 1 || gtk_window_is_maximized(GTK_WINDOW(top))) return FALSE;
  gtk_window_begin_resize_drag(GTK_WINDOW(top), edge->edge, static_cast<gint>(ev->button),
                               static_cast<gint>(ev->x_root), static_cast<gint>(ev->y_root), ev->time);
  return TRUE;
}

// Has to run after the default realize handler, since the widget has no GdkWindow before that. If
// no cursor can be made for the name, the strip still resizes but shows no special cursor.
void on_edge_realize(GtkWidget* widget, gpointer data) {
  auto* edge = static_cast<const Edge*>(data);
  GdkWindow* w = gtk_widget_get_window(widget);
  const auto cursor =
      GRef<GdkCursor>::adopt(gdk_cursor_new_from_name(gtk_widget_get_display(widget), edge->cursor));
  if (w != nullptr && cursor) gdk_window_set_cursor(w, cursor.get());
}

gboolean on_view_press(GtkWidget*, GdkEventButton* ev, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  // The type test leaves out the extra double and triple click events GTK sends, so the record
  // describes a plain press.
  if (ev->type == GDK_BUTTON_PRESS && ev->button == 1) {
    shell->last_press = {ev->button, ev->x_root, ev->y_root, ev->time, true};
  }
  return FALSE;  // the page still gets the press
}

// The record is valid only while the button is down; after the release there is no press left to
// start a move from.
gboolean on_view_release(GtkWidget*, GdkEventButton* ev, gpointer data) {
  if (ev->button == 1) static_cast<Shell*>(data)->last_press.valid = false;
  return FALSE;
}

// GTK reports logical pixels and the page is sent device pixels: a 1200 by 800 window at scale
// factor 2 goes out as 2400 by 1600.
void send_state(Shell* shell) {
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(shell->window), &w, &h);
  const int scale = gtk_widget_get_scale_factor(shell->window);
  emit_to_page(shell->web_view, "korval://resize",
               OJson{{"width", w * scale},
                     {"height", h * scale},
                     {"maximized", static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(shell->window)))}});
}

// Configure events also arrive when the window merely moves, so the last size is kept and equal
// sizes send nothing. Starting from -1 makes the first event count as a change.
gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  static int last_w = -1, last_h = -1;
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(shell->window), &w, &h);
  if (w != last_w || h != last_h) {
    last_w = w;
    last_h = h;
    send_state(shell);
  }
  return FALSE;
}

gboolean on_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
  if ((ev->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) != 0) send_state(static_cast<Shell*>(data));
  return FALSE;
}

}  // namespace

GtkWidget* wrap_with_resize_borders(Shell&, GtkWidget* content) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), content);
  for (const Edge& e : kEdges) {
    GtkWidget* box = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
    gtk_widget_set_halign(box, e.halign);
    gtk_widget_set_valign(box, e.valign);
    gtk_widget_set_size_request(box, e.width, e.height);
    gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(box, "button-press-event", G_CALLBACK(on_edge_press), const_cast<Edge*>(&e));
    g_signal_connect_after(box, "realize", G_CALLBACK(on_edge_realize), const_cast<Edge*>(&e));
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), box);
  }
  return overlay;
}

void track_presses_for_moving(Shell& shell) {
  g_signal_connect(shell.web_view, "button-press-event", G_CALLBACK(on_view_press), &shell);
  g_signal_connect(shell.web_view, "button-release-event", G_CALLBACK(on_view_release), &shell);
}

// Both signals are needed: the configure handler compares sizes only, so a change of the maximized
// flag is reported through the state handler.
void watch_window_state(Shell& shell) {
  g_signal_connect(shell.window, "configure-event", G_CALLBACK(on_configure), &shell);
  g_signal_connect(shell.window, "window-state-event", G_CALLBACK(on_state), &shell);
}

}  // namespace korval::shell
