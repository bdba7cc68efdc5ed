#!/usr/bin/python3
"""Stand-in logind for tests.

Owns org.freedesktop.login1 on the bus it is started on (DBUS_SESSION_BUS_ADDRESS)
and takes orders on org.quenza.test.Logind: EmitPrepareForSleep(start) sends
the manager's PrepareForSleep signal as logind does around a suspend. Prints
"ready" once the name is owned.
"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

MANAGER_IFACE = "org.freedesktop.login1.Manager"
CONTROL_IFACE = "org.quenza.test.Logind"


class Manager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/login1")

    @dbus.service.signal(MANAGER_IFACE, signature="b")
    def PrepareForSleep(self, start):
        pass

    @dbus.service.method(CONTROL_IFACE, in_signature="b", out_signature="")
    def EmitPrepareForSleep(self, start):
        self.PrepareForSleep(start)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    manager = Manager(bus)
    name = dbus.service.BusName("org.freedesktop.login1", bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del manager, name


if __name__ == "__main__":
    sys.exit(main())
