// The TURN message reader, ChannelData and the client's handling of whatever
// a server sends once the allocation stands.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ostrel/rtc/turn_client.hpp"
#include "turn_test_server.hpp"

namespace {

using namespace ostrel::rtc;

// A client allocated against the scripted server, with a permission and a
// channel to one peer, made once.
turn::Client& allocated_client() {
  static ostrel::base::SeededRandom random(1);
  static turn::testing::ScriptedTurnServer server;
  static turn::Client client = [] {
    turn::Client c({.username = server.username, .password = server.password}, random);
    const ostrel::base::MonoTime now{};
    auto pump = [&] {
      while (auto out = c.poll_transmit()) {
        if (auto answer = server.answer(*out)) {
          (void)c.handle_message(*answer, now);
        }
      }
    };
    c.start(now);
    pump();
    const auto peer = *SocketAddress::parse("192.0.2.1", 5000);
    (void)c.request_permission(peer, now);
    pump();
    std::vector<std::uint8_t> out;
    (void)c.wrap(peer, std::vector<std::uint8_t>{1}, out, now);
    pump();
    return c;
  }();
  return client;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  auto m = turn::parse(in);
  if (m) {
    (void)turn::check_integrity(in, *m, turn::long_term_key("u", "r", "p"));
    if (m->data && (m->data->data() < data || m->data->data() + m->data->size() > data + size)) {
      __builtin_trap();
    }
  }
  if (auto cd = turn::parse_channel_data(in)) {
    if (cd->data.size() + turn::kChannelDataHeader > size) {
      __builtin_trap();
    }
  }
  turn::Client& client = allocated_client();
  if (client.state() == turn::ClientState::Allocated) {
    auto got = client.handle_message(in, ostrel::base::MonoTime{});
    if (got && *got &&
        ((*got)->data.data() < data || (*got)->data.data() + (*got)->data.size() > data + size)) {
      __builtin_trap();
    }
  }
  return 0;
}
