#pragma once

// The desktop program and the terminal it was started from. A program that
// a terminal started directly (it leads the terminal's session: nothing else,
// no shell, holds that terminal) gives the terminal up, so that closing the
// terminal window does not hang it up. Started from a shell, or without a
// terminal, nothing changes (the shell owns the terminal and its hang-up).

namespace ostrel::platform {

// True when this process leads the session of its controlling terminal
// (the terminal's session is ours alone); false without a terminal.
bool is_sole_console_process();

// Gives up the controlling terminal (its hang-up is ignored meanwhile) and
// points standard input, output and error at /dev/null; true on success,
// false when there is no terminal to give up or this process does not lead
// its session.
bool detach_console();

// detach_console when is_sole_console_process; errors are ignored.
void detach_console_if_sole();

}  // namespace ostrel::platform
