'''The desktop portal's GlobalShortcuts interface, as much of it as the hot keys use, for python-dbusmock.

Test controls (interface org.freedesktop.DBus.Mock): SetBindResponse(u) answers the next bindings with that
response code; Refuse(s) leaves that id out of the bound set; Bound() lists the (id, preferred trigger) of the
last binding; Activate(s) sends Activated for that id in the last session.
'''
import dbus
from dbusmock import MOCK_IFACE, mockobject

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.GlobalShortcuts'
SYSTEM_BUS = False

REQUEST_IFACE = 'org.freedesktop.portal.Request'
SESSION_IFACE = 'org.freedesktop.portal.Session'


def respond(self, token, response, results):
    path = MAIN_OBJ + '/request/mock/' + token
    self.AddObject(path, REQUEST_IFACE, {}, [])
    mockobject.objects[path].EmitSignal(REQUEST_IFACE, 'Response', 'ua{sv}',
                                        [dbus.UInt32(response), dbus.Dictionary(results, signature='sv')])
    return dbus.ObjectPath(path)


def create_session(self, options):
    session = MAIN_OBJ + '/session/mock/' + str(options['session_handle_token'])
    self.AddObject(session, SESSION_IFACE, {}, [('Close', '', '', '')])
    self.sessions.append(session)
    return respond(self, str(options['handle_token']), 0, {'session_handle': dbus.String(session)})


def bind_shortcuts(self, session, shortcuts, parent_window, options):
    self.bound = [(str(sid), str(props.get('preferred_trigger', ''))) for sid, props in shortcuts]
    given = dbus.Array([], signature='(sa{sv})')
    for sid, props in shortcuts:
        if str(sid) in self.refused:
            continue
        trigger = str(props.get('preferred_trigger', ''))
        # The compositor words the trigger its own way.
        given.append(dbus.Struct((sid, dbus.Dictionary({
            'description': props.get('description', ''),
            'trigger_description': dbus.String('Press ' + trigger.replace('LOGO', 'Meta')),
        }, signature='sv')), signature='sa{sv}'))
    results = {'shortcuts': given} if self.bind_response == 0 else {}
    return respond(self, str(options['handle_token']), self.bind_response, results)


def activate(self, shortcut_id):
    self.EmitSignal(MAIN_IFACE, 'Activated', 'osta{sv}',
                    [dbus.ObjectPath(self.sessions[-1]), shortcut_id, dbus.UInt64(1), dbus.Dictionary({}, signature='sv')])


def load(mock, parameters):
    mock.sessions = []
    mock.bound = []
    mock.refused = set()
    mock.bind_response = 0
    mock.AddProperties(MAIN_IFACE, {'version': dbus.UInt32(1)})
    mock.AddMethod(MAIN_IFACE, 'CreateSession', 'a{sv}', 'o', create_session)
    mock.AddMethod(MAIN_IFACE, 'BindShortcuts', 'oa(sa{sv})sa{sv}', 'o', bind_shortcuts)
    mock.AddMethod(MOCK_IFACE, 'SetBindResponse', 'u', '', lambda self, code: setattr(self, 'bind_response', int(code)))
    mock.AddMethod(MOCK_IFACE, 'Refuse', 's', '', lambda self, sid: self.refused.add(str(sid)))
    mock.AddMethod(MOCK_IFACE, 'Bound', '', 'a(ss)', lambda self: dbus.Array(self.bound, signature='(ss)'))
    mock.AddMethod(MOCK_IFACE, 'Activate', 's', '', activate)
