// Reading the first bytes of a body against the local support service over
// real TLS: long bodies, bodies cut short and stalled ones.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include "http_test_support.hpp"
#include "ostrel/base/http.hpp"
#include "ostrel/testing/support_service.hpp"

namespace ostrel::base::http {
namespace {

using nlohmann::json;
using ostrel::testing::SupportService;
using namespace std::chrono_literals;
using Kind = TransportError::Kind;

// A body whose every position is told apart from its neighbours.
std::string numbered(std::size_t size) {
  // Numbers and commas are appended until the text is long enough, then cut to size: for 5 the
  // loop stops at "0,1,2," with six characters and the result is "0,1,2". A size of 0 skips the
  // loop and gives an empty string.
  std::string s;
  s.reserve(size);
  for (std::size_t i = 0; s.size() < size; ++i) {
    s += std::to_string(i);
    s += ',';
  }
  s.resize(size);
  return s;
}

class HttpPrefixTest : public SupportServiceTest {};

TEST_F(HttpPrefixTest, GivesTheFirstBytesOfWhateverCame) {
  // This timeout is what ends the stalled row, which is expected to report TimedOut. All other
  // rows have to finish within the same three seconds.
  auto c = trusting_client({.request_timeout = 3s});
  struct Case {
    const char* name;
    std::size_t body_size;
    json extra;  // further members of the scripted reply
    std::size_t max;
    // Counted from the start of the numbered body, so a right length with wrong or shifted bytes
    // still fails the comparison.
    std::size_t expect_size;
    std::optional<bool> complete;  // none: not fixed (the prefix is exactly full)
    std::optional<Kind> error;
  };
  // The rows separate a full prefix from a broken transfer. With the connection closed after 100
  // bytes, a prefix of 4096 ends at 100 with ReceiveFailed, while a prefix of 50 is filled first
  // and reports no error, only an incomplete body. Without a content length the closing connection
  // marks the end of the body, so those 500 bytes count as complete.
  const Case cases[] = {
      {"short", 5, json::object(), 4096, 5, true, std::nullopt},
      {"empty", 0, json::object(), 4096, 0, true, std::nullopt},
      {"exactly full", 4096, json::object(), 4096, 4096, std::nullopt, std::nullopt},
      {"one over", 4097, json::object(), 4096, 4096, false, std::nullopt},
      {"far over the reply limit", 1'000'000, json::object(), 4096, 4096, false, std::nullopt},
      {"prefix of the reply limit", 300'000, json::object(), 262'144, 262'144, false, std::nullopt},
      {"tiny prefix", 1000, json::object(), 18, 18, false, std::nullopt},
      {"closed mid-body", 1000, {{"body_close_after", 100}}, 4096, 100, false, Kind::ReceiveFailed},
      {"closed before the body",
       1000,
       {{"body_close_after", 0}},
       4096,
       0,
       false,
       Kind::ReceiveFailed},
      {"closed after the prefix", 1000, {{"body_close_after", 100}}, 50, 50, false, std::nullopt},
      {"stalled mid-body", 1000, {{"body_stall_after", 10}}, 4096, 10, false, Kind::TimedOut},
      {"ends with the connection",
       500,
       {{"omit_content_length", true}},
       4096,
       500,
       true,
       std::nullopt},
      {"long body ending with the connection",
       400'000,
       {{"omit_content_length", true}},
       256,
       256,
       false,
       std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string body = numbered(k.body_size);
    json rule = {{"path", "/test/prefix"}, {"status", 404}, {"body", body}};
    // Members of extra are merged into the rule, and one with the same name would replace the
    // value set above.
    rule.update(k.extra);
    service().script(rule);
    auto r = c.send(Request(Method::Get, url("test/prefix")));
    // Sending succeeds in every row, even when the connection closes before the first body byte. A
    // broken body shows up in the prefix's error, not here.
    ASSERT_TRUE(r.has_value()) << r.error().detail;
    EXPECT_EQ(r->status(), 404);
    const BodyPrefix p = r->read_body_prefix(k.max);
    EXPECT_EQ(p.bytes, body.substr(0, k.expect_size));
    // A prefix of 4096 from a body of 4096 may report either value, so that row leaves the
    // optional empty and the check is skipped.
    if (k.complete) {
      EXPECT_EQ(p.complete, *k.complete);
    }
    EXPECT_EQ(p.error.has_value(), k.error.has_value());
    // Both sides are tested because the check above does not stop the test on a mismatch, and
    // reading an empty optional would be undefined.
    if (p.error && k.error) {
      EXPECT_EQ(p.error->kind, *k.error) << p.error->detail;
    }
    // A second call gives what the first one gave.
    const BodyPrefix again = r->read_body_prefix(k.max);
    EXPECT_EQ(again.bytes, p.bytes);
    EXPECT_EQ(again.complete, p.complete);
    EXPECT_EQ(again.error.has_value(), p.error.has_value());
  }
}

TEST_F(HttpPrefixTest, ClientStaysUsableAfterAStoppedTransfer) {
  auto c = trusting_client();
  for (int round = 0; round < 3; ++round) {
    service().script({{"path", "/test/big"}, {"status", 403}, {"body_size", 2'000'000}});
    {
      // The inner scope destroys the response, with most of its 2,000,000 bytes unread, before the
      // same client sends its next request.
      auto r = c.send(Request(Method::Get, url("test/big")));
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->read_body_prefix(4096).bytes, std::string(4096, 'a'));
    }
    // An ASSERT inside the helper returns only from the helper. This wrapper makes its failure end
    // the test as well.
    ASSERT_NO_FATAL_FAILURE(expect_still_usable(c));
  }
}

// The body handed on in pieces and kept nowhere: whole bodies, one over
// the limit, a reader that stops, a body cut short.
TEST_F(HttpPrefixTest, ABodyReadIntoASinkComesInPiecesAndKeepsToItsLimit) {
  auto c = trusting_client({.request_timeout = 5s});
  const std::string body = numbered(3'000'000);
  // Returns a value, so it can only use EXPECT: a failing ASSERT expands to a plain return. Each
  // caller therefore asserts on the response before using it.
  auto fetch = [&](json extra) {
    json rule = {{"path", "/test/into"}, {"status", 200}, {"body", body}};
    rule.update(extra);
    service().script(rule);
    auto r = c.send(Request(Method::Get, url("test/into")));
    EXPECT_TRUE(r.has_value());
    return r;
  };
  {
    auto r = fetch(json::object());
    ASSERT_TRUE(r);
    std::string got;
    std::size_t pieces = 0;
    std::size_t largest = 0;
    // The limit equals the body size, which must still pass: only a body longer than the limit is
    // refused.
    auto n = r->read_body_into(body.size(), [&](std::span<const std::uint8_t> piece) {
      got.append(reinterpret_cast<const char*>(piece.data()), piece.size());
      ++pieces;
      largest = std::max(largest, piece.size());
      return true;
    });
    ASSERT_TRUE(n) << n.error().transport.detail;
    EXPECT_EQ(*n, body.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 3,000,000
    // characters.
    EXPECT_TRUE(got == body);
    EXPECT_GT(pieces, 10u);
    EXPECT_LT(largest, 1'000'000u) << "handed on as it came, not gathered";
  }
  {
    auto r = fetch(json::object());
    ASSERT_TRUE(r);
    std::uint64_t seen = 0;
    // One byte under the body size. The sink may be given pieces before the limit is hit, so the
    // test asks only that it never saw the whole body.
    auto n = r->read_body_into(body.size() - 1, [&](std::span<const std::uint8_t> piece) {
      seen += piece.size();
      return true;
    });
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().kind, BodyError::Kind::OverLimit);
    EXPECT_LT(seen, body.size());
  }
  {
    auto r = fetch(json::object());
    ASSERT_TRUE(r);
    int calls = 0;
    // The reader returns true on calls one and two and false on the third. The count of exactly 3
    // below shows that no piece is handed on after a refusal.
    auto n =
        r->read_body_into(body.size(), [&](std::span<const std::uint8_t>) { return ++calls < 3; });
    ASSERT_FALSE(n);
    // A stop by the reader shares the Transport kind with real connection failures, so the detail
    // text is what tells them apart here.
    EXPECT_EQ(n.error().kind, BodyError::Kind::Transport);
    EXPECT_EQ(n.error().transport.detail, "stopped by the reader");
    EXPECT_EQ(calls, 3);
  }
  {
    // Only 1000 of the 3,000,000 bytes are sent, so the sink accepts what it gets and the failure
    // comes from the connection.
    auto r = fetch({{"body_close_after", 1000}});
    ASSERT_TRUE(r);
    auto n = r->read_body_into(body.size(), [](std::span<const std::uint8_t>) { return true; });
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().kind, BodyError::Kind::Transport);
    EXPECT_EQ(n.error().transport.kind, Kind::ReceiveFailed);
  }
  // The same client has by now gone through one full transfer and three that ended early.
  ASSERT_NO_FATAL_FAILURE(expect_still_usable(c));
}

TEST_F(HttpPrefixTest, MixedReadsAnswerFromTheFirst) {
  auto c = trusting_client();
  // read_body first: the prefix is cut from the body it read.
  service().script({{"path", "/test/mixed"}, {"status", 400}, {"body", "0123456789"}});
  auto r = c.send(Request(Method::Get, url("test/mixed")));
  ASSERT_TRUE(r.has_value());
  // A failed read becomes an empty string here, so it fails the comparison instead of being
  // dereferenced.
  EXPECT_EQ(r->read_body(100).value_or(""), "0123456789");
  auto p = r->read_body_prefix(4);
  EXPECT_EQ(p.bytes, "0123");
  EXPECT_FALSE(p.complete);
  EXPECT_FALSE(p.error.has_value());

  // The prefix first: read_body gives the bytes only when they are the whole body.
  service().script({{"path", "/test/mixed"}, {"status", 400}, {"body", "0123456789"}});
  r = c.send(Request(Method::Get, url("test/mixed")));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->read_body_prefix(4).bytes, "0123");
  // The limit of 100 would hold all ten bytes, yet the answer is OverLimit, because the earlier
  // prefix stopped at 4 and the response answers from that. The next line asks again and must get
  // the same refusal.
  ASSERT_FALSE(r->read_body(100).has_value());
  EXPECT_EQ(r->read_body(100).error().kind, BodyError::Kind::OverLimit);

  // Three of ten bytes arrive before the close. The prefix of 100 is not filled, so the later
  // read_body reports the Transport failure rather than OverLimit as above.
  service().script(
      {{"path", "/test/mixed"}, {"status", 400}, {"body", "0123456789"}, {"body_close_after", 3}});
  r = c.send(Request(Method::Get, url("test/mixed")));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->read_body_prefix(100).bytes, "012");
  ASSERT_FALSE(r->read_body(100).has_value());
  EXPECT_EQ(r->read_body(100).error().kind, BodyError::Kind::Transport);
}

}  // namespace
}  // namespace ostrel::base::http
