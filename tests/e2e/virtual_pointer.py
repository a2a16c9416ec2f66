#!/usr/bin/python3
# A pointer for a headless wlroots compositor, which has no input devices: one virtual pointer (the wlr
# virtual-pointer protocol) on the seat, driven by commands read line by line from standard input:
#   abs X Y        the pointer to X,Y of the layout (its width and height are the arguments)
#   press B        button B (1 left, 2 middle, 3 right) down; release B: up again
# After each command has reached the compositor, "done N" (N counting the commands from 1) is appended to the
# file named by the third argument; "ready" is written first, once the compositor has the device.
# Usage: virtual_pointer.py <layout width> <layout height> <acknowledgement file>
# Talks to libwayland-client through ctypes, with the two interfaces it needs declared here.
import ctypes
import sys
import time

wl = ctypes.CDLL("libwayland-client.so.0")


class Message(ctypes.Structure):
    pass


class Interface(ctypes.Structure):
    pass


Message._fields_ = [("name", ctypes.c_char_p), ("signature", ctypes.c_char_p),
                    ("types", ctypes.POINTER(ctypes.POINTER(Interface)))]
Interface._fields_ = [("name", ctypes.c_char_p), ("version", ctypes.c_int),
                      ("method_count", ctypes.c_int), ("methods", ctypes.POINTER(Message)),
                      ("event_count", ctypes.c_int), ("events", ctypes.POINTER(Message))]

seat_interface = Interface.in_dll(wl, "wl_seat_interface")
registry_interface = Interface.in_dll(wl, "wl_registry_interface")

pointer_interface = Interface()
manager_interface = Interface()
kept = []  # everything the C structures point into stays alive


def types(*interfaces):
    array = (ctypes.POINTER(Interface) * max(1, len(interfaces)))(
        *[ctypes.pointer(i) if i is not None else None for i in interfaces])
    kept.append(array)
    return array


def messages(*entries):
    array = (Message * len(entries))(*[Message(n, s, t) for n, s, t in entries])
    kept.append(array)
    return array


# zwlr_virtual_pointer_v1: its requests in protocol order (no events).
pointer_methods = messages(
    (b"motion", b"uff", types(None, None, None)),
    (b"motion_absolute", b"uuuuu", types(None, None, None, None, None)),
    (b"button", b"uuu", types(None, None, None)),
    (b"axis", b"uuf", types(None, None, None)),
    (b"frame", b"", types()),
    (b"axis_source", b"u", types(None)),
    (b"axis_stop", b"uu", types(None, None)),
    (b"axis_discrete", b"uufi", types(None, None, None, None)),
    (b"destroy", b"", types()),
)
pointer_interface.name = b"zwlr_virtual_pointer_v1"
pointer_interface.version = 1
pointer_interface.method_count = 9
pointer_interface.methods = pointer_methods
# zwlr_virtual_pointer_manager_v1, version 1: create_virtual_pointer(seat or null, new pointer), destroy.
manager_methods = messages(
    (b"create_virtual_pointer", b"?on", types(seat_interface, pointer_interface)),
    (b"destroy", b"", types()),
)
manager_interface.name = b"zwlr_virtual_pointer_manager_v1"
manager_interface.version = 1
manager_interface.method_count = 2
manager_interface.methods = manager_methods

wl.wl_display_connect.restype = ctypes.c_void_p
wl.wl_display_connect.argtypes = [ctypes.c_char_p]
wl.wl_display_roundtrip.argtypes = [ctypes.c_void_p]
wl.wl_display_dispatch.argtypes = [ctypes.c_void_p]
wl.wl_proxy_add_listener.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
wl.wl_proxy_marshal_constructor.restype = ctypes.c_void_p
wl.wl_proxy_marshal_constructor_versioned.restype = ctypes.c_void_p

display = wl.wl_display_connect(None)
if not display:
    sys.exit("no Wayland display")
# wl_display.get_registry is request 0 of the display.
registry = wl.wl_proxy_marshal_constructor(ctypes.c_void_p(display), ctypes.c_uint32(1),
                                           ctypes.byref(registry_interface), None)

globals_found = {}
GlobalHandler = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_char_p,
                                 ctypes.c_uint32)
RemoveHandler = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32)


@GlobalHandler
def on_global(_data, _registry, name, interface, version):
    globals_found.setdefault(interface.decode(), (name, version))


@RemoveHandler
def on_remove(_data, _registry, _name):
    pass


listener = (ctypes.c_void_p * 2)(ctypes.cast(on_global, ctypes.c_void_p), ctypes.cast(on_remove, ctypes.c_void_p))
wl.wl_proxy_add_listener(ctypes.c_void_p(registry), listener, None)
wl.wl_display_roundtrip(display)


def bind(interface_name, interface, version):
    if interface_name not in globals_found:
        sys.exit("the compositor offers no " + interface_name)
    name, offered = globals_found[interface_name]
    version = min(version, offered)
    # wl_registry.bind is request 0: name, then the new id as interface name, version and id.
    return wl.wl_proxy_marshal_constructor_versioned(
        ctypes.c_void_p(registry), ctypes.c_uint32(0), ctypes.byref(interface), ctypes.c_uint32(version),
        ctypes.c_uint32(name), ctypes.c_char_p(interface.name), ctypes.c_uint32(version), None)


seat = bind("wl_seat", seat_interface, 1)
manager = bind("zwlr_virtual_pointer_manager_v1", manager_interface, 1)
pointer = wl.wl_proxy_marshal_constructor(ctypes.c_void_p(manager), ctypes.c_uint32(0),
                                          ctypes.byref(pointer_interface), ctypes.c_void_p(seat), None)
width, height = int(sys.argv[1]), int(sys.argv[2])
acknowledgements = open(sys.argv[3], "a", buffering=1)
MOTION_ABSOLUTE, BUTTON, FRAME = 1, 2, 4
BUTTONS = {"1": 0x110, "2": 0x112, "3": 0x111}  # BTN_LEFT, BTN_MIDDLE, BTN_RIGHT


def now():
    return ctypes.c_uint32(int(time.monotonic() * 1000) & 0xFFFFFFFF)


def request(opcode, *args):
    wl.wl_proxy_marshal(ctypes.c_void_p(pointer), ctypes.c_uint32(opcode), *args)


# An empty frame, so that the compositor has seen the device in use.
request(FRAME)
if wl.wl_display_roundtrip(display) == -1:
    sys.exit("the compositor refused the virtual pointer")
acknowledgements.write("ready\n")
count = 0
for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    if words[0] == "abs":
        x = min(max(int(words[1]), 0), width - 1)
        y = min(max(int(words[2]), 0), height - 1)
        request(MOTION_ABSOLUTE, now(), ctypes.c_uint32(x), ctypes.c_uint32(y), ctypes.c_uint32(width),
                ctypes.c_uint32(height))
    elif words[0] in ("press", "release"):
        request(BUTTON, now(), ctypes.c_uint32(BUTTONS[words[1]]), ctypes.c_uint32(words[0] == "press"))
    else:
        sys.exit("unknown command: " + line.strip())
    request(FRAME)
    if wl.wl_display_roundtrip(display) == -1:
        sys.exit("the compositor closed the connection")
    count += 1
    acknowledgements.write("done %d\n" % count)
