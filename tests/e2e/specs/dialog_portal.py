#!/usr/bin/python3
# Stands in for the desktop's file-chooser portal on a private session bus, so
# end-to-end tests can answer the program's native file dialogs. The program
# runs with GTK_USE_PORTAL=1; GTK then asks this service instead of drawing a
# dialog under Xvfb that nobody could click.
#
# Usage: dialog_portal.py DIR
#   DIR/answers.jsonl  one answer per dialog, taken in order; each line is
#                      {"paths": ["/abs/path", ...]} or {"cancel": true};
#                      with no answer left the dialog is cancelled.
#   DIR/calls.jsonl    appended: {"method", "title", "directory", "name"} per dialog.
# Prints "ready" once the portal name is owned.
import json
import os
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

BUS_NAME = "org.freedesktop.portal.Desktop"
OBJECT_PATH = "/org/freedesktop/portal/desktop"
INTERFACES = """
<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SaveFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.ProxyResolver">
    <method name="Lookup">
      <arg type="s" name="uri" direction="in"/>
      <arg type="as" name="proxies" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

work_dir = sys.argv[1]
answers_file = os.path.join(work_dir, "answers.jsonl")
calls_file = os.path.join(work_dir, "calls.jsonl")


def next_answer():
    try:
        with open(answers_file, encoding="utf-8") as f:
            lines = [line for line in f.read().splitlines() if line.strip()]
    except FileNotFoundError:
        lines = []
    if not lines:
        return {"cancel": True}
    with open(answers_file, "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in lines[1:]))
    return json.loads(lines[0])


def request_path(sender, token):
    return "%s/request/%s/%s" % (OBJECT_PATH, sender[1:].replace(".", "_"), token)


def on_call(connection, sender, _path, iface, method, params, invocation):
    # GLib asks the portal for proxies too once GTK_USE_PORTAL is set.
    if iface == "org.freedesktop.portal.ProxyResolver":
        invocation.return_value(GLib.Variant("(as)", (["direct://"],)))
        return
    _parent, title, options = params.unpack()
    token = options.get("handle_token", "t%d" % os.getpid())
    handle = request_path(sender, token)
    with open(calls_file, "a", encoding="utf-8") as f:
        f.write(json.dumps({
            "method": method,
            "title": title,
            "directory": bool(options.get("directory", False)),
            "name": options.get("current_name", ""),
        }, ensure_ascii=False) + "\n")
    invocation.return_value(GLib.Variant("(o)", (handle,)))
    answer = next_answer()

    def respond():
        # GTK reads "uris" whatever the response, as the desktop's portals send it.
        uris = [] if answer.get("cancel") else [Gio.File.new_for_path(p).get_uri() for p in answer["paths"]]
        code = 1 if answer.get("cancel") else 0
        result = GLib.Variant("(ua{sv})", (code, {"uris": GLib.Variant("as", uris)}))
        connection.emit_signal(sender, handle, "org.freedesktop.portal.Request", "Response", result)
        return False

    # GTK listens for the response only once the call has returned.
    GLib.timeout_add(50, respond)


def on_get_property(_connection, _sender, _path, iface, name):
    if name != "version":
        return None
    return GLib.Variant("u", 3 if iface.endswith("FileChooser") else 1)


def on_bus(connection, _name):
    for info in Gio.DBusNodeInfo.new_for_xml(INTERFACES).interfaces:
        connection.register_object(OBJECT_PATH, info, on_call, on_get_property, None)


def on_name(_connection, _name):
    print("ready", flush=True)


def on_lost(_connection, _name):
    print("portal name lost", file=sys.stderr, flush=True)
    sys.exit(1)


Gio.bus_own_name(Gio.BusType.SESSION, BUS_NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
GLib.MainLoop().run()
