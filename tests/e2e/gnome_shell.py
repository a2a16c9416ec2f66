#!/usr/bin/python3
# Drives a GNOME Shell started for a test, over the session bus: the Shell's Eval (open once the test's own
# extension has put the Shell in its unsafe mode) for windows, the tray's icons and input through Clutter's
# virtual devices, and the Shell's Screenshot service for pictures.
# Usage: gnome_shell.py ready             succeeds once the Shell is ready for the test
#        gnome_shell.py windows PID        lines "id x y width height focused title", newest last
#        gnome_shell.py window ID          the line of one window, or nothing when it is not shown
#        gnome_shell.py focus ID
#        gnome_shell.py move X Y | press BUTTON | release BUTTON | click BUTTON [COUNT]
#        gnome_shell.py keys COMBO...      each like "Return", "ctrl+l", "super+ctrl+h"
#        gnome_shell.py type TEXT
#        gnome_shell.py tray               "x y width height" of the AppIndicator extension's first icon, once
#                                          the menu its item exports is loaded
#        gnome_shell.py menu               lines "y height label" of the open top-bar menu's items
#        gnome_shell.py shot FILE
#        gnome_shell.py scale              the stage's scale factor
#        gnome_shell.py eval CODE          the value of CODE, as JSON
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(interface, path, method, args, reply):
    return bus.call_sync("org.gnome.Shell", path, interface, method, args, GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, 10000, None).unpack()


def shell_eval(code):
    ok, result = call("org.gnome.Shell", "/org/gnome/Shell", "Eval", GLib.Variant("(s)", (code,)), "(bs)")
    if not ok:
        sys.exit(f"Eval failed: {result or 'the Shell is not in its unsafe mode'}")
    return json.loads(result) if result else None


# Virtual devices made once for the Shell's life and kept on `global`, so that a button pressed by one call is
# released by the next from the same device.
DEVICES = """
const { Clutter, GLib } = imports.gi;
if (!global._nvPointer) {
    const seat = Clutter.get_default_backend().get_default_seat();
    global._nvPointer = seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
    global._nvKeyboard = seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
}
const now = () => GLib.get_monotonic_time();
"""

MODIFIERS = {"ctrl": "Control_L", "alt": "Alt_L", "shift": "Shift_L", "super": "Super_L"}


def keyval_expression(name):
    if len(name) == 1:
        return f"Clutter.unicode_to_keysym({ord(name)})"
    return f"Clutter.KEY_{name}"


def key_presses(combo):
    parts = combo.split("+")
    names = [MODIFIERS[p] for p in parts[:-1]]
    lines = [f"global._nvKeyboard.notify_keyval(now(), Clutter.KEY_{m}, Clutter.KeyState.PRESSED);" for m in names]
    key = keyval_expression(parts[-1])
    lines.append(f"global._nvKeyboard.notify_keyval(now(), {key}, Clutter.KeyState.PRESSED);")
    lines.append(f"global._nvKeyboard.notify_keyval(now(), {key}, Clutter.KeyState.RELEASED);")
    lines += [f"global._nvKeyboard.notify_keyval(now(), Clutter.KEY_{m}, Clutter.KeyState.RELEASED);"
              for m in reversed(names)]
    return "\n".join(lines)


WINDOWS = """
const [byPid, wanted] = [%s, %d];
global.get_window_actors().map(a => a.meta_window)
    .filter(w => (byPid ? w.get_pid() : w.get_stable_sequence()) === wanted && w.showing_on_its_workspace())
    .sort((a, b) => a.get_stable_sequence() - b.get_stable_sequence())
    .map(w => { const r = w.get_frame_rect();
        return [w.get_stable_sequence(), r.x, r.y, r.width, r.height, w.has_focus() ? 1 : 0, w.get_title() || ''].join(' '); })
    .join('\\n');
"""

