#!/usr/bin/python3
"""A stand-in StatusNotifierWatcher and tray host on a test's own bus.

Usage: fake_tray_host.py ADDRESS LOG READY

Owns org.kde.StatusNotifierWatcher on the bus at ADDRESS and serves
RegisterStatusNotifierItem on /StatusNotifierWatcher; READY is created once
the name is owned. It then acts as the panel that shows the registered item,
taking commands from standard input, one JSON object a line, each with a
number "n" that its answer in LOG repeats (one JSON object a line):

  {"n": 1, "do": "props"}      all properties of the item
  {"n": 2, "do": "layout"}     GetLayout(0, -1, []) of its menu
  {"n": 3, "do": "activate"}   Activate(0, 0)
  {"n": 4, "do": "event", "id": 2, "event": "clicked"}
  {"n": 5, "do": "group", "events": [[1, "clicked"], [99, "clicked"]]}

A failed call is answered with {"n": .., "error": name}. Registrations are
logged as {"registered": service, "sender": unique name}, and the item's
LayoutUpdated and NewToolTip signals as {"signal": name, "args": [...]}.
"""

import json
import sys

import dbus
import dbus.bus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


def plain(value):
    """A D-Bus value as JSON."""
    if isinstance(value, (dbus.Array, list)):
        if getattr(value, "signature", None) == "y":
            return [int(b) for b in value]
        return [plain(v) for v in value]
    if isinstance(value, dbus.Struct):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.UInt16, dbus.Int32, dbus.UInt32,
                          dbus.Int64, dbus.UInt64)):
        return int(value)
    return str(value)


class Host(dbus.service.Object):
    def __init__(self, bus, log_path):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.log_path = log_path
        self.service = None
        self.sender = None

    def log(self, entry):
        with open(self.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        self.service = str(service)
        self.sender = str(sender)
        self.log({"registered": self.service, "sender": self.sender})
        for name in ("LayoutUpdated", "NewToolTip"):
            self.bus.add_signal_receiver(
                lambda *args, member=name: self.log({"signal": member, "args": plain(list(args))}),
                signal_name=name, sender_keyword=None, bus_name=self.sender)

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if name == "IsStatusNotifierHostRegistered":
            return dbus.Boolean(True)
        if name == "ProtocolVersion":
            return dbus.Int32(0)
        return dbus.Array([], signature="s")

    def item(self, path):
        return self.bus.get_object(self.service, path, introspect=False)

    def run(self, command):
        n = command.get("n")
        try:
            what = command["do"]
            if what == "props":
                props = self.item("/StatusNotifierItem").GetAll(
                    ITEM, dbus_interface="org.freedesktop.DBus.Properties")
                self.log({"n": n, "props": plain(props)})
            elif what == "layout":
                revision, layout = self.item(str(command.get("menu", "/MenuBar"))).GetLayout(
                    dbus.Int32(0), dbus.Int32(-1), dbus.Array([], signature="s"),
                    dbus_interface=MENU)
                self.log({"n": n, "revision": int(revision), "layout": plain(layout)})
            elif what == "activate":
                self.item("/StatusNotifierItem").Activate(dbus.Int32(0), dbus.Int32(0),
                                                          dbus_interface=ITEM)
                self.log({"n": n, "ok": True})
            elif what == "event":
                self.item("/MenuBar").Event(
                    dbus.Int32(command["id"]), dbus.String(command["event"]),
                    dbus.Int32(0, variant_level=1), dbus.UInt32(0), dbus_interface=MENU)
                self.log({"n": n, "ok": True})
            elif what == "group":
                events = dbus.Array(
                    [dbus.Struct((dbus.Int32(i), dbus.String(e), dbus.Int32(0, variant_level=1),
                                  dbus.UInt32(0))) for i, e in command["events"]],
                    signature="(isvu)")
                errors = self.item("/MenuBar").EventGroup(events, dbus_interface=MENU)
                self.log({"n": n, "unknown": plain(errors)})
        except dbus.DBusException as e:
            self.log({"n": n, "error": e.get_dbus_name()})


def main():
    address, log_path, ready = sys.argv[1:4]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    host = Host(bus, log_path)
    name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
    open(ready, "w", encoding="utf-8").close()
    loop = GLib.MainLoop()

    def on_input(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        if line.strip():
            host.run(json.loads(line))
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    loop.run()
    del name


if __name__ == "__main__":
    main()
