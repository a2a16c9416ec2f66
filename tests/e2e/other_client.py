#!/usr/bin/python3
# Another program's window on the Wayland output: it writes "shown" once it has the keyboard, then one line per key
# it receives ("key <name> <modifiers>"), so a scenario can tell where a key press went.
# Usage: other_client.py <file>
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

out = open(sys.argv[1], "a", buffering=1)


def on_key(_widget, event):
    mods = []
    for mask, name in ((Gdk.ModifierType.CONTROL_MASK, "ctrl"), (Gdk.ModifierType.MOD1_MASK, "alt"),
                       (Gdk.ModifierType.SUPER_MASK, "super"), (Gdk.ModifierType.MOD4_MASK, "super"),
                       (Gdk.ModifierType.SHIFT_MASK, "shift")):
        if event.state & mask and name not in mods:
            mods.append(name)
    out.write("key %s %s\n" % (Gdk.keyval_name(event.keyval), "+".join(mods) or "-"))
    return True


window = Gtk.Window(title="Other client")
window.set_default_size(320, 200)
window.connect("key-press-event", on_key)
window.connect("focus-in-event", lambda *_: out.write("focused\n") and False)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
