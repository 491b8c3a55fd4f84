/*
 * Runs one viewer session without a window and reports its progress as text lines. run_remote_view
 * checks the mode, reads the password, signs in and starts the session on its own thread, then
 * polls the hub it shares with that thread. Once the thread runs, each result of the polling
 * passes through the same stop, wake and join before the function returns.
 */
#include "viewer/remote_view.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "errors/error_forms.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/controller_client/login.hpp"
#include "ostrel/ice/operator_config.hpp"
#include "viewer/session_wrapper.hpp"

namespace ostrel::agent {

namespace {

using namespace std::chrono_literals;

AnyError text(std::string t) {
  return AnyError(TextError{std::move(t)});
}

AnyError io_error(std::string_view what, int err) {
  return text("I/O error on " + std::string(what) + ": " + std::strerror(err));
}

bool valid_utf8(std::string_view t) {
  for (std::size_t at = 0; at < t.size();) {
    const auto seq = base::decode_utf8_at(t, at);
    // Length 0 means no valid sequence starts here; going on would leave `at` in place and loop
    // forever.
    if (seq.length == 0) {
      return false;
    }
    at += seq.length;
  }
  return true;
}

bool write_line(std::FILE* out, const std::string& line) {
  const std::string with_end = line + "\n";
  // Flushing each line lets a reader on a pipe see it at once and makes a failed write show up
  // here.
  return std::fwrite(with_end.data(), 1, with_end.size(), out) == with_end.size() &&
         std::fflush(out) == 0;
}

}  // namespace

std::optional<std::uint64_t> parse_count(std::string_view t) {
  // Only one sign is dropped: "+5" gives 5, while "+" and "++5" give none.
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
  }
  if (t.empty()) {
    return std::nullopt;
  }
  std::uint64_t v = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so v * 10 + d cannot wrap. At v = 1844674407370955161 the digit 5
    // still fits, giving the largest 64-bit value, and 6 is refused.
    if (v > (~std::uint64_t{0} - d) / 10) {
      return std::nullopt;
    }
    v = v * 10 + d;
  }
  return v;
}

Result<std::string> read_password_line(int fd) {
  std::string line;
  while (true) {
    char c = 0;
    // Reading single bytes leaves whatever follows the line feed unread in the descriptor.
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0) {
      // A signal interrupted the read before any byte came; try again.
      if (errno == EINTR) {
        continue;
      }
      return make_unexpected(io_error("standard input", errno));
    }
    // End of input also ends the line, so a password without a line feed is accepted and empty
    // input gives an empty one.
    if (got == 0) {
      break;
    }
    line.push_back(c);
    if (line.size() > kPasswordLineLimit) {
      return make_unexpected(text("password too long"));
    }
    if (c == '\n') {
      break;
    }
  }
  // Checked on the whole line, since a multi-byte character arrives one byte at a time.
  if (!valid_utf8(line)) {
    return make_unexpected(text("stream did not contain valid UTF-8"));
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.pop_back();
  }
  return line;
}

