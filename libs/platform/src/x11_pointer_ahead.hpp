#pragma once

// A pointer query sent ahead of other requests on an X connection, so that
// its reply comes back with theirs: one round trip instead of two.

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace ostrel::platform {

// Queues a pointer query on the display (a `Display*`), runs `then`, which
// makes requests of its own and waits for their replies, and gives the
// pointer's root position: none when the pointer is on another screen or
// the query failed. When `then` waits for no reply, the query is waited
// for on its own.
std::optional<std::pair<std::int32_t, std::int32_t>> query_pointer_ahead(
    void* display, const std::function<void()>& then);

}  // namespace ostrel::platform
