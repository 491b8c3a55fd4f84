/*
 * Chooses between a named and a code peer: an absent or empty display label falls back to the raw
 * guest code, and no code to the peer name.
 */
#include "viewer/session_label.hpp"

namespace ostrel::agent {

SessionLabel session_peer_label(const ViewerSessionParams& params,
                                const std::optional<std::string>& guest_host_name) {
  if (params.services) {
    if (auto code = params.services->guest_code()) {
      auto label = peer_display_label(*code, guest_host_name);
      if (label && !label->empty()) {
        return NamedPeer{*label};
      }
      return CodePeer{*code};
    }
  }
  return NamedPeer{params.peer_name};
}

}  // namespace ostrel::agent
