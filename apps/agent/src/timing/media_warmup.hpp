#pragma once

// One-time library starts taken off a session's path: the SRTP library's
// start (its self-tests, tens of milliseconds) would otherwise run between
// the DTLS handshake and the first packet of the first session of the
// process. The host starts it when its session starts, the supporter when
// it asks for a session; both then wait seconds for the other side.
#include <thread>

namespace ostrel::agent {

// The start on a thread of its own (joined when the returned handle goes;
// it is done within tens of milliseconds). A thread that cannot be created
// leaves the start to the first session.
std::jthread start_media_warmup();

}  // namespace ostrel::agent
