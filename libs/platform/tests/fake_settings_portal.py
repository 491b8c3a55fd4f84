#!/usr/bin/python3
"""A stand-in for the desktop portal's settings on a test's own bus.

Usage: fake_settings_portal.py ADDRESS VALUE_FILE LOG READY

Owns org.freedesktop.portal.Desktop on the bus at ADDRESS and serves
org.freedesktop.portal.Settings.Read on /org/freedesktop/portal/desktop. The
answer to Read("org.freedesktop.appearance", "color-scheme") is read from
VALUE_FILE at each call:
  a number      answered as the older portals do: a variant holding a
                variant holding the uint32
  "single N"    a variant holding the uint32 alone (the newer form)
  "text S"      a variant holding a string (a value of the wrong type)
  "missing"     the portal's error for an unknown setting
Each Read appends one line "namespace key" to LOG. READY is created once the
name is owned.
"""

import sys

import dbus
import dbus.bus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SERVICE = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"


class NotFound(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.portal.Error.NotFound"


class Settings(dbus.service.Object):
    def __init__(self, bus, value_file, log_path):
        super().__init__(bus, PATH)
        self.value_file = value_file
        self.log_path = log_path

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        with open(self.log_path, "a", encoding="utf-8") as log:
            log.write(f"{namespace} {key}\n")
        with open(self.value_file, encoding="utf-8") as f:
            value = f.read().strip()
        if namespace != "org.freedesktop.appearance" or key != "color-scheme":
            raise NotFound("no such setting")
        if value == "missing":
            raise NotFound("no such setting")
        if value.startswith("single "):
            return dbus.UInt32(int(value.split()[1]), variant_level=1)
        if value.startswith("text "):
            return dbus.String(value.split(maxsplit=1)[1], variant_level=1)
        return dbus.UInt32(int(value), variant_level=2)


def main():
    address, value_file, log_path, ready = sys.argv[1:5]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    _keep = Settings(bus, value_file, log_path)
    name = dbus.service.BusName(SERVICE, bus, do_not_queue=True)
    open(ready, "w", encoding="utf-8").close()
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()
