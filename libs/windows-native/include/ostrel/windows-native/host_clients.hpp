#pragma once

// The privileged host's clients while the pipe keeps listening: one client
// is served at a time, and a newcomer is weighed against it at its hello.
//
//   newcomer's hello           served client             newcomer
//   not admitted               stays                     5 (refused), closed
//   admitted, nobody served    -                         served
//   admitted                   no valid lease, its       served; the other is
//                              first 0.5 s over          closed (displaced)
//   admitted                   holds a valid lease, or   6 (busy), closed
//                              is in its first 0.5 s
//
// A client that holds a lease is never displaced, so only a client without
// one can be; and one that keeps coming back (a process of the seat's user
// can run the installed image and reconnect at once after every drop)
// cannot keep the desktop program out: the program's next hello displaces
// it. The first half second after a hello lets a new client present its
// lease before another newcomer could displace it. A newcomer has 3 s for
// its hello; at most eight wait at once (the oldest goes first). The served
// client's requests are read as they arrive, never blocking the newcomers:
// a frame begun must be whole within 2 s, and a client without a valid
// lease is dropped after the idle limit (host_request_server.hpp).

#include <chrono>
#include <cstddef>
#include <functional>

#include "ostrel/windows-native/host_admission.hpp"
#include "ostrel/windows-native/host_pipe.hpp"
#include "ostrel/windows-native/host_request_server.hpp"

namespace ostrel::windows_native {

inline constexpr std::chrono::seconds kHostHelloLimit{3};
inline constexpr std::chrono::milliseconds kHostClientGrace{500};
inline constexpr std::size_t kMaxHostNewcomers = 8;
inline constexpr std::chrono::seconds kHostFrameLimit{2};

struct HostClientsHooks {
  // Whether the client of a connection that said hello may talk.
  std::function<ClientVerdict(const PipeConnection&)> admit;
  // A served client's connection has ended (it left, was dropped or was
  // displaced); what it held is given back here.
  std::function<void()> ended;
  // Asked at least every 250 ms: true ends the serving (for tests).
  std::function<bool()> stop;
};

// Serves the listener's clients until the listener fails (its error) or
// `stop` says so (success).
expected<void, NativeError> serve_host_clients(HostPipeListener& listener,
                                               HostServerContext& context,
                                               const HostClientsHooks& hooks);

}  // namespace ostrel::windows_native
