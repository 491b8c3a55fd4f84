#pragma once

// The program's side of signing in through the web browser: a one-time
// state and a proof-key verifier (its SHA-256 challenge goes to the page),
// a non-blocking listener on 127.0.0.1 that takes the browser's callback
// "GET /giris?kod=...&state=..." and answers it, and the check of that
// callback. The worker polls it on every pass; nothing here blocks except
// the bounded write of an answer (300 ms).
//
//   begin ─► url opened in the browser ─► poll (Pending …) ─► Code | Expired (300 s)
//
// The callback must carry the state: one without it is refused like one
// with a wrong state (404, the sign-in stays pending).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/base/random.hpp"

namespace ostrel::agent::supporter {

inline constexpr auto kSignInLimit = std::chrono::seconds(300);
inline constexpr std::size_t kMaxHeldCallbacks = 16;
inline constexpr std::size_t kMaxCallbackHead = 8192;
inline constexpr std::size_t kMaxSignInCode = 128;

struct SignInIoError {
  std::string text;
};

struct SignInPoll {
  enum class Kind : std::uint8_t { Pending, Expired, Code };
  Kind kind = Kind::Pending;
  std::string code;  // Code only
};

// 32 random bytes as 43 URL-safe base64 characters; "no random numbers"
// when the source fails.
expected<std::string, SignInIoError> random_sign_in_state(base::Random& random);

// The page to open: the server URL without trailing "/", then
// "/?sayfa=uygulama#challenge=<c>&state=<s>&return=http%3A%2F%2F127.0.0.1%3A<port>%2Fgiris".
std::string sign_in_page_url(std::string_view server_url, std::string_view challenge,
                             std::string_view state, std::uint16_t port);

// The code of a callback request head when it is "GET /giris?<query> HTTP/1.1"
// whose query holds "state=<expected>" and "kod=<code>" (1 to 128 of A-Z a-z
// 0-9 _ -), in any order; none otherwise (also without a state).
std::optional<std::string> parse_sign_in_callback(std::string_view bytes,
                                                  std::string_view expected_state);

// The whole answer: the success page (in the UI language) or an empty 404.
std::string sign_in_response(bool accepted);

// Reads what a non-blocking socket holds into `bytes`: 0 the head is not
// complete yet, 1 complete, 2 refused (closed, read error, over 8192 bytes).
int read_http_request_head(int fd, std::string& bytes);
// Writes the answer with a 300 ms write limit, errors ignored (does not close).
void write_sign_in_response(int fd, bool accepted);

class BrowserSignIn {
 public:
  // Binds 127.0.0.1 on a port the system chooses and draws the state and
  // the verifier; the listener is closed again on failure.
  static expected<BrowserSignIn, SignInIoError> begin(
      std::string_view server_url, const base::Clock& clock = base::system_clock(),
      base::Random& random = base::system_random());

  BrowserSignIn(BrowserSignIn&& other) noexcept;
  BrowserSignIn& operator=(BrowserSignIn&& other) noexcept;
  BrowserSignIn(const BrowserSignIn&) = delete;
  BrowserSignIn& operator=(const BrowserSignIn&) = delete;
  ~BrowserSignIn();

  // Accepts waiting callbacks, serves every held one; the first code wins.
  SignInPoll poll();

  const std::string& url() const { return url_; }
  const std::string& verifier() const { return verifier_; }
  const std::string& state() const { return state_; }
  std::uint16_t port() const { return port_; }
  std::size_t held_connections() const { return connections_.size(); }
  // Callbacks answered so far: with the success page, and with 404.
  std::size_t accepted_callbacks() const { return accepted_; }
  std::size_t refused_callbacks() const { return refused_; }

 private:
  struct Connection {
    int fd = -1;
    std::string bytes;
  };
  BrowserSignIn() = default;
  void close_all();

  const base::Clock* clock_ = nullptr;
  std::vector<Connection> connections_;
  std::string state_;
  std::string verifier_;
  base::MonoTime deadline_{};
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::string url_;
  std::size_t accepted_ = 0;
  std::size_t refused_ = 0;
};

}  // namespace ostrel::agent::supporter
