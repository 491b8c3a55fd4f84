#!/usr/bin/python3
"""A stand-in for systemd's service manager on a private system bus.

It owns org.freedesktop.systemd1 on the bus named by DBUS_SYSTEM_BUS_ADDRESS
and answers the part of the manager interface the program uses: LoadUnit,
GetUnit, StartUnit, StopUnit, KillUnit, ResetFailedUnit, Reload,
EnableUnitFiles and DisableUnitFiles, and the unit properties LoadState,
ActiveState, SubState, Result, MainPID, ExecMainCode, ExecMainStatus,
NRestarts, StatusText and UnitFileState.

Unit files are read from <root>/etc/systemd/system. A started service runs
its ExecStart with a clean environment (PATH, NOTIFY_SOCKET, the variables
named by --pass-env and the unit's Environment= lines); Type=notify units
stay "activating" until their main process sends READY=1 on the fake's own
notification socket. Restart=on-failure restarts an unclean exit after
RestartSec, within StartLimitBurst starts per StartLimitIntervalSec. The fake
is a child subreaper: what a unit leaves behind when its main process ends
is killed, as a control group would be. On SIGTERM every unit is stopped.
"""

import argparse
import ctypes
import os
import re
import shlex
import signal
import socket
import struct
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.systemd1"
MANAGER_PATH = "/org/freedesktop/systemd1"
MANAGER_IFACE = "org.freedesktop.systemd1.Manager"
UNIT_IFACE = "org.freedesktop.systemd1.Unit"
SERVICE_IFACE = "org.freedesktop.systemd1.Service"
PROPS_IFACE = "org.freedesktop.DBus.Properties"

PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36
DEFAULT_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
CLEAN_SIGNALS = (signal.SIGHUP, signal.SIGINT, signal.SIGTERM, signal.SIGPIPE)

libc = ctypes.CDLL(None, use_errno=True)