Result<> run_remote_view(const std::vector<std::string>& args, const RemoteViewIo& io) {
  if (args.size() != 7) {
    return make_unexpected(text(std::string(kRemoteViewUsage)));
  }
  // 1. Frames or hold.
  std::optional<std::uint64_t> hold;
  // The largest count is a placeholder until a frame count is parsed; hold mode does not consult
  // it.
  std::uint64_t target = ~std::uint64_t{0};
  const std::string& mode = args[4];
  if (mode.starts_with("hold:")) {
    // "hold:30" gives 30; a bare "hold:" leaves an empty text, which parse_count refuses.
    hold = parse_count(std::string_view(mode).substr(5));
    if (!hold) {
      return make_unexpected(text("invalid hold"));
    }
  } else {
    auto frames = parse_count(mode);
    if (!frames) {
      return make_unexpected(text("invalid frame count"));
    }
    target = *frames;
  }
  // 2. The password.
  auto password = read_password_line(io.input_fd);
  if (!password) {
    return make_unexpected(password.error());
  }
  // 3. Sign in.
  auto client = controller_client::login_with_password(args[1], args[2], *password, "", "");
  // Done before the sign-in result is looked at, so success and failure both overwrite this copy.
  std::fill(password->begin(), password->end(), '\0');
  if (!client) {
    return make_unexpected(text(client.error().diagnostic_text()));
  }
  // 4. The scope, then the transport.
  device_client::NetworkScope scope = device_client::NetworkScope::loopback_bound();
  if (args[5] != "-") {
    auto loaded = ice::load_network_profile_file(args[5]);
    if (!loaded) {
      return std::visit([](const auto& e) -> Result<> { return make_unexpected(AnyError(e)); },
                        loaded.error());
    }
    scope = *loaded;
  }
  ViewerTransport transport = ViewerTransport::None;
  if (args[6] == "udp") {
    transport = ViewerTransport::UdpOnly;
  } else if (args[6] == "tcp") {
    transport = ViewerTransport::TcpOnly;
  } else if (args[6] != "direct") {
    return make_unexpected(text("transport must be direct, udp or tcp"));
  }
  // 5. The hub and the session thread.
  auto hub = ViewerShared::create();
  ViewerSessionParams params;
  params.scope = scope;
  params.target_device_id = args[3];
  params.peer_name = "remote";
  params.hub = hub;
  params.services = controller_services(std::move(*client));
  params.transport = transport;
  // Copied before params is moved into the thread, because this side needs the flag to end the
  // session.
  auto stop = params.stop;
  const base::Clock& clock = base::system_clock();
  std::thread session = base::spawn_named(
      "remote-session", [p = std::move(params)]() mutable { run_power_reconnect(p); });

  // 6. and 7. Watch the session until enough pictures are decoded or held.
  const base::MonoTime start = clock.mono_now();
  // A hold gets 60 s beyond its length, so hold:30 times out at 90 s, as the frame mode does.
  const base::MonoTime deadline = start + (hold ? std::chrono::seconds(*hold + 60) : 90s);
  struct Mark {
    base::MonoTime at;
    std::uint64_t decoded = 0;
  } mark{start, 0};
  bool live_printed = false;
  // A lambda, so that its many returns all lead to the shutdown below.
  auto watch = [&]() -> Result<> {
    while (true) {
      const ViewerState state = hub->snapshot_state();
      if (state.active_session) {
        if (state.active_session->phase == ConnectPhase::Connected && !live_printed) {
          live_printed = true;
          if (!write_line(io.output, std::string("live control=") +
                                         (state.active_session->control ? "true" : "false"))) {
            return make_unexpected(io_error("standard output", errno));
          }
        } else if (state.active_session->phase == ConnectPhase::Ended) {
          return make_unexpected(text("ended: " + state.active_session->status));
        }
      }
      const base::MonoTime now = clock.mono_now();
      const auto picture = hub->latest_picture();
      // The pictures decoded, also a still screen's refreshes, whose picture
      // is the one held.
      const auto progress = hub->picture_progress();
      const std::uint64_t decoded = progress ? progress->decoded : 0;
      if (hold && picture) {
        // At least one more picture must be decoded between checks 20 s or more apart: 400 at the
        // mark and 400 at the check is a stall, 401 moves the mark on. No check runs before the
        // first picture.
        if (now - mark.at >= 20s) {
          if (decoded <= mark.decoded) {
            return make_unexpected(text("frames stalled at " + std::to_string(decoded)));
          }
          mark = Mark{now, decoded};
        }
        // Counted from the session's start, not from the connection: with hold:30, a session
        // connected after 12 s still ends at about 30 s.
        if (live_printed && now - start >= std::chrono::seconds(*hold)) {
          if (!write_line(io.output,
                          "held " + std::to_string(*hold) + " frames " + std::to_string(decoded))) {
            return make_unexpected(io_error("standard output", errno));
          }
          return {};
        }
      }
      // Even a target of 0 waits for a picture, whose size the line needs.
      if (!hold && picture && decoded >= target) {
        if (!write_line(io.output, "decoded " + std::to_string(decoded) + " " +
                                       std::to_string(picture->width) + "x" +
                                       std::to_string(picture->height))) {
          return make_unexpected(io_error("standard output", errno));
        }
        return {};
      }
      // Tested last, so a goal reached in the same pass wins over the timeout.
      if (now >= deadline) {
        return make_unexpected(text("timed out waiting for decoded frames"));
      }
      std::this_thread::sleep_for(20ms);
    }
  };
  Result<> result = watch();
  // 8. Stop the session thread and flush the output.
  stop->store(true);
  hub->wake_session();
  session.join();
  // A flush error is reported only when the watch succeeded; otherwise the earlier error is kept.
  if (std::fflush(io.output) != 0 && result) {
    return make_unexpected(io_error("standard output", errno));
  }
  return result;
}

}  // namespace ostrel::agent
