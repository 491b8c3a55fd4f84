#pragma once

// What both extras handlers do alike.

#include <string>
#include <string_view>

#include "ostrel/session-extras/state.hpp"
#include "ostrel/session-extras/tunnels.hpp"

namespace ostrel::session_extras::detail {

// The chat receive rule: the handler's own window (20 in 10 s) first; the
// first refusal after an accepted message adds the overflow notice; an
// accepted text is normalised and stored when valid. True when stored.
bool receive_chat(RateWindow& window, bool& overflow_noticed, ExtrasShared& shared,
                  std::string_view text, base::MonoTime now);

// Queues bytes as messages of at most 16,384 bytes each, in order.
template <typename Message>
void queue_chunked(Outgoing& out, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kPayloadMaxBytes);
    out.emplace_back(Message{std::string(bytes.substr(0, n))});
    bytes.remove_prefix(n);
  }
}

// Queues each outgoing chat text that still passes the chat rule; true for
// each one queued through `on_sent`.
template <typename OnSent>
void queue_chat(Outgoing& out, std::vector<std::string>& texts, OnSent&& on_sent) {
  for (auto& t : texts) {
    if (auto text = normalize_chat_text(t)) {
      out.emplace_back(ChatText{std::move(*text)});
      on_sent();
    }
  }
}

}  // namespace ostrel::session_extras::detail
