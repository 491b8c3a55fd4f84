#pragma once

// The sign-out watch: a thread "sign-out-watch" that answers the system's
// end-of-session query and, for a sign-out, runs the handler installed once
// per process. On Linux the thread registers with the desktop's X session
// manager (platform/session_watch.hpp); where there is none (SESSION_MANAGER
// is not set) or it cannot be reached, the thread ends quietly at once and
// the handler is never run.

#include <functional>

namespace ostrel::local_stores {

// Sets the process-wide handler and starts the thread; a second call changes
// nothing and starts no second thread. Returns whether this call started it.
bool spawn_sign_out_watch(std::function<void()> handler);

// What the watch does with one end-of-session query: runs the handler for a
// sign-out (logoff true) while one is set. The answer is always "go ahead".
bool answer_end_of_session(bool logoff);

}  // namespace ostrel::local_stores
