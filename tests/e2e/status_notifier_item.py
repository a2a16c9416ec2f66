#!/usr/bin/python3
# What a StatusNotifierItem registered with the session's StatusNotifierWatcher shows a tray host, read over D-Bus
# as the host reads it. Usage: status_notifier_item.py describe|icon|click <label>
#   describe: one JSON object: the item's bus address, Id, Title, Status, ItemIsMenu, the sizes of its
#             IconPixmap, its Menu path, the labels of the menu's entries and those of its disabled entries
#   icon:     a digest of the IconPixmap, to tell one picture from another
#   click:    the event a host sends when its menu entry of that label is clicked (sent also to a disabled entry,
#             which a host would not send: the program must refuse it)
import hashlib
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(name, path, interface, method, args, reply):
    return bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, 5000, None).unpack()


def prop(name, path, interface, key):
    return call(name, path, "org.freedesktop.DBus.Properties", "Get",
                GLib.Variant("(ss)", (interface, key)), "(v)")[0]


def item_address():
    items = prop("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                 "RegisteredStatusNotifierItems")
    if not items:
        sys.exit("no item registered")
    # "service/path", "service@/path" (GNOME's AppIndicator extension) or "service" alone (then the path is the
    # protocol's default)
    address = items[0]
    if "@/" in address:
        service, path = address.split("@/", 1)
        return service, "/" + path
    if "/" in address:
        service, path = address.split("/", 1)
        return service, "/" + path
    return address, "/StatusNotifierItem"


def entries(layout):
    """(id, label, enabled) of every entry with a label, depth first."""
    entry_id, props, children = layout
    found = []
    if props.get("label"):
        found.append((entry_id, props["label"].replace("_", ""), props.get("enabled", True)))
    for child in children:
        found.extend(entries(child))
    return found


service, path = item_address()
iface = "org.kde.StatusNotifierItem"
pixmaps = prop(service, path, iface, "IconPixmap")
if sys.argv[1] == "icon":
    digest = hashlib.sha1()
    for width, height, data in pixmaps:
        digest.update(b"%d %d " % (width, height) + bytes(data))
    print(digest.hexdigest())
    sys.exit(0)

menu = prop(service, path, iface, "Menu")
_revision, layout = call(service, menu, "com.canonical.dbusmenu", "GetLayout",
                         GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
if sys.argv[1] == "click":
    ids = [entry_id for entry_id, label, _ in entries(layout) if label == sys.argv[2]]
    if not ids:
        sys.exit("no menu entry " + sys.argv[2])
    call(service, menu, "com.canonical.dbusmenu", "Event",
         GLib.Variant("(isvu)", (ids[0], "clicked", GLib.Variant("i", 0), 0)), "()")
    sys.exit(0)
print(json.dumps({
    "service": service,
    "path": path,
    "id": prop(service, path, iface, "Id"),
    "title": prop(service, path, iface, "Title"),
    "status": prop(service, path, iface, "Status"),
    "itemIsMenu": bool(prop(service, path, iface, "ItemIsMenu")),
    "iconSizes": sorted({(w, h) for w, h, _ in pixmaps}),
    "menu": menu,
    "menuLabels": [label for _, label, _ in entries(layout)],
    "menuDisabled": [label for _, label, enabled in entries(layout) if not enabled],
}))
