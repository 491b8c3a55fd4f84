#pragma once

// `remote-view`: a head-less supporter. It signs in with the password read
// from standard input, connects to one device of the account through a
// full viewer session and checks that decoded pictures arrive, until a
// number of pictures was decoded or for a fixed time:
//
//   remote-view <server> <email> <device-id> <frames|hold:SECONDS> <network-profile|->
//   <direct|udp|tcp>
//
// It prints "live control=<true|false>" once the session is connected, and
// "decoded <sequence> <width>x<height>" (frames) or "held <seconds> frames
// <sequence>" (hold) at the end; every failure is a short English text.

#include <cstdio>
#include <string>
#include <vector>

#include "errors/any_error.hpp"

namespace ostrel::agent {

inline constexpr std::string_view kRemoteViewUsage =
    "usage: remote-view <server> <email> <device-id> <frames|hold:SECONDS> "
    "<network-profile|-> <direct|udp|tcp> (password on stdin)";
inline constexpr std::size_t kPasswordLineLimit = 1024;

struct RemoteViewIo {
  int input_fd = 0;
  std::FILE* output = stdout;
};

// One line of at most 1,024 bytes (its line feed included), valid UTF-8,
// without its trailing carriage returns and line feeds.
Result<std::string> read_password_line(int fd);

// A decimal number with an optional leading "+"; none otherwise.
std::optional<std::uint64_t> parse_count(std::string_view text);

// The whole argument list, the command's name first.
Result<> run_remote_view(const std::vector<std::string>& args, const RemoteViewIo& io = {});

}  // namespace ostrel::agent