TRAY = """
const Main = imports.ui.main;
const found = Object.keys(Main.panel.statusArea).filter(k => k.startsWith('appindicator-'))
    .map(k => Main.panel.statusArea[k]).filter(a => a && a.visible && a.mapped && a.menu.numMenuItems > 0);
if (found.length) {
    const [x, y] = found[0].get_transformed_position();
    const [w, h] = found[0].get_transformed_size();
    [x, y, w, h].map(Math.round).join(' ');
} else { ''; }
"""

MENU = """
const Main = imports.ui.main;
const menu = Main.panel.menuManager.activeMenu;
if (menu && menu.isOpen) {
    menu._getMenuItems().filter(i => i.visible && i.mapped && i.label)
        .map(i => { const [x, y] = i.get_transformed_position(); const [w, h] = i.get_transformed_size();
            return [Math.round(x), Math.round(y), Math.round(w), Math.round(h), i.label.text].join(' '); })
        .join('\\n');
} else { ''; }
"""


def lines(text):
    if text:
        print(text)


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == "ready":
        # The Shell answers; its virtual devices are made and a first key has gone through (the first events of a
        # new device can be lost while the Shell adds it); its overview (where it starts) is closed.
        overview = shell_eval(DEVICES + """
global._nvKeyboard.notify_keyval(now(), Clutter.KEY_Shift_L, Clutter.KeyState.PRESSED);
global._nvKeyboard.notify_keyval(now(), Clutter.KEY_Shift_L, Clutter.KeyState.RELEASED);
imports.ui.main.overview.hide();
imports.ui.main.overview.visible;
""")
        sys.exit(1 if overview else 0)
    elif command == "eval":
        print(json.dumps(shell_eval(args[0])))
    elif command == "windows":
        lines(shell_eval(WINDOWS % ("true", int(args[0]))))
    elif command == "window":
        lines(shell_eval(WINDOWS % ("false", int(args[0]))))
    elif command == "focus":
        shell_eval("""
const w = global.get_window_actors().map(a => a.meta_window).find(w => w.get_stable_sequence() === %d);
if (w) imports.ui.main.activateWindow(w);
""" % int(args[0]))
    elif command == "move":
        shell_eval(DEVICES + f"global._nvPointer.notify_absolute_motion(now(), {float(args[0])}, {float(args[1])});")
    elif command in ("press", "release"):
        state = "PRESSED" if command == "press" else "RELEASED"
        shell_eval(DEVICES + f"global._nvPointer.notify_button(now(), {int(args[0])}, Clutter.ButtonState.{state});")
    elif command == "click":
        # The presses of a double click within one call: two calls apart may be slower than its interval.
        click = (f"global._nvPointer.notify_button(now(), {int(args[0])}, Clutter.ButtonState.PRESSED);"
                 f"global._nvPointer.notify_button(now(), {int(args[0])}, Clutter.ButtonState.RELEASED);")
        shell_eval(DEVICES + click * int(args[1] if len(args) > 1 else 1))
    elif command == "keys":
        shell_eval(DEVICES + "\n".join(key_presses(combo) for combo in args))
    elif command == "type":
        presses = "\n".join(
            f"global._nvKeyboard.notify_keyval(now(), Clutter.unicode_to_keysym({ord(c)}), Clutter.KeyState.PRESSED);"
            f"global._nvKeyboard.notify_keyval(now(), Clutter.unicode_to_keysym({ord(c)}), Clutter.KeyState.RELEASED);"
            for c in args[0])
        shell_eval(DEVICES + presses)
    elif command == "tray":
        lines(shell_eval(TRAY))
    elif command == "menu":
        lines(shell_eval(MENU))
    elif command == "scale":
        print(shell_eval("imports.gi.St.ThemeContext.get_for_stage(global.stage).scale_factor"))
    elif command == "shot":
        ok, _name = call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot", "Screenshot",
                         GLib.Variant("(bbs)", (False, False, args[0])), "(bs)")
        if not ok:
            sys.exit("the Shell made no screenshot")
    else:
        sys.exit(f"unknown command {command}")


main()
