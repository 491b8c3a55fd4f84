#include "ostrel/testing/unprivileged.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace ostrel::testing {
namespace {

constexpr const char* kUser = "ostrel-test";

std::optional<UnprivilegedUser> lookup() {
  if (const passwd* pw = ::getpwnam(kUser); pw != nullptr) {
    return UnprivilegedUser{pw->pw_uid, pw->pw_gid};
  }
  return std::nullopt;
}

}  // namespace

std::optional<UnprivilegedUser> unprivileged_test_user() {
  if (auto u = lookup()) {
    return u;
  }
  if (::geteuid() != 0) {
    return std::nullopt;
  }
  // Several test binaries may race to create the user; useradd then fails
  // for all but one (or while another holds the account-file lock), so try
  // again for a few seconds until the lookup finds it.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int rc = std::system(
        "useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "
        "--user-group ostrel-test >/dev/null 2>&1");
    (void)rc;
    if (auto u = lookup()) {
      return u;
    }
    ::usleep(100 * 1000);
  }
  return lookup();
}

std::vector<std::string> run_as_user(const UnprivilegedUser& user,
                                     const std::function<std::vector<std::string>()>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) {
    return {"pipe failed"};
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {"fork failed"};
  }
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) {
      out = std::string("could not drop privileges: ") + std::strerror(errno) + "\n";
    } else if (::setuid(0) == 0) {
      out = "privileges could be regained\n";
    } else {
      // An exception must not reach the test framework in this copy of the
      // process: it would go on with the other tests as the dropped user.
      try {
        for (const auto& line : fn()) {
          out += line;
          out += '\n';
        }
      } catch (const std::exception& e) {
        out += std::string("exception in the child: ") + e.what() + "\n";
      } catch (...) {
        out += "unknown exception in the child\n";
      }
    }
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) {
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) {
      break;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) {
      break;
    }
    start = nl + 1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    lines.push_back("child did not exit cleanly (status " + std::to_string(status) + ")");
  }
  return lines;
}

}  // namespace ostrel::testing