class NoSuchUnit(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.systemd1.NoSuchUnit"


class NoSuchProcess(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.systemd1.NoSuchProcess"


class InvalidArgs(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.InvalidArgs"


class UnknownProperty(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.UnknownProperty"


LOG = None


def log(text):
    if LOG is not None:
        LOG.write("%.3f %s\n" % (time.monotonic(), text))
        LOG.flush()


def escape_label(name):
    out = []
    for i, byte in enumerate(name.encode()):
        ch = chr(byte)
        if ch.isascii() and (ch.isalpha() or (ch.isdigit() and i > 0)):
            out.append(ch)
        else:
            out.append("_%02x" % byte)
    return "".join(out)


def parse_span(text):
    """A systemd time span ("5", "5s", "200ms", "1min", "1h") in seconds."""
    total = 0.0
    units = {"": 1.0, "s": 1.0, "sec": 1.0, "ms": 0.001, "msec": 0.001, "min": 60.0,
             "m": 60.0, "h": 3600.0, "hr": 3600.0, "d": 86400.0}
    parts = re.findall(r"(\d+(?:\.\d+)?)\s*([a-z]*)", text.strip())
    if not parts:
        raise ValueError("bad time span %r" % text)
    for number, unit in parts:
        if unit not in units:
            raise ValueError("bad time unit %r" % unit)
        total += float(number) * units[unit]
    return total


def parse_unit_text(text):
    sections = {}
    current = None
    for raw in text.splitlines():
        line = raw.strip()
        if not line or line[0] in "#;":
            continue
        if line.startswith("[") and line.endswith("]"):
            current = sections.setdefault(line[1:-1], {})
            continue
        if current is None or "=" not in line:
            raise ValueError("bad line %r" % line)
        key, value = line.split("=", 1)
        current.setdefault(key.strip(), []).append(value.strip())
    return sections


def unquote_exec(value):
    # Specifiers and variables are written doubled; the fake expands neither.
    words = shlex.split(value.replace("%%", "%").replace("$$", "$"))
    if not words or not os.path.isabs(words[0]):
        raise ValueError("ExecStart needs an absolute program: %r" % value)
    return words


class UnitConfig:
    def __init__(self, sections):
        unit = sections.get("Unit", {})
        service = sections.get("Service", {})
        install = sections.get("Install", {})
        last = lambda table, key, default: table.get(key, [default])[-1]
        self.description = last(unit, "Description", "")
        self.burst = int(last(unit, "StartLimitBurst", "5"))
        self.interval = parse_span(last(unit, "StartLimitIntervalSec", "10s"))
        self.type = last(service, "Type", "simple")
        execs = [v for v in service.get("ExecStart", []) if v]
        if len(execs) != 1:
            raise ValueError("one ExecStart needed")
        self.argv = unquote_exec(execs[0])
        self.restart = last(service, "Restart", "no")
        self.restart_sec = parse_span(last(service, "RestartSec", "100ms"))
        self.stop_timeout = parse_span(last(service, "TimeoutStopSec", "10s"))
        self.environment = {}
        for entry in service.get("Environment", []):
            for word in shlex.split(entry.replace("%%", "%")):
                if "=" not in word:
                    raise ValueError("bad Environment %r" % word)
                key, value = word.split("=", 1)
                self.environment[key] = value
        self.wanted_by = []
        for entry in install.get("WantedBy", []):
            self.wanted_by.extend(entry.split())


class Unit(dbus.service.Object):
    def __init__(self, manager, name):
        self.manager = manager
        self.name = name
        self.path = MANAGER_PATH + "/unit/" + escape_label(name)
        dbus.service.Object.__init__(self, manager.bus, self.path)
        self.config = None
        self.load_state = "not-found"
        self.active_state = "inactive"
        self.sub_state = "dead"
        self.result = "success"
        self.process = None
        self.main_pid = 0
        self.exec_code = 0
        self.exec_status = 0
        self.restarts = 0
        self.status_text = ""
        self.stopping = False
        self.starts = []
        self.restart_timer = None
        self.stop_timer = None
        self.load()

    # --- configuration ---
    def file(self):
        return os.path.join(self.manager.unit_dir, self.name)

    def load(self):
        try:
            with open(self.file(), encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            self.config = None
            self.load_state = "not-found"
            return
        try:
            self.config = UnitConfig(parse_unit_text(text))
            self.load_state = "loaded"
        except (ValueError, KeyError) as e:
            log("unit %s: %s" % (self.name, e))
            self.config = None
            self.load_state = "bad-setting"

    def enabled(self):
        for entry in os.listdir(self.manager.unit_dir) if os.path.isdir(self.manager.unit_dir) else []:
            if entry.endswith(".wants") and os.path.lexists(
                    os.path.join(self.manager.unit_dir, entry, self.name)):
                return True
        return False

    # --- state ---
    def set_state(self, active, sub):
        if (active, sub) != (self.active_state, self.sub_state):
            log("unit %s: %s/%s" % (self.name, active, sub))
        self.active_state = active
        self.sub_state = sub

    def start(self):
        if self.load_state != "loaded":
            raise NoSuchUnit("Unit %s not found." % self.name)
        if self.active_state in ("active", "activating", "reloading") and self.sub_state != "auto-restart":
            return
        self.cancel_restart()
        self.result = "success"
        self.spawn()

    def spawn(self):
        now = time.monotonic()
        self.starts = [t for t in self.starts if now - t < self.config.interval]
        if self.config.burst > 0 and len(self.starts) >= self.config.burst:
            self.result = "start-limit-hit"
            self.set_state("failed", "failed")
            return
        self.starts.append(now)
        env = {"PATH": DEFAULT_PATH, "NOTIFY_SOCKET": self.manager.notify_path}
        for key in self.manager.pass_env:
            if key in os.environ:
                env[key] = os.environ[key]
        env.update(self.config.environment)
        out = open(self.manager.output, "ab") if self.manager.output else open(os.devnull, "wb")
        try:
            pid = os.fork()
        except OSError as e:
            out.close()
            log("fork failed: %s" % e)
            self.result = "resources"
            self.set_state("failed", "failed")
            return
        if pid == 0:
            try:
                libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
                os.setsid()
                devnull = os.open(os.devnull, os.O_RDONLY)
                os.dup2(devnull, 0)
                os.dup2(out.fileno(), 1)
                os.dup2(out.fileno(), 2)
                os.closerange(3, 65536)
                signal.pthread_sigmask(signal.SIG_SETMASK, [])
                for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGCHLD, signal.SIGUSR1):
                    signal.signal(sig, signal.SIG_DFL)
                os.execve(self.config.argv[0], self.config.argv, env)
            finally:
                os._exit(203)
        out.close()
        self.main_pid = pid
        self.manager.mains[pid] = self
        self.stopping = False
        self.status_text = ""
        log("unit %s: started pid %d: %s" % (self.name, pid, " ".join(self.config.argv)))
        if self.config.type == "notify":
            self.set_state("activating", "start")
        else:
            self.set_state("active", "running")

    def notified(self, fields):
        if "STATUS" in fields:
            self.status_text = fields["STATUS"]
        if fields.get("READY") == "1" and self.active_state == "activating" and not self.stopping:
            self.set_state("active", "running")
        if fields.get("STOPPING") == "1" and self.active_state == "active":
            self.set_state("deactivating", "stop-sigterm")

    def stop(self):
        self.cancel_restart()
        if self.main_pid == 0:
            if self.active_state != "failed":
                self.set_state("inactive", "dead")
            return
        self.stopping = True
        self.set_state("deactivating", "stop-sigterm")
        try:
            os.kill(self.main_pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        pid = self.main_pid
        self.stop_timer = GLib.timeout_add(int(self.config.stop_timeout * 1000), self.stop_timed_out, pid)

    def stop_timed_out(self, pid):
        self.stop_timer = None
        if self.main_pid == pid:
            log("unit %s: stop timed out, SIGKILL" % self.name)
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        return False

    def kill(self, whom, signum):
        if self.main_pid == 0:
            raise NoSuchProcess("No main process to kill")
        os.kill(self.main_pid, signum)
        log("unit %s: signal %d to %d" % (self.name, signum, self.main_pid))

    def cancel_restart(self):
        if self.restart_timer is not None:
            GLib.source_remove(self.restart_timer)
            self.restart_timer = None

    def exited(self, status):
        pid = self.main_pid
        self.main_pid = 0
        if self.stop_timer is not None:
            GLib.source_remove(self.stop_timer)
            self.stop_timer = None
        self.manager.kill_leftovers()
        if os.WIFEXITED(status):
            self.exec_code, self.exec_status = 1, os.WEXITSTATUS(status)
            clean = self.exec_status == 0
        else:
            sig = os.WTERMSIG(status)
            self.exec_code = 3 if os.WCOREDUMP(status) else 2
            self.exec_status = sig
            clean = sig in CLEAN_SIGNALS
        log("unit %s: pid %d ended code=%d status=%d" % (self.name, pid, self.exec_code, self.exec_status))
        if self.stopping:
            self.stopping = False
            self.result = "success"
            self.set_state("inactive", "dead")
            return
        if clean:
            self.result = "success"
            self.set_state("inactive", "dead")
            return
        self.result = "exit-code" if self.exec_code == 1 else "signal"
        if self.config is not None and self.config.restart in ("on-failure", "always"):
            self.set_state("activating", "auto-restart")
            self.restart_timer = GLib.timeout_add(int(self.config.restart_sec * 1000), self.restart_now)
        else:
            self.set_state("failed", "failed")

    def restart_now(self):
        self.restart_timer = None
        self.restarts += 1
        self.load()
        if self.load_state != "loaded":
            self.set_state("failed", "failed")
            return False
        self.spawn()
        return False

    def reset_failed(self):
        if self.active_state == "failed":
            self.set_state("inactive", "dead")
        self.result = "success"
        self.starts = []

    # --- properties ---
    def properties(self, interface):
        unit = {
            "Id": dbus.String(self.name),
            "Description": dbus.String(self.config.description if self.config else ""),
            "LoadState": dbus.String(self.load_state),
            "ActiveState": dbus.String(self.active_state),
            "SubState": dbus.String(self.sub_state),
            "UnitFileState": dbus.String("enabled" if self.enabled() else "disabled"),
        }
        service = {
            "MainPID": dbus.UInt32(self.main_pid),
            "ExecMainCode": dbus.Int32(self.exec_code),
            "ExecMainStatus": dbus.Int32(self.exec_status),
            "Result": dbus.String(self.result),
            "NRestarts": dbus.UInt32(self.restarts),
            "StatusText": dbus.String(self.status_text),
            "Type": dbus.String(self.config.type if self.config else ""),
        }
        if interface == UNIT_IFACE:
            return unit
        if interface == SERVICE_IFACE:
            return service
        if interface == "":
            merged = dict(unit)
            merged.update(service)
            return merged
        raise InvalidArgs("No such interface %s" % interface)

    @dbus.service.method(PROPS_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        table = self.properties(interface)
        if name not in table:
            raise UnknownProperty("No property %s" % name)
        return table[name]

    @dbus.service.method(PROPS_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties(interface)


class Manager(dbus.service.Object):
    def __init__(self, bus, root, notify_path, pass_env, output):
        self.bus = bus
        self.unit_dir = os.path.join(root, "etc/systemd/system")
        self.notify_path = notify_path
        self.pass_env = pass_env
        self.output = output
        self.units = {}
        self.mains = {}
        self.jobs = 0
        dbus.service.Object.__init__(self, bus, MANAGER_PATH)

    def check_name(self, name):
        if not re.fullmatch(r"[A-Za-z0-9:_.\\-]{1,250}\.service", name):
            raise InvalidArgs("Unit name %s is not valid." % name)

    def unit(self, name, load):
        self.check_name(name)
        unit = self.units.get(name)
        if unit is None:
            if not load:
                raise NoSuchUnit("Unit %s not loaded." % name)
            unit = Unit(self, name)
            self.units[name] = unit
        return unit

    def collect(self):
        # Units without a file that nothing runs are forgotten, as systemd's
        # garbage collection does.
        for name, unit in list(self.units.items()):
            if unit.load_state == "not-found" and unit.main_pid == 0 and unit.restart_timer is None \
                    and unit.active_state in ("inactive", "failed"):
                unit.remove_from_connection()
                del self.units[name]

    def job(self):
        self.jobs += 1
        return dbus.ObjectPath(MANAGER_PATH + "/job/%d" % self.jobs)

    @dbus.service.method(MANAGER_IFACE, in_signature="s", out_signature="o")
    def GetUnit(self, name):
        self.collect()
        return dbus.ObjectPath(self.unit(name, False).path)

    @dbus.service.method(MANAGER_IFACE, in_signature="s", out_signature="o")
    def LoadUnit(self, name):
        self.collect()
        unit = self.unit(name, True)
        if unit.main_pid == 0 and unit.load_state != "loaded":
            unit.load()
        return dbus.ObjectPath(unit.path)

    @dbus.service.method(MANAGER_IFACE, in_signature="ss", out_signature="o")
    def StartUnit(self, name, mode):
        unit = self.unit(name, True)
        if unit.load_state != "loaded":
            unit.load()
        log("StartUnit %s %s" % (name, mode))
        unit.start()
        return self.job()

    @dbus.service.method(MANAGER_IFACE, in_signature="ss", out_signature="o")
    def StopUnit(self, name, mode):
        unit = self.unit(name, False)
        log("StopUnit %s %s" % (name, mode))
        unit.stop()
        return self.job()

    @dbus.service.method(MANAGER_IFACE, in_signature="ssi", out_signature="")
    def KillUnit(self, name, whom, signum):
        if whom not in ("main", "all", "control"):
            raise InvalidArgs("bad whom %s" % whom)
        self.unit(name, False).kill(whom, signum)

    @dbus.service.method(MANAGER_IFACE, in_signature="s", out_signature="")
    def ResetFailedUnit(self, name):
        self.unit(name, False).reset_failed()

    @dbus.service.method(MANAGER_IFACE, in_signature="", out_signature="")
    def Reload(self):
        log("Reload")
        for unit in self.units.values():
            unit.load()
        self.collect()

    @dbus.service.method(MANAGER_IFACE, in_signature="asbb", out_signature="ba(sss)")
    def EnableUnitFiles(self, files, runtime, force):
        changes = []
        for name in files:
            self.check_name(name)
            path = os.path.join(self.unit_dir, name)
            try:
                with open(path, encoding="utf-8") as f:
                    config = UnitConfig(parse_unit_text(f.read()))
            except (OSError, ValueError) as e:
                raise InvalidArgs("Unit file %s: %s" % (name, e))
            for target in config.wanted_by:
                wants = os.path.join(self.unit_dir, target + ".wants")
                os.makedirs(wants, exist_ok=True)
                link = os.path.join(wants, name)
                if os.path.lexists(link):
                    os.unlink(link)
                os.symlink(path, link)
                changes.append(("symlink", link, path))
        log("EnableUnitFiles %s" % list(files))
        return (True, changes)

    @dbus.service.method(MANAGER_IFACE, in_signature="asb", out_signature="a(sss)")
    def DisableUnitFiles(self, files, runtime):
        changes = []
        for name in files:
            self.check_name(name)
            if not os.path.isdir(self.unit_dir):
                continue
            for entry in os.listdir(self.unit_dir):
                link = os.path.join(self.unit_dir, entry, name)
                if entry.endswith(".wants") and os.path.lexists(link):
                    os.unlink(link)
                    changes.append(("unlink", link, ""))
                    try:
                        os.rmdir(os.path.join(self.unit_dir, entry))
                    except OSError:
                        pass
        log("DisableUnitFiles %s" % list(files))
        return changes

    # --- processes ---
    def reap(self):
        while True:
            try:
                pid, status = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return True
            if pid == 0:
                return True
            unit = self.mains.pop(pid, None)
            if unit is not None and unit.main_pid == pid:
                unit.exited(status)

    def kill_leftovers(self):
        # Orphans of a unit were re-parented to this subreaper; nothing but
        # the units' main processes may stay.
        me = os.getpid()
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            pid = int(entry)
            if pid in self.mains:
                continue
            try:
                with open("/proc/%d/stat" % pid) as f:
                    stat = f.read()
                ppid = int(stat[stat.rindex(")") + 2:].split()[1])
            except (OSError, ValueError, IndexError):
                continue
            if ppid == me:
                log("killing left-over pid %d" % pid)
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass

    def notification(self, sock):
        try:
            data, ancdata, _, _ = sock.recvmsg(4096, socket.CMSG_SPACE(12))
        except OSError:
            return True
        pid = 0
        for level, kind, payload in ancdata:
            if level == socket.SOL_SOCKET and kind == socket.SCM_CREDENTIALS and len(payload) >= 12:
                pid = struct.unpack("iII", payload[:12])[0]
        fields = {}
        for line in data.decode("utf-8", "replace").split("\n"):
            if "=" in line:
                key, value = line.split("=", 1)
                fields[key] = value
        unit = self.mains.get(pid)
        log("notify from %d: %s" % (pid, sorted(fields)))
        if unit is not None:
            unit.notified(fields)
        return True

    def shutdown(self):
        for unit in self.units.values():
            unit.cancel_restart()
            if unit.main_pid:
                try:
                    os.kill(unit.main_pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        deadline = time.monotonic() + 5
        while self.mains and time.monotonic() < deadline:
            self.reap()
            time.sleep(0.02)
        for pid in list(self.mains):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.kill_leftovers()
        self.reap()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--state-dir", required=True)
    parser.add_argument("--pass-env", action="append", default=[])
    parser.add_argument("--output", default="")
    args = parser.parse_args()

    global LOG
    LOG = open(os.path.join(args.state_dir, "fake-systemd.log"), "a", encoding="utf-8")
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1)

    notify_path = os.path.join(args.state_dir, "notify")
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    if os.path.exists(notify_path):
        os.unlink(notify_path)
    sock.bind(notify_path)
    os.chmod(notify_path, 0o666)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    manager = Manager(bus, args.root, notify_path, args.pass_env, args.output)
    loop = GLib.MainLoop()

    def on_term():
        log("SIGTERM: stopping")
        manager.shutdown()
        loop.quit()
        return False

    GLib.unix_signal_add(GLib.PRIORITY_HIGH, signal.SIGTERM, on_term)
    GLib.unix_signal_add(GLib.PRIORITY_HIGH, signal.SIGINT, on_term)
    GLib.io_add_watch(sock.fileno(), GLib.IO_IN, lambda *_: manager.notification(sock))
    GLib.timeout_add(25, manager.reap)

    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    ready = os.path.join(args.state_dir, "ready")
    with open(ready + ".tmp", "w") as f:
        f.write(str(os.getpid()))
    os.rename(ready + ".tmp", ready)
    log("ready")
    loop.run()
    del name
    sock.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
