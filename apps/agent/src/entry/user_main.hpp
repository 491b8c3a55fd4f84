#pragma once

// The entry of the executable. process_main connects the process-wide
// services, takes the arguments and runs user_main, whose result is the exit
// code. user_main records the opening and closing usage events of the
// desktop program, runs the self-test, hands everything else to the
// dispatcher, and turns a failure into its display text and a line feed on
// standard error and exit code 1 (a role that printed its own failure ends
// with its own code).

#include <cstdio>

#include "entry/command_handlers.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {

// How the usage events are handled, by the whole argument list:
// ["diagnostics-check"] is the self-test, [] and ["--background"] the
// desktop program, everything else a tool (no usage events here).
enum class UsageMode { SelfTest, Desktop, Tool };
UsageMode usage_mode(const Arguments& args);

int user_main(Arguments args, const CommandHandlers& handlers, UsageUploader& usage,
              std::FILE* err);

// The process entry: argv[0] skipped, the other arguments taken as they are.
int process_main(int argc, char** argv);

}  // namespace ostrel::agent
