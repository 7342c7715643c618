#!/usr/bin/python3
# A small window at the top left of the screen that offers the files named
# on its command line as a drag (text/uri-list), so end-to-end tests can drop
# real files onto the program with the pointer.
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

uris = [GLib.filename_to_uri(p, None) for p in sys.argv[1:]]

win = Gtk.Window(title="drag source")
win.set_decorated(False)
win.set_default_size(120, 80)
win.move(0, 0)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, None, Gdk.DragAction.COPY)
targets = Gtk.TargetList.new([])
targets.add_uri_targets(0)
box.drag_source_set_target_list(targets)
box.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris(uris))
win.add(box)
win.connect("destroy", Gtk.main_quit)
win.connect("map-event", lambda *_: print("ready", flush=True))
win.show_all()
Gtk.main()
