#pragma once

// Everything outside the build that the session's driver runs (tools/run's
// session: steps 1-6 and 13), in one table: each program it starts, each
// Python module its scripts import, each data file the private displays
// read, with the Debian package that provides it and the package list that
// installs it. Before the session starts the driver checks the table and
// stops with one line naming every missing package; a test checks that
// each package is in the list the table names (tools/run installs
// packages.txt and packages-run.txt, nothing more).
//
// A program, module or file added to the driver or to one of its scripts
// gets its row here, and its package a line in packages-run.txt when
// packages.txt lacks it. The whole session's other steps (the terminal,
// sound, printing, the restart, unattended access) use test packages
// (packages-test.txt) besides these, and report themselves skipped where
// one is missing.

#include <span>
#include <string>
#include <string_view>

namespace ostrel::agent::session {

struct Prerequisite {
  enum class Kind { program, python_module, file };
  Kind kind;
  // A program found on PATH (or an absolute path), a Python module as
  // imported (a submodule, so that an empty folder does not pass as the
  // package), or an absolute file path.
  std::string_view name;
  std::string_view package;
  std::string_view list;  // "packages.txt" or "packages-run.txt" (in tools/)
  std::string_view used_by;
};

using Kind = Prerequisite::Kind;

inline constexpr Prerequisite kSessionPrerequisites[] = {
    {Kind::program, "/usr/bin/python3", "python3", "packages.txt",
     "the local support service and the session's scripts"},
    {Kind::python_module, "cryptography.hazmat.primitives.asymmetric.ed25519",
     "python3-cryptography", "packages.txt", "the local support service's signing keys"},
    {Kind::program, "Xvfb", "xvfb", "packages.txt", "each side's display"},
    {Kind::program, "xrdb", "x11-xserver-utils", "packages.txt", "the displays' font resolution"},
    {Kind::program, "openbox", "openbox", "packages-run.txt", "each display's window manager"},
    {Kind::program, "xprop", "x11-utils", "packages-run.txt",
     "the window manager's readiness, the host window's urgency (step 6)"},
    {Kind::program, "setxkbmap", "x11-xkb-utils", "packages-run.txt", "the displays' keyboard map"},
    {Kind::file, "/usr/share/X11/xkb/rules/evdev", "xkb-data", "packages-run.txt",
     "the displays' keyboard map"},
    {Kind::file, "/usr/share/fonts/X11/misc/cursor.pcf.gz", "xfonts-base", "packages-run.txt",
     "the displays' pointer shapes"},
    {Kind::program, "/usr/bin/dbus-daemon", "dbus-daemon", "packages-run.txt",
     "each side's session bus"},
    {Kind::program, "xclip", "xclip", "packages-run.txt", "the clipboard both ways (step 4)"},
    {Kind::python_module, "Xlib.display", "python3-xlib", "packages-run.txt",
     "xdnd_drop.py, the file dropped on the transfer window (step 5)"},
    {Kind::python_module, "dbusmock.templates.notification_daemon", "python3-dbusmock",
     "packages-run.txt", "python3 -m dbusmock, the host's notification service (step 6)"},
    {Kind::python_module, "dbus.mainloop.glib", "python3-dbus", "packages-run.txt",
     "fake_tray_host.py, the host's tray (step 6)"},
    {Kind::python_module, "gi.repository.GLib", "python3-gi", "packages-run.txt",
     "fake_tray_host.py's main loop (step 6)"},
};

// Empty when every entry is there, else one line naming each missing
// package with its list (and what needs it).
std::string missing_prerequisites(std::span<const Prerequisite> table);

}  // namespace ostrel::agent::session
