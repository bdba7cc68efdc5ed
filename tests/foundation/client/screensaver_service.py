#!/usr/bin/python3
"""Stand-in desktop screen saver for tests.

Owns org.freedesktop.ScreenSaver on the session bus it is started on and
answers GetSessionIdleTime with the milliseconds given as arguments, one per
call, the last one repeated. Prints "ready" once the name is owned.
"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

IFACE = "org.freedesktop.ScreenSaver"


class ScreenSaver(dbus.service.Object):
    def __init__(self, bus, answers):
        super().__init__(bus, "/org/freedesktop/ScreenSaver")
        self.answers = answers

    @dbus.service.method(IFACE, in_signature="", out_signature="u")
    def GetSessionIdleTime(self):
        answer = self.answers[0]
        if len(self.answers) > 1:
            self.answers.pop(0)
        return dbus.UInt32(answer)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = ScreenSaver(bus, [int(a) for a in sys.argv[1:]] or [0])
    name = dbus.service.BusName(IFACE, bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del service, name


if __name__ == "__main__":
    sys.exit(main())
