#include "ostrel/platform/web_browser.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::platform {
namespace {

class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A stand-in program that writes its arguments, one a line, to `out`.
std::filesystem::path recorder(const std::filesystem::path& dir, const std::string& name,
                               const std::filesystem::path& out) {
  const auto path = dir / name;
  std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << out.string()
                      << "'; done\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

std::string wait_for_file(const std::filesystem::path& path) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    if (!s.str().empty()) {
      return s.str();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

TEST(WebBrowser, CommandsFromTheBrowserVariable) {
  const std::string url = "https://127.0.0.1:1/?a=b#c";
  struct Case {
    std::string variable;
    std::vector<std::vector<std::string>> want;
  };
  const std::vector<Case> cases = {
      {"", {{"xdg-open", url}}},
      {"firefox", {{"firefox", url}, {"xdg-open", url}}},
      {"chromium --new-window %s:lynx",
       {{"chromium", "--new-window", url}, {"lynx", url}, {"xdg-open", url}}},
      {"::  :", {{"xdg-open", url}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(browser_commands(c.variable, url), c.want) << c.variable;
  }
}

TEST(WebBrowser, TheAddressIsOneArgumentAndNeverReachesAShell) {
  testing::TempDir dir;
  const auto out = dir.path() / "args";
  const auto prog = recorder(dir.path(), "browser", out);
  // A first command that cannot be found is passed over.
  EnvVar browser("BROWSER", "/nonexistent/browser:" + prog.string() + " --flag %s");
  const std::string url = "https://127.0.0.1:9/?q=$(touch%20x)&b=`id`;c#f";
  ASSERT_TRUE(open_url_in_browser(url).has_value());
  EXPECT_EQ(wait_for_file(out), "--flag\n" + url + "\n");
}

TEST(WebBrowser, XdgOpenWhenNoBrowserIsSet) {
  testing::TempDir dir;
  const auto out = dir.path() / "args";
  recorder(dir.path(), "xdg-open", out);
  EnvVar browser("BROWSER", std::nullopt);
  EnvVar path("PATH", dir.path().string());
  ASSERT_TRUE(open_url_in_browser("http://127.0.0.1:5/x").has_value());
  EXPECT_EQ(wait_for_file(out), "http://127.0.0.1:5/x\n");
}

TEST(WebBrowser, RefusedAddressesStartNothing) {
  testing::TempDir dir;
  const auto out = dir.path() / "args";
  const auto prog = recorder(dir.path(), "browser", out);
  EnvVar browser("BROWSER", prog.string());
  for (const char* url :
       {"-e", "file:///etc/passwd", "javascript:alert(1)", "https://a b", "https://a\nb", ""}) {
    EXPECT_FALSE(open_url_in_browser(url).has_value()) << url;
  }
  EnvVar path("PATH", dir.path().string() + "/none");
  EnvVar none("BROWSER", "/nonexistent/x");
  EXPECT_FALSE(open_url_in_browser("https://127.0.0.1/").has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace ostrel::platform
