#!/usr/bin/python3
"""A stand-in for the desktop portal's file chooser on a test's own bus.

Usage: fake_file_portal.py ADDRESS SCRIPT LOG READY

Owns org.freedesktop.portal.Desktop on the bus at ADDRESS and serves
org.freedesktop.portal.FileChooser.OpenFile on /org/freedesktop/portal/desktop.
Every call is appended to LOG as one JSON object per line (OpenFile with its
sender, parent window, title, options as [signature, value] and the handle
given back; Close of a request with its path). READY is created once the name
is owned.

SCRIPT is a JSON object telling how each OpenFile is answered:
  response   the Response code (0 chosen, 1 cancelled, 2 other); null: never
  uris       the "uris" of the answer (as)
  delay_ms   how long after the call the Response is sent (default 0)
  handle     "token": the path the handle_token gives (default);
             "other": another path, as portals before 0.9 answered
  spoof      first send a false Response on the same path from another
             connection of the bus (it must be ignored)
  vanish     leave the bus right after answering the call (no Response)
"""

import json
import sys

import dbus
import dbus.bus
import dbus.lowlevel
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SERVICE = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
CHOOSER = "org.freedesktop.portal.FileChooser"
REQUEST = "org.freedesktop.portal.Request"
REQUEST_PREFIX = "/org/freedesktop/portal/desktop/request/"


def typed(value):
    """A D-Bus value as [signature, plain value] for the log."""
    if isinstance(value, dbus.Boolean):
        return ["b", bool(value)]
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return ["s" if isinstance(value, dbus.String) else "o", str(value)]
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.UInt16, dbus.Int32, dbus.UInt32,
                          dbus.Int64, dbus.UInt64)):
        return ["n", int(value)]
    return ["?", str(value)]


class Portal:
    def __init__(self, address, script, log_path):
        self.address = address
        self.script = script
        self.log_path = log_path
        self.loop = GLib.MainLoop()
        self.bus = dbus.bus.BusConnection(address)
        self.requests = []
        self.calls = 0

    def log(self, entry):
        with open(self.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def response_message(self, handle, code, uris):
        msg = dbus.lowlevel.SignalMessage(handle, REQUEST, "Response")
        results = dbus.Dictionary({
            "uris": dbus.Array(uris, signature="s"),
            "choices": dbus.Array([], signature="(ss)"),
        }, signature="sv")
        msg.append(dbus.UInt32(code), results)
        return msg

    def open_file(self, parent, title, options, sender):
        self.calls += 1
        token = str(options.get("handle_token", "none"))
        if self.script.get("handle", "token") == "other":
            handle = REQUEST_PREFIX + "legacy/%d" % self.calls
        else:
            handle = REQUEST_PREFIX + sender[1:].replace(".", "_") + "/" + token
        self.log({
            "call": "OpenFile",
            "sender": str(sender),
            "parent": str(parent),
            "title": str(title),
            "options": {str(k): typed(v) for k, v in options.items()},
            "handle": handle,
        })
        self.requests.append(Request(self, handle))
        if self.script.get("vanish"):
            GLib.timeout_add(100, self.loop.quit)
            return dbus.ObjectPath(handle)
        code = self.script.get("response")
        if code is not None:
            GLib.timeout_add(int(self.script.get("delay_ms", 0)), self.answer, handle, code)
        return dbus.ObjectPath(handle)

    def answer(self, handle, code):
        uris = self.script.get("uris", [])
        if self.script.get("spoof"):
            other = dbus.bus.BusConnection(self.address)
            other.send_message(self.response_message(handle, 0, ["file:///etc/spoofed"]))
            other.flush()
            self.script["spoof"] = False
            GLib.timeout_add(200, self.answer, handle, code)
            return False
        self.bus.send_message(self.response_message(handle, code, uris))
        self.bus.flush()
        return False


class Chooser(dbus.service.Object):
    def __init__(self, portal):
        super().__init__(portal.bus, PATH)
        self.portal = portal

    @dbus.service.method(CHOOSER, in_signature="ssa{sv}", out_signature="o",
                         sender_keyword="sender")
    def OpenFile(self, parent, title, options, sender=None):
        return self.portal.open_file(parent, title, options, sender)


class Request(dbus.service.Object):
    def __init__(self, portal, path):
        super().__init__(portal.bus, path)
        self.portal = portal
        self.path = path

    @dbus.service.method(REQUEST, in_signature="", out_signature="")
    def Close(self):
        self.portal.log({"call": "Close", "path": self.path})


def main():
    address, script_path, log_path, ready_path = sys.argv[1:5]
    with open(script_path, encoding="utf-8") as f:
        script = json.load(f)
    DBusGMainLoop(set_as_default=True)
    portal = Portal(address, script, log_path)
    chooser = Chooser(portal)
    name = dbus.service.BusName(SERVICE, portal.bus, do_not_queue=True)
    with open(ready_path, "w", encoding="utf-8") as f:
        f.write("ready\n")
    portal.loop.run()
    del chooser, name


if __name__ == "__main__":
    main()
