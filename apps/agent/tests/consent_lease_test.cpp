// The lease carries exactly the rights the person chose: two desktop
// programs meet through the local support service (the supporter connects
// by the host's code, asking for full control with the files); on the host
// the person switches "Dosyalar" off in the request card and accepts. The
// service's session is approved without read_files and write_files, and
// the lease it signs for the host (read from the service, its signed
// payload decoded) carries none of them either.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "desktop_pair.hpp"
#include "ostrel/base/base64.hpp"
#include "ostrel/ui/textures.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using test::kMainTitle;

bool holds(const nlohmann::json& list, const std::string& name) {
  return list.is_array() && std::find(list.begin(), list.end(), name) != list.end();
}

// The claims of a compact JWS, as its middle part says them.
nlohmann::json payload_of(const std::string& token) {
  const auto first = token.find('.');
  const auto second = token.find('.', first + 1);
  if (first == std::string::npos || second == std::string::npos) {
    return {};
  }
  const auto bytes = base::decode_b64url_strict(token.substr(first + 1, second - first - 1));
  if (!bytes) {
    return {};
  }
  return nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
}

// The host's screen as a PNG in the build tree, for a person to look at.
void save_screen(test::DesktopSide& side, const std::string& name) {
  const auto image = side.gui->capture(0);
  if (!image) {
    return;
  }
  std::vector<std::uint8_t> rgba;
  rgba.reserve(image->pixels.size() * 4);
  for (const auto& p : image->pixels) {
    rgba.insert(rgba.end(), {static_cast<std::uint8_t>(p.r), static_cast<std::uint8_t>(p.g),
                             static_cast<std::uint8_t>(p.b), 255});
  }
  const auto png = ui::encode_png(image->width, image->height, rgba.data());
  if (!png) {
    return;
  }
  const auto folder = testing::binary_dir() / "consent-shots";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

TEST(ConsentLease, TheLeaseCarriesNoRightThePersonSwitchedOff) {
  test::DesktopPair pair;
  OSTREL_START_PAIR(pair.start());
  test::DesktopSide& host = pair.host();
  test::DesktopSide& supporter = pair.supporter();
  const auto code = pair.host_code();
  ASSERT_TRUE(code) << host.describe();
  const auto host_main = host.gui->wait_window(kMainTitle);
  ASSERT_TRUE(host_main);

  // Full control, files included.
  ASSERT_EQ(pair.supporter_requests(*code), "");

  // The person switches the files off in the card, then accepts.
  host.gui->activate(host_main->x11_window);
  const auto files = host.gui->wait_for_if(
      kMainTitle,
      [](const testing::GuiControl& c) {
        return c.kind == "checkbox" && c.label == "Dosyalar" && c.selected.value_or(false);
      },
      90s);
  ASSERT_TRUE(files) << host.describe();
  ASSERT_TRUE(host.gui->click(*files));
  ASSERT_TRUE(host.gui->wait_for_if(
      kMainTitle,
      [](const testing::GuiControl& c) {
        return c.kind == "checkbox" && c.label == "Dosyalar" && !c.selected.value_or(true);
      },
      30s))
      << host.describe();
  // The card's buttons may stand below the column's visible part.
  host.gui->move_to(host_main->x11_window, 150, 400);
  host.gui->scroll(10);
  std::this_thread::sleep_for(1300ms);
  ASSERT_TRUE(host.gui->click(kMainTitle, "button", "Kabul Et", 30s)) << host.describe();

  // What the service holds: the session approved, and the host's lease.
  nlohmann::json session;
  nlohmann::json lease;
  ASSERT_TRUE(testing::eventually(
      [&] {
        const auto model = pair.service().model();
        for (const auto& s : model["sessions"]) {
          if (s.value("state", "") == "active") {
            session = s;
          }
        }
        for (const auto& l : model["leases"]) {
          if (!session.is_null() && l.value("session_id", "") == session["session_id"]) {
            lease = l;
          }
        }
        return !session.is_null() && !lease.is_null();
      },
      90s, 200ms))
      << host.describe() << "\n"
      << supporter.describe();
  SCOPED_TRACE(session.dump());
  // The supporter asked for the files; the person took them away.
  EXPECT_TRUE(holds(session["requested_capabilities"], "read_files"));
  EXPECT_TRUE(holds(session["requested_capabilities"], "write_files"));
  const nlohmann::json& granted = session["granted_capabilities"];
  EXPECT_TRUE(holds(granted, "view_screen"));
  EXPECT_TRUE(holds(granted, "control_input"));
  EXPECT_FALSE(holds(granted, "read_files"));
  EXPECT_FALSE(holds(granted, "write_files"));
  const nlohmann::json signed_claims = payload_of(lease.value("token", ""));
  ASSERT_TRUE(signed_claims.is_object()) << lease.dump();
  EXPECT_EQ(signed_claims["capabilities"], granted);
  EXPECT_FALSE(holds(signed_claims["capabilities"], "read_files"));
  EXPECT_FALSE(holds(signed_claims["capabilities"], "write_files"));
  // The service's approval request itself.
  bool approved = false;
  for (const auto& r : pair.service().requests()) {
    if (r.method == "POST" && r.path.ends_with("/approve")) {
      const auto body = nlohmann::json::parse(r.body, nullptr, false);
      EXPECT_FALSE(holds(body["granted_capabilities"], "read_files")) << r.body;
      EXPECT_FALSE(holds(body["granted_capabilities"], "write_files")) << r.body;
      approved = true;
    }
  }
  EXPECT_TRUE(approved);

  // The banner of the running session, its further settings open.
  if (host.gui->wait_enabled(kMainTitle, "button", "Oturumu bitir", 60s) &&
      host.gui->click(kMainTitle, "checkbox", "Daha fazla ayar", 30s)) {
    std::this_thread::sleep_for(1s);
    save_screen(host, "host-banner-more-settings.png");
  }
}

}  // namespace
}  // namespace ostrel::agent
