'''KDE's kglobalaccel daemon, as much of it as the hot keys use, for python-dbusmock.

Test controls (interface org.freedesktop.DBus.Mock): Take(i) gives a key to another program; Keys() maps each
registered action to its key; Press(s) sends globalShortcutPressed for that action of our component.
'''
import dbus
from dbusmock import MOCK_IFACE, mockobject

BUS_NAME = 'org.kde.kglobalaccel'
MAIN_OBJ = '/kglobalaccel'
MAIN_IFACE = 'org.kde.KGlobalAccel'
SYSTEM_BUS = False

COMPONENT_IFACE = 'org.kde.kglobalaccel.Component'


def set_shortcut(self, action, keys, flags):
    given = [int(k) for k in keys if int(k) not in self.taken]
    if given:
        self.keys[str(action[1])] = given[0]
    return dbus.Array(given, signature='i')


def unregister(self, component, action):
    return self.keys.pop(str(action), None) is not None


def component_path(self, name):
    path = '/component/' + str(name)
    if path not in mockobject.objects:
        self.AddObject(path, COMPONENT_IFACE, {}, [])
    self.component = path
    return dbus.ObjectPath(path)


def press(self, action):
    mockobject.objects[self.component].EmitSignal(COMPONENT_IFACE, 'globalShortcutPressed', 'ssx',
                                                  ['nivello', action, dbus.Int64(1)])


def load(mock, parameters):
    mock.taken = set()
    mock.keys = {}
    mock.component = None
    mock.AddMethod(MAIN_IFACE, 'doRegister', 'as', '', '')
    mock.AddMethod(MAIN_IFACE, 'setShortcut', 'asaiu', 'ai', set_shortcut)
    mock.AddMethod(MAIN_IFACE, 'unregister', 'ss', 'b', unregister)
    mock.AddMethod(MAIN_IFACE, 'getComponent', 's', 'o', component_path)
    mock.AddMethod(MAIN_IFACE, 'isGlobalShortcutAvailable', 'is', 'b',
                   lambda self, key, component: int(key) not in self.taken)
    mock.AddMethod(MOCK_IFACE, 'Take', 'i', '', lambda self, key: self.taken.add(int(key)))
    mock.AddMethod(MOCK_IFACE, 'Keys', '', 'a{si}', lambda self: dbus.Dictionary(self.keys, signature='si'))
    mock.AddMethod(MOCK_IFACE, 'Press', 's', '', press)
