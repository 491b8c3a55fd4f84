// The host's column in the real desktop program: two programs on their own
// private desktops meet through the local support service; the host's
// person keeps the main window in front, so the request comes as the card
// in its column. On this desktop no sound server answers (the host's
// program is pointed at none) and no privileged host runs: the connect
// page shows the permission banner, whose button opens "İzinler" with the
// sound server's row; the card shows the restart right unavailable with
// its reason and both answers on screen; "Kabul Et" starts the session,
// the supporter's window shows no power text while no restart was asked
// for, and the banner's "Oturumu bitir", on screen, ends it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "desktop_pair.hpp"
#include "ostrel/ui/textures.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using test::kMainTitle;

const std::string kBanner = "Bazı izinler eksik; bağlantılar çalışmayabilir.";
const std::string kRestartReason =
    "Kullanılamıyor: İzinler → Yönetici pencereleri hizmeti kurulu ve güncel olmalı.";
const std::string kNoRestartHere =
    "Yeniden başlatılamadı: uzak bilgisayarda İzinler → Yönetici pencereleri hizmeti kurulu ve "
    "güncel olmalı.";

bool is_remote_screen_title(const std::string& title) {
  const std::string tail = " · ostrel";
  return title != kMainTitle && title.size() > tail.size() &&
         title.compare(title.size() - tail.size(), tail.size(), tail) == 0 &&
         title.rfind("Gelen Bağlantı İsteği", 0) != 0 && title.rfind("Dosya Aktarımı", 0) != 0 &&
         title.rfind("Oturum araçları", 0) != 0;
}

// The side's whole screen as a PNG file in the build tree's gui-pair
// folder (to look at after the run).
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
  const char* bin = std::getenv("OSTREL_BINARY_DIR");
  const std::filesystem::path dir = std::filesystem::path(bin ? bin : ".") / "gui-pair";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / (name + ".png"), std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

// The control lies inside its window, above the column's bottom margin (16
// points), so the person sees it without scrolling.
::testing::AssertionResult on_screen(const testing::GuiDocument& doc,
                                     const testing::GuiControl& c) {
  for (const auto& w : doc.windows) {
    if (w.x11_window != c.x11_window) {
      continue;
    }
    const double bottom = w.height - 16.0 * w.pixels_per_point;
    if (c.rect.size() == 4 && c.rect[0] >= 0 && c.rect[1] >= 0 && c.rect[2] <= w.width &&
        c.rect[3] <= bottom + 0.5) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "\"" << c.label << "\" at " << c.rect[0] << "," << c.rect[1] << " " << c.rect[2]
           << "," << c.rect[3] << " in a window of " << w.width << " x " << w.height;
  }
  return ::testing::AssertionFailure() << "\"" << c.label << "\" has no window";
}

TEST(HostColumn, TheCardAndTheBannerInTheRunningProgram) {
  test::DesktopPair pair;
  test::DesktopPair::Options o;
  o.before_program = [](test::DesktopSide& side, std::vector<std::string>& env) {
    if (side.name == "host") {
      env.push_back("PULSE_SERVER=unix:" + (side.dir / "no-sound-server").string());
    }
  };
  OSTREL_START_PAIR(pair.start(o));
  test::DesktopSide& host = pair.host();
  test::DesktopSide& supporter = pair.supporter();
  const auto code = pair.host_code();
  ASSERT_TRUE(code) << host.describe();
  const auto host_main = host.gui->wait_window(kMainTitle);
  ASSERT_TRUE(host_main);
  host.gui->activate(host_main->x11_window);

  // The connect page says that something is missing here.
  ASSERT_TRUE(host.gui->wait_for(kMainTitle, "label", kBanner, 60s)) << host.describe();
  EXPECT_TRUE(host.gui->find(kMainTitle, "button", "İzinleri düzenle")) << host.describe();

  ASSERT_TRUE(supporter.gui->click(kMainTitle, "text_edit", "000 000 000")) << supporter.describe();
  ASSERT_TRUE(supporter.gui->type_text(*code));
  const auto connect = supporter.gui->wait_for_if(kMainTitle, [](const testing::GuiControl& c) {
    return c.kind == "button" && c.label == "Bağlan" && !c.selected && c.enabled;
  });
  ASSERT_TRUE(connect) << supporter.describe();
  ASSERT_TRUE(supporter.gui->click(*connect));

  // The card: the restart cannot be granted here and says why; both
  // answers on screen.
  host.gui->activate(host_main->x11_window);
  const auto restart = host.gui->wait_for(kMainTitle, "checkbox", "Yeniden başlatma", 90s);
  ASSERT_TRUE(restart) << host.describe() << "\n" << supporter.describe();
  EXPECT_FALSE(restart->enabled);
  EXPECT_EQ(restart->selected, std::optional<bool>(false));
  EXPECT_TRUE(host.gui->wait_for(kMainTitle, "label", kRestartReason, 10s)) << host.describe();
  const auto accept = host.gui->wait_enabled(kMainTitle, "button", "Kabul Et", 30s);
  ASSERT_TRUE(accept) << host.describe();
  const auto refuse = host.gui->find(kMainTitle, "button", "Reddet");
  ASSERT_TRUE(refuse) << host.describe();
  // The card scrolled itself into view: read the answers where they are now.
  testing::eventually(
      [&] {
        const auto doc = host.gui->read();
        const auto a = host.gui->find(kMainTitle, "button", "Kabul Et");
        const auto r = host.gui->find(kMainTitle, "button", "Reddet");
        return a && r && on_screen(doc, *a) && on_screen(doc, *r);
      },
      10s, 100ms);
  {
    const auto doc = host.gui->read();
    const auto a = host.gui->find(kMainTitle, "button", "Kabul Et");
    const auto r = host.gui->find(kMainTitle, "button", "Reddet");
    ASSERT_TRUE(a && r) << host.describe();
    EXPECT_TRUE(on_screen(doc, *a));
    EXPECT_TRUE(on_screen(doc, *r));
    ASSERT_TRUE(host.gui->click(*a));
  }

  // The session: the supporter asked for no restart, so its window shows
  // no power text (the unavailable state's text once came about 3 s in and
  // stayed 10 s: watched for those 13 s), and the banner's end button is on
  // screen.
  const auto remote = supporter.gui->wait_window_if(is_remote_screen_title, 90s);
  ASSERT_TRUE(remote) << supporter.describe() << "\n" << host.describe();
  EXPECT_FALSE(supporter.gui->wait_for(remote->title, "label", kNoRestartHere, 13s))
      << "a power text no request asked for\n"
      << supporter.describe();
  save_screen(supporter, "host-column-supporter-session");
  host.gui->activate(host_main->x11_window);
  const auto end = host.gui->wait_enabled(kMainTitle, "button", "Oturumu bitir", 60s);
  ASSERT_TRUE(end) << host.describe();
  EXPECT_TRUE(on_screen(host.gui->read(), *end));
  ASSERT_TRUE(host.gui->click(*end));
  EXPECT_TRUE(testing::eventually(
      [&] { return !host.gui->find(kMainTitle, "button", "Oturumu bitir"); }, 30s, 200ms))
      << host.describe();

  // The banner's button opens the permissions page with the missing row.
  ASSERT_TRUE(host.gui->click(kMainTitle, "button", "İzinleri düzenle", 30s)) << host.describe();
  EXPECT_TRUE(host.gui->wait_for_if(kMainTitle, [](const testing::GuiControl& c) {
    return c.label == "Ses Sunucusu";
  })) << host.describe();
}

}  // namespace
}  // namespace ostrel::agent
