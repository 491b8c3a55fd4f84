#!/usr/bin/python3
"""A small XDND drag source: drops files on the window with a given title.

Usage: xdnd_drop.py [--hover SECONDS | --hover-while FILE [--leave | --vanish] [--no-list]]
                    TITLE PATH...

Finds the client window whose WM_NAME (or _NET_WM_NAME) is TITLE, then runs
the source side of the XDND protocol against it (enter, position, wait for
the status, drop), answers the target's request for the selection with a
text/uri-list of the paths and waits for the target's finished message.
Exits 0 when the target took the drop, 1 otherwise (2 for bad usage).

With --hover the drag stays over the window for SECONDS once the target
answered (sending the position again every 0.2 s and answering requests for
the list meanwhile, or refusing them with --no-list) before it drops, or
leaves the window with --leave (exit 0 once it left), or with --vanish ends
there without a word, as a source that crashed (exit 0; its window goes with
its connection). With --hover-while the drag stays over the window as long
as FILE exists (at most HOVER_LIMIT seconds): a test removes it once it has
seen what it looks for, however slowly the machine runs. It prints
"hovering" on its standard output when the hover begins.
"""

import os
import sys
import time
import urllib.parse

from Xlib import X, Xatom, display
from Xlib.protocol import event

# Each wait gives up after this many seconds: room for a starved machine (a
# passing drag never waits it out).
TIMEOUT = 30.0
# The longest hover of --hover-while.
HOVER_LIMIT = 120.0


def find_window(d, title):
    root = d.screen().root
    net_name = d.intern_atom("_NET_WM_NAME")
    utf8 = d.intern_atom("UTF8_STRING")
    stack = [root]
    while stack:
        w = stack.pop()
        try:
            name = w.get_full_property(net_name, utf8)
            text = name.value.decode("utf-8", "replace") if name else w.get_wm_name()
            if isinstance(text, bytes):
                text = text.decode("utf-8", "replace")
            if text == title:
                return w
            stack.extend(w.query_tree().children)
        except Exception:  # a window that went away meanwhile
            continue
    return None


def send(d, target, source, kind, data):
    msg = event.ClientMessage(window=target, client_type=d.intern_atom(kind),
                              data=(32, data + [0] * (5 - len(data))))
    target.send_event(msg, event_mask=0, propagate=False)
    d.flush()


def wait_for(d, predicate, again=None):
    """Waits for predicate to give a value; again(), when given, is called
    each second meanwhile (a busy target may have missed a message)."""
    end = time.monotonic() + TIMEOUT
    next_again = time.monotonic() + 1.0
    while time.monotonic() < end:
        while d.pending_events():
            e = d.next_event()
            result = predicate(e)
            if result is not None:
                return result
        if again is not None and time.monotonic() >= next_again:
            again()
            next_again = time.monotonic() + 1.0
        time.sleep(0.01)
    return None


def main():
    args = sys.argv[1:]
    hover, hover_while, leave, vanish, no_list = None, None, False, False, False
    while args and args[0].startswith("--"):
        flag = args.pop(0)
        if flag == "--hover" and args:
            hover = float(args.pop(0))
        elif flag == "--hover-while" and args:
            hover_while = args.pop(0)
            hover = HOVER_LIMIT
        elif flag == "--leave":
            leave = True
        elif flag == "--vanish":
            vanish = True
        elif flag == "--no-list":
            no_list = True
        else:
            print(__doc__, file=sys.stderr)
            return 2
    if len(args) < 2 or ((leave or vanish or no_list) and hover is None) or (leave and vanish):
        print(__doc__, file=sys.stderr)
        return 2
    title, paths = args[0], args[1:]
    d = display.Display()
    end = time.monotonic() + TIMEOUT
    target = None
    while target is None and time.monotonic() < end:
        target = find_window(d, title)
        if target is None:
            time.sleep(0.1)
    if target is None:
        print(f"no window titled {title!r}", file=sys.stderr)
        return 1
    aware = target.get_full_property(d.intern_atom("XdndAware"), Xatom.ATOM)
    if not aware:
        print("the window is not XDND aware", file=sys.stderr)
        return 1
    version = min(5, int(aware.value[0]))
    root = d.screen().root
    source = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
    selection = d.intern_atom("XdndSelection")
    source.set_selection_owner(selection, X.CurrentTime)
    uri_list = d.intern_atom("text/uri-list")
    copy = d.intern_atom("XdndActionCopy")
    body = "".join("file://" + urllib.parse.quote(p) + "\r\n" for p in paths).encode()

    geometry = target.get_geometry()
    origin = target.translate_coords(root, 0, 0)
    x = -origin.x + geometry.width // 2
    y = -origin.y + geometry.height // 2

    def position():
        send(d, target, source, "XdndPosition", [source.id, 0, (x << 16) | y, X.CurrentTime, copy])

    send(d, target, source, "XdndEnter", [source.id, version << 24, uri_list])
    position()

    status = d.intern_atom("XdndStatus")
    finished = d.intern_atom("XdndFinished")

    def on_status(e):
        if e.type == X.ClientMessage and e.client_type == status:
            return bool(e.data[1][1] & 1)
        return None

    def answer(e, refuse=False):
        prop = e.property if e.property != X.NONE else e.target
        if refuse:
            prop = X.NONE
        else:
            e.requestor.change_property(prop, uri_list, 8, body)
        reply = event.SelectionNotify(time=e.time, requestor=e.requestor,
                                      selection=e.selection, target=e.target, property=prop)
        e.requestor.send_event(reply)
        d.flush()

    accepted = wait_for(d, on_status, again=position)
    if not accepted:
        print("the target did not accept the drag", file=sys.stderr)
        send(d, target, source, "XdndLeave", [source.id])
        return 1
    if hover is not None:
        print("hovering", flush=True)
        end = time.monotonic() + hover
        next_position = time.monotonic() + 0.2
        while time.monotonic() < end and (hover_while is None or os.path.exists(hover_while)):
            while d.pending_events():
                e = d.next_event()
                if e.type == X.SelectionRequest:
                    answer(e, refuse=no_list)
            if time.monotonic() >= next_position:
                position()
                next_position = time.monotonic() + 0.2
            time.sleep(0.01)
        if leave:
            send(d, target, source, "XdndLeave", [source.id])
            return 0
        if vanish:
            sys.stdout.flush()
            os._exit(0)
    send(d, target, source, "XdndDrop", [source.id, 0, X.CurrentTime])

    def on_request(e):
        if e.type == X.SelectionRequest:
            answer(e)
            return None
        if e.type == X.ClientMessage and e.client_type == finished:
            return True
        return None

    done = wait_for(d, on_request)
    if not done:
        print("the target never finished the drop", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
