// The product as two people use it: the host's and the supporter's desktop
// programs, each on its own X display with its own session bus and folders,
// meeting through the local support service, driven only through their
// windows (XTest at controls found by the windows' accessible descriptions).
// Each step of the session is one check that names it. A step whose window
// or page is not part of the program yet is skipped with what is missing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "desktop_pair.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using test::kMainTitle;

// What the program has of the session's windows and pages so far; a step
// that needs one it does not have is skipped, never driven some other way.
constexpr bool kConnectPage = false;

// The connect page's code field (its hint) and its full-control button.
const std::string kCodeField = "000 000 000";
const std::string kConnect = "Bağlan";

class ProductEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = pair_.start();
    if (why == "no Xvfb or openbox" || why == "no dbus-daemon") {
      GTEST_SKIP() << why;
    }
    ASSERT_EQ(why, "");
    ASSERT_TRUE(pair_.paint_host_pattern());
  }

  test::DesktopPair pair_;
};

TEST_F(ProductEndToEnd, TheShortSession) {
  test::DesktopSide& host = pair_.host();
  test::DesktopSide& supporter = pair_.supporter();

  // Step 1: the host's program shows its nine-digit code; the supporter
  // types it on the connect page and chooses full control.
  const auto code = pair_.host_code();
  ASSERT_TRUE(code) << "step 1: the host shows its connection code\n" << host.describe();
  ASSERT_TRUE(supporter.gui->wait_window(kMainTitle)) << "step 1: the supporter's main window\n"
                                                      << supporter.describe();
  if (!kConnectPage) {
    GTEST_SKIP() << "step 1 stops after the host's code " << *code
                 << ": the connect page (code field and connect button) is not in the program yet";
  }
  ASSERT_TRUE(supporter.gui->click(kMainTitle, "text_edit", kCodeField))
      << "step 1: the code field\n"
      << supporter.describe();
  ASSERT_TRUE(supporter.gui->type_text(*code));
  ASSERT_TRUE(supporter.gui->click(kMainTitle, "button", kConnect))
      << "step 1: the connect button\n"
      << supporter.describe();
}

}  // namespace
}  // namespace ostrel::agent
