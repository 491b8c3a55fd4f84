// The device-API demonstration against the local support service, as the
// run command uses it.
#include "device_api_demo.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ostrel/testing/support_service.hpp"
#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::agent {
namespace {
using nlohmann::json;

// Returns the exit code and replaces `out` with what this run alone wrote to standard output, so
// no check can match text left by an earlier run. Standard error is not captured. In the tests
// below 0 is a finished demonstration, 1 a refused address or request, and 2 a usage error.
int run(const std::vector<std::string>& args, std::string& out) {
  // The views point into the strings of `args`, which the caller keeps alive until the
  // demonstration returns.
  std::vector<std::string_view> views(args.begin(), args.end());
  ::testing::internal::CaptureStdout();
  const int rc = run_device_api_demo(views);
  out = ::testing::internal::GetCapturedStdout();
  return rc;
}

TEST(DeviceApiDemo, PagesAndValidatesTheSeededOffers) {
  testing::SupportService service;
  service.trust_in_environment();
  testing::TempDir dir;
  // The token is stored with a line break after it, and the block around the stream closes the
  // file before the demonstration opens it.
  const std::string token = service.seed_device("org-1", "dev-1");
  { std::ofstream(dir / "token") << token << "\n"; }
  // With one offer to a page, two offers need two pages, so the run must follow the paging to
  // reach s-2. That offer asks for control_input without view_screen and is the one refused.
  service.seed({{"offers", json::array({{{"target_device_id", "dev-1"},
                                         {"session_id", "s-1"},
                                         {"controller_id", "c-1"},
                                         {"capabilities", {"view_screen", "control_input"}}},
                                        {{"target_device_id", "dev-1"},
                                         {"session_id", "s-2"},
                                         {"controller_id", "c-2"},
                                         {"capabilities", {"control_input"}}}})},
                {"settings", {{"offers_page_size", 1}}}});
  const std::string token_file = (dir / "token").string();
  std::string out;
  ASSERT_EQ(run({"--server", service.https_origin(), "--organization", "org-1", "--device", "dev-1",
                 "--token-file", token_file},
                out),
            0)
      << out;
  EXPECT_NE(out.find("device client: server origin " + service.https_origin()), std::string::npos);
  EXPECT_NE(out.find("refused: server origin differs from the enrolled device identity"),
            std::string::npos);
  EXPECT_NE(out.find("offer s-1 from c-1: valid; capabilities view_screen,control_input"),
            std::string::npos);
  // A refused offer does not fail the run: it is counted apart from the valid one and the exit
  // code is still 0.
  EXPECT_NE(out.find("offer s-2 from c-2: refused: invalid requested permissions"),
            std::string::npos);
  EXPECT_NE(out.find("done: 2 page(s), 1 valid offer(s), 1 refused"), std::string::npos) << out;
  EXPECT_EQ(out.find(token), std::string::npos);  // the token is never printed

  // Plain HTTP needs the explicit permission.
  EXPECT_EQ(run({"--server", service.http_origin(), "--organization", "org-1", "--device", "dev-1",
                 "--token-file", token_file},
                out),
            1);
  EXPECT_NE(out.find("server URL requires HTTPS"), std::string::npos);
  // Same address and same token file as the refused run above, so the added switch alone makes the
  // difference.
  EXPECT_EQ(run({"--server", service.http_origin(), "--local-http", "--organization", "org-1",
                 "--device", "dev-1", "--token-file", token_file},
                out),
            0)
      << out;

  // Another device's token is the service's 401.
  { std::ofstream(dir / "token") << "dvt_" << std::string(43, 'x') << "\n"; }
  EXPECT_EQ(run({"--server", service.https_origin(), "--organization", "org-1", "--device", "dev-1",
                 "--token-file", token_file},
                out),
            1);
  EXPECT_NE(out.find("server rejected request (HTTP 401)"), std::string::npos);
}

TEST(DeviceApiDemo, UsageErrors) {
  std::string out;
  EXPECT_EQ(run({}, out), 2);
  EXPECT_EQ(run({"--server"}, out), 2);
  EXPECT_EQ(run({"--server", "https://127.0.0.1/", "--organization", "o", "--device", "d"}, out),
            2);
  // Every option is given here, yet a token file that cannot be opened ends with 2, like a missing
  // option, and not with 1.
  EXPECT_EQ(run({"--server", "https://127.0.0.1/", "--organization", "o", "--device", "d",
                 "--token-file", "/nonexistent/token"},
                out),
            2);
  EXPECT_EQ(run({"--bogus", "x"}, out), 2);
}

}  // namespace
}  // namespace ostrel::agent
