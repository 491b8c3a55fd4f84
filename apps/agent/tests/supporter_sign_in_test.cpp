// The browser sign-in's loopback side: the callback check, the page
// address, the answers, and the listener over real loopback sockets on a
// virtual clock.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ostrel/base/crypto.hpp"
#include "supporter/browser_sign_in.hpp"

namespace ostrel::agent::supporter {
namespace {

// 43 characters is the length the listener test expects of state(). It is also what 32 bytes take
// in base64url without padding.
const std::string kState(43, 'S');

// Builds a complete request head: request line, one header and the blank line that ends it. The
// target goes in unescaped, so a case can carry a raw percent sign.
std::string head(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

TEST(SignInCallback, TheQueryMustCarryTheStateAndAValidCode) {
  struct Case {
    std::string request;
    std::optional<std::string> code;
  };
  const std::string s = "state=" + kState;
  // Each row pairs a raw request with the code it must yield, and nullopt means refused. A code of
  // 128 characters passes and one of 129 does not. Percent escapes are not decoded: a%41 is
  // refused rather than read as aA.
  const std::vector<Case> cases = {
      {head("/giris?kod=abc_-9&" + s), "abc_-9"},
      {head("/giris?" + s + "&kod=abc"), "abc"},            // order does not matter
      {head("/giris?x=1&kod=A&y=2&" + s + "&kod=B"), "A"},  // the first kod wins
      {head("/giris?kod=" + std::string(128, 'k') + "&" + s), std::string(128, 'k')},
      {head("/giris?kod=" + std::string(129, 'k') + "&" + s), std::nullopt},
      {head("/giris?kod=a.b&" + s), std::nullopt},
      {head("/giris?kod=a%41&" + s), std::nullopt},
      {head("/giris?kod=&" + s), std::nullopt},
      {head("/giris?kod=abc"), std::nullopt},  // no state: refused
      {head("/giris?kod=abc&state="), std::nullopt},
      {head("/giris?kod=abc&state=" + kState + "x"), std::nullopt},
      {head("/giris?kod=abc&" + s + "&state=other"), "abc"},  // the first state counts
      {head("/giris?kod=abc&state=other&" + s), std::nullopt},
      {head("/giris?"), std::nullopt},  // 19 bytes
      {head("/favicon.ico"), std::nullopt},
      {head("/girisx?kod=abc&" + s), std::nullopt},
      {"GET /giris?kod=abc&" + s + " HTTP/1.0\r\n\r\n", std::nullopt},
      {"POST /giris?kod=abc&" + s + " HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET /giris?kod=abc&" + s + " HTTP/1.1", "abc"},  // no line end at all
      {"GET /giris?kod=abc&\xff" + s + " HTTP/1.1\r\n\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_sign_in_callback(c.request, kState), c.code) << c.request;
  }
  // An empty expected state must not match an empty state in the query, or a callback that carries
  // no state would be accepted.
  EXPECT_EQ(parse_sign_in_callback(head("/giris?kod=abc&state="), ""), std::nullopt);
}

TEST(SignInCallback, PageAddressAndAnswers) {
  const std::string want =
      "https://svc.example/?sayfa=uygulama#challenge=C&state=S&return=http%3A%2F%2F127.0.0.1%3A"
      "4242%2Fgiris";
  EXPECT_EQ(sign_in_page_url("https://svc.example", "C", "S", 4242), want);
  // All the trailing slashes of the origin are dropped, so three of them give the same address as
  // none.
  EXPECT_EQ(sign_in_page_url("https://svc.example///", "C", "S", 4242), want);

  const std::string ok = sign_in_response(true);
  const auto split = ok.find("\r\n\r\n");
  // This must stop the test: with npos, split + 4 would wrap round to 3 and the body would
  // silently start inside the status line.
  ASSERT_NE(split, std::string::npos);
  const std::string body = ok.substr(split + 4);
  EXPECT_TRUE(ok.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"));
  // Content-Length counts bytes, as size() does. Letters outside ASCII take more than one byte in
  // UTF-8, so a count of characters would be too small.
  EXPECT_NE(ok.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  EXPECT_NE(ok.find("Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
                    "Connection: close\r\n"),
            std::string::npos);
  EXPECT_TRUE(body.starts_with("<!doctype html><meta charset=utf-8>"));
  EXPECT_TRUE(body.ends_with("</p>"));
  const std::string refused = sign_in_response(false);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 404 Not Found\r\n"));
  EXPECT_TRUE(
      refused.ends_with("Content-Length: 0\r\nCache-Control: no-store\r\n"
                        "Referrer-Policy: no-referrer\r\nConnection: close\r\n\r\n"));
}

TEST(SignInCallback, NoRandomNumbersNoSignIn) {
  base::SeededRandom random(1);
  random.set_failing(true);
  auto s = BrowserSignIn::begin("https://svc.example/", base::system_clock(), random);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text, "no random numbers");
}

// A client socket connected to the sign-in's listener.
int connect_to(std::uint16_t port) {
  // The caller owns the returned descriptor. A refused connection gives -1, which the last test
  // uses as proof that a listener is gone.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A fatal assertion ends this helper and not the calling test. MSG_NOSIGNAL turns a write to a
// closed peer into an error return, where a SIGPIPE would end the whole test program.
void send_all(int fd, std::string_view text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Everything the peer sends until it closes (bounded by a receive limit).
std::string read_all(int fd) {
  // The 2 s apply to each recv, not to the whole answer. This function also closes fd, so the
  // caller must not use it afterwards.
  timeval limit{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string out;
  char buf[4096];
  while (true) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero means the peer has closed, and a negative value is an error or the receive limit. What
    // arrived before either is still returned.
    if (n <= 0) {
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Polls until the sign-in has seen what was sent (the kernel delivers at once
// on loopback, but accept and read are separate steps).
SignInPoll poll_settled(BrowserSignIn& s) {
  SignInPoll p;
  // Where Pending is the expected result all five polls run, about 25 ms in all. Another kind ends
  // the loop at once.
  for (int i = 0; i < 5; ++i) {
    p = s.poll();
    if (p.kind != SignInPoll::Kind::Pending) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return p;
}

TEST(BrowserSignInListener, CallbacksOnTheLoopback) {
  base::ManualClock clock;
  auto s = BrowserSignIn::begin("https://svc.example/", clock);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->state().size(), 43U);
  EXPECT_EQ(s->verifier().size(), 43U);
  EXPECT_NE(s->state(), s->verifier());
  // The page address carries the SHA-256 of the verifier and not the verifier itself. The slash at
  // the end of the origin given to begin() is gone.
  EXPECT_EQ(s->url(), sign_in_page_url("https://svc.example",
                                       base::sha256_base64url(std::string_view(s->verifier())),
                                       s->state(), s->port()));

  // A wrong state and another path get 404 and change nothing.
  const int wrong = connect_to(s->port());
  // The wrong state has the right length, 43, so it can only be refused on its content.
  send_all(wrong, head("/giris?kod=abc&state=" + std::string(43, 'x')));
  const int icon = connect_to(s->port());
  send_all(icon, head("/favicon.ico"));
  EXPECT_EQ(poll_settled(*s).kind, SignInPoll::Kind::Pending);
  EXPECT_TRUE(read_all(wrong).starts_with("HTTP/1.1 404 Not Found\r\n"));
  EXPECT_TRUE(read_all(icon).starts_with("HTTP/1.1 404 Not Found\r\n"));

  // A head in pieces is answered on the poll that completes it.
  const int slow = connect_to(s->port());
  send_all(slow, "GET /giris?kod=first&state=" + s->state());
  EXPECT_EQ(poll_settled(*s).kind, SignInPoll::Kind::Pending);
  EXPECT_EQ(s->held_connections(), 1U);
  // A head over 8192 bytes is closed without an answer.
  const int big = connect_to(s->port());
  // 5 + 9000 = 9005 bytes without a line end, which is past the limit before the head is complete.
  send_all(big, "GET /" + std::string(9000, 'a'));
  EXPECT_EQ(poll_settled(*s).kind, SignInPoll::Kind::Pending);
  EXPECT_EQ(read_all(big), "");
  // Two valid callbacks in one poll: both get the page, the first code wins.
  send_all(slow, " HTTP/1.1\r\n\r\n");
  const int second = connect_to(s->port());
  send_all(second, head("/giris?state=" + s->state() + "&kod=second"));
  // Both requests must have arrived before the single poll below. poll_settled would not do here,
  // since it stops at the first code and could leave the second browser without its page.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto p = s->poll();
  ASSERT_EQ(p.kind, SignInPoll::Kind::Code);
  EXPECT_EQ(p.code, "first");
  EXPECT_TRUE(read_all(slow).starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(read_all(second).starts_with("HTTP/1.1 200 OK\r\n"));
  // The two refusals are the wrong state and the icon request. The oversized head was closed
  // without being counted as either.
  EXPECT_EQ(s->accepted_callbacks(), 2U);
  EXPECT_EQ(s->refused_callbacks(), 2U);
}

TEST(BrowserSignInListener, AtMostSixteenHalfReceivedAndThe300sLimit) {
  base::ManualClock clock;
  auto s = BrowserSignIn::begin("https://svc.example/", clock);
  ASSERT_TRUE(s.has_value());
  std::vector<int> fds;
  // Twenty clients each send the start of a head and no more, so a connection that is taken in
  // stays held.
  for (int i = 0; i < 20; ++i) {
    fds.push_back(connect_to(s->port()));
    send_all(fds.back(), "GET /gi");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(s->poll().kind, SignInPoll::Kind::Pending);
  EXPECT_EQ(s->held_connections(), kMaxHeldCallbacks);
  // The limit is inclusive: still pending at 299 s, expired at exactly 300 s.
  clock.advance(std::chrono::seconds(299));
  EXPECT_EQ(s->poll().kind, SignInPoll::Kind::Pending);
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(s->poll().kind, SignInPoll::Kind::Expired);
  // Read before the assignment, because s->port() names the new listener afterwards.
  const auto port = s->port();
  s.value() = std::move(*BrowserSignIn::begin("https://svc.example/", clock));
  // The replaced sign-in's listener and connections are closed.
  EXPECT_EQ(connect_to(port), -1);
  for (const int fd : fds) {
    ::close(fd);
  }
}

}  // namespace
}  // namespace ostrel::agent::supporter
