#pragma once

#include <cerrno>

namespace ostrel::ice {

// A UDP send refused for a reason that passes: the route or the local
// address gone for a moment (a Wi-Fi drop, a cable pulled and put back), a
// local packet filter, a full device queue. The datagram is lost, as one
// lost on the wire would be, and the socket lives on: the peer's consent
// and liveness rules judge a path that stays silent. (Ending the peer on
// the first such send turned a 3 s drop of the host's own link into a
// whole reconnection.)
inline bool datagram_lost(int err) {
  return err == ENETUNREACH || err == EHOSTUNREACH || err == ENETDOWN || err == EHOSTDOWN ||
         err == EPERM || err == EADDRNOTAVAIL || err == ENOBUFS;
}

}  // namespace ostrel::ice
