#pragma once

// The agent's command-line tools for the device side of the support
// service, working on a device identity folder ("device.pkcs8" made by
// `keygen`, "binding.json" made by `enroll`):
//
//   enroll  <server> <private-dir>    binds the device with the invitation token read from stdin
//   poll    <server> <private-dir>    lists the pending offers once
//   watch   <server> <private-dir>    keeps the device online and reports each new offer
//   approve <server> <private-dir> <session-id> <capabilities>
//                                     records the server-side consent for one offer
//
// Results go to standard output, the retry notice of `watch` to standard
// error; an error ends the tool (the process entry prints it and exits 1).

#include <string>
#include <string_view>

#include "errors/any_error.hpp"
#include "tools/tool_io.hpp"

namespace ostrel::agent {

inline constexpr std::size_t kInvitationTokenLimit = 256;

Result<> run_enroll_command(const std::string& server, const std::string& private_dir,
                            bool local_http, const ToolIo& io = ToolIo::standard());
Result<> run_poll_command(const std::string& server, const std::string& private_dir,
                          bool local_http, const ToolIo& io = ToolIo::standard());
Result<> run_approve_command(const std::string& server, const std::string& private_dir,
                             const std::string& session_id, const std::string& capabilities,
                             bool local_http, const ToolIo& io = ToolIo::standard());
// Runs until a failure that is not retried (its error) or the process is stopped.
AnyError run_watch_command(const std::string& server, const std::string& private_dir,
                           bool local_http, const ToolIo& io = ToolIo::standard());

// Whether `watch` retries a failure: Transport, and HTTP 408, 425, 429 and 5xx.
bool is_transient_failure(const AnyError& error);

}  // namespace ostrel::agent
