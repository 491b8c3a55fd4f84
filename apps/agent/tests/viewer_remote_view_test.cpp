// The head-less supporter's command line before it signs in: the word
// count, the frames or hold word, and the password line read from its
// standard input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "errors/error_forms.hpp"
#include "viewer/remote_view.hpp"

namespace ostrel::agent {
namespace {

// The text of an error a run returned.
std::string failure(const std::vector<std::string>& args, const std::string& stdin_text = "") {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  EXPECT_EQ(::write(fds[1], stdin_text.data(), stdin_text.size()),
            static_cast<ssize_t>(stdin_text.size()));
  ::close(fds[1]);
  RemoteViewIo io;
  io.input_fd = fds[0];
  auto r = run_remote_view(args, io);
  ::close(fds[0]);
  return r ? std::string("ok") : r.error().display();
}

Result<std::string> password_of(const std::string& text) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    (void)::write(fds[1], text.data(), text.size());
    ::close(fds[1]);
  });
  auto r = read_password_line(fds[0]);
  writer.join();
  ::close(fds[0]);
  return r;
}

TEST(RemoteViewArguments, CountsAndWordsAreCheckedBeforeAnythingIsRead) {
  const std::string usage(kRemoteViewUsage);
  EXPECT_EQ(failure({"remote-view", "https://s", "e", "d", "1", "-"}), usage);
  EXPECT_EQ(failure({"remote-view", "https://s", "e", "d", "1", "-", "direct", "x"}), usage);
  struct Case {
    const char* word;
    const char* error;
  };
  for (const Case& c :
       {Case{"hold:", "invalid hold"}, Case{"hold:-5", "invalid hold"},
        Case{"hold:+", "invalid hold"}, Case{"hold:1x", "invalid hold"},
        Case{"hold:99999999999999999999", "invalid hold"}, Case{"-3", "invalid frame count"},
        Case{"", "invalid frame count"}, Case{"3 ", "invalid frame count"}}) {
    EXPECT_EQ(failure({"remote-view", "https://s", "e", "d", c.word, "-", "direct"}), c.error)
        << c.word;
  }
  EXPECT_EQ(parse_count("+30"), 30u);
  EXPECT_EQ(parse_count("0"), 0u);
  EXPECT_EQ(parse_count("18446744073709551615"), 18446744073709551615u);
  EXPECT_FALSE(parse_count("18446744073709551616"));
  // A valid word reads the password next: too long a line is refused
  // before the service is asked anything.
  EXPECT_EQ(
      failure({"remote-view", "https://s", "e", "d", "+30", "-", "direct"}, std::string(1025, 'p')),
      "password too long");
}

TEST(RemoteViewArguments, ThePasswordLine) {
  auto a = password_of(std::string(1023, 'p') + "\n");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size(), 1023u);
  auto b = password_of(std::string(1024, 'p') + "\n");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().display(), "password too long");
  auto c = password_of("secret\r\n");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, "secret");
  auto d = password_of("first\nsecond\n");
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, "first") << "one line only";
  auto e = password_of("no line end");
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, "no line end");
  EXPECT_FALSE(password_of("\xff\xfe\n"));
}

}  // namespace
}  // namespace ostrel::agent
