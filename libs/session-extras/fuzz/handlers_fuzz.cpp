// The two handlers fed any sequence of the messages the other side may
// send: they never crash, and every message they queue encodes and is one
// their side may send.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ostrel/session-extras/handlers.hpp"

using namespace ostrel::session_extras;

namespace {

class OpenGate final : public ExtrasLeaseGate {
 public:
  // Both answers come from plain fields, so the fuzz loop can withdraw and restore the permissions
  // in the middle of a session.
  bool terminal_allowed() override { return terminal; }
  bool tunnel_allowed() override { return tunnel; }
  bool remote_input_recent() override { return false; }
  bool terminal = true;
  bool tunnel = true;
};

class NullShell final : public RemoteShell {
 public:
  // Input becomes the shell's next output, which exercises the terminal's way back to the viewer
  // without starting a process.
  ostrel::expected<void, PtyError> write_input(std::string_view b) override {
    echo.append(b);
    return {};
  }
  ostrel::expected<void, PtyError> flush_input() override { return {}; }
  ostrel::expected<void, PtyError> resize(std::uint16_t, std::uint16_t) override { return {}; }
  ostrel::expected<ShellPoll, PtyError> poll_output() override {
    if (echo.empty()) {
      return ShellPoll{ShellPollKind::NoOutput, {}};
    }
    // The piece is copied before the same number of bytes is erased: 20,000 waiting bytes come out
    // as 16,384 and then 3,616.
    ShellPoll p{ShellPollKind::Output, echo.substr(0, 16384)};
    echo.erase(0, p.bytes.size());
    return p;
  }
  std::string shell_name() const override { return "sh"; }
  std::string echo;
};

// Empties the queue and discards the messages; they are checked but not delivered to the other
// handler. Emptying it after each decoded record also keeps it from growing over a long input.
void drain_outgoing(ExtrasHandler& h, ExtrasRole role) {
  while (auto m = h.next_outgoing()) {
    if (!encode_extras_message(*m) ||
        !extras_message_permitted(extras_kind(*m), role, {true, true, true})) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Time moves only when a record advances it, so an input always replays the same way. The clock
  // is declared before the handlers because they keep a pointer to it.
  ostrel::base::ManualClock clock;
  auto gate = std::make_shared<OpenGate>();
  HostExtrasSetup hs;
  hs.shared = ExtrasShared::create(clock);
  hs.gate = gate;
  hs.spawner = [](ShellChoice, std::uint16_t,
                  std::uint16_t) -> ostrel::expected<std::unique_ptr<RemoteShell>, PtyError> {
    return std::make_unique<NullShell>();
  };
  hs.clock = &clock;
  HostExtrasHandler host(std::move(hs));
  ViewerExtrasSetup vs;
  vs.shared = ExtrasShared::create(clock);
  vs.clock = &clock;
  ViewerExtrasHandler viewer(std::move(vs));
  // The features must come before any message, as the handler interface requires.
  host.on_features({true, true, true});
  viewer.on_features({true, true, true});

  // Records: a length byte and that many bytes; the direction comes from
  // the type byte's sender.
  std::size_t at = 0;
  while (at < size) {
    // The length is cut to what is left: with 5 bytes in all and a first length of 200, the record
    // is the remaining 4. A length byte at the very end gives an empty record, and the index still
    // moves on by one.
    const std::size_t n = std::min<std::size_t>(data[at], size - at - 1);
    const std::string_view bytes(reinterpret_cast<const char*>(data) + at + 1, n);
    at += 1 + n;
    // A record starting with a zero byte is a command to the harness: it flips both permissions
    // and moves time on by 30 seconds, past the 10-second chat window. The handlers meet the
    // change with the next record that decodes, since no pump runs here.
    if (n > 0 && bytes[0] == 0) {
      gate->terminal = !gate->terminal;
      gate->tunnel = !gate->tunnel;
      clock.advance(std::chrono::seconds(30));
      continue;
    }
    auto m = decode_extras_message(bytes);
    if (!m) {
      continue;
    }
    const ExtrasKind kind = extras_kind(*m);
    // A kind that both roles may send goes to both handlers, so the host gets a copy and the
    // viewer may then take the original.
    if (extras_message_permitted(kind, ExtrasRole::Viewer, {true, true, true})) {
      (void)host.on_message(ExtrasMessage(*m));
    }
    if (extras_message_permitted(kind, ExtrasRole::Host, {true, true, true})) {
      (void)viewer.on_message(std::move(*m));
    }
    host.pump();
    viewer.pump();
    drain_outgoing(host, ExtrasRole::Host);
    drain_outgoing(viewer, ExtrasRole::Viewer);
  }
  return 0;
}
