// The favourites and the account's labels in the running desktop programs:
// two programs on private desktops meet through the local support service.
// The supporter's person keeps the host's code as the favourite "Annemin
// bilgisayarı" and connects by it: the recent-peer row carries the
// favourite's name and the agent side claims the access's guest ticket at
// the service. The journal's "Hesabımın bağlantıları" offers "Giriş yap"
// while signed out, which opens the sign-in; once a personal account is
// signed in during the session, the remote screen's window is titled by
// the account's alias and company of the code, the favourite is in the
// account's device book, and the header's "Yenile" reads the book at once.
// Everything is done with XTest at the controls the programs' accessible
// descriptions name.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "desktop_pair.hpp"
#include "ostrel/ui/textures.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::kMainTitle;

constexpr std::string_view kEmail = "aile@example.com";
constexpr std::string_view kPassword = "dogru at pil zimba";
const std::string kFavourite = "Annemin bilgisayarı";
const std::string kAliasTitle = "Annemin PC'si (Aile) · ostrel";
constexpr std::string_view kBookPath = "/api/v1/zelkor-book";

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool is_remote_screen_title(const std::string& title) {
  const std::string tail = " · ostrel";
  return title != kMainTitle && title.size() > tail.size() &&
         title.compare(title.size() - tail.size(), tail.size(), tail) == 0 &&
         title.rfind("Gelen Bağlantı İsteği", 0) != 0 && title.rfind("Dosya Aktarımı", 0) != 0 &&
         title.rfind("Oturum araçları", 0) != 0;
}

// The claims the service took from the supporter's computer.
std::size_t guest_claims(testing::SupportService& service) {
  const auto model = service.model();
  std::size_t n = 0;
  for (const auto& c : model.value("claims", json::array())) {
    n += c.value("ticket", "").starts_with("gst_") ? 1 : 0;
  }
  return n;
}

bool book_holds(testing::SupportService& service, const std::string& code,
                const std::string& label) {
  const auto books = service.model().value("books", json::object());
  if (!books.contains("u7")) {
    return false;
  }
  for (const auto& e : books["u7"].value("entries", json::array())) {
    if (e.value("Code", "") == code && e.value("Label", "") == label) {
      return true;
    }
  }
  return false;
}

// The ids of the book reads the service has seen since `since`.
std::vector<int> book_reads(testing::SupportService& service, int since) {
  std::vector<int> out;
  for (const auto& r : service.requests(since)) {
    if (r.method == "GET" && r.path == kBookPath) {
      out.push_back(r.id);
    }
  }
  return out;
}

// The main window's layout reports in its page area (right of its
// 300-point column), once two exports in a row agree (the export lags the
// screen by up to 100 ms).
std::optional<std::vector<std::string>> page_reports(testing::GuiDriver& gui) {
  std::optional<std::vector<std::string>> last;
  bool settled = false;
  testing::eventually(
      [&] {
        const auto w = gui.window(kMainTitle);
        if (!w) {
          return false;
        }
        std::vector<std::string> now;
        for (const auto& r : w->layout) {
          float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
          const auto open = r.find('[');
          if (open == std::string::npos ||
              std::sscanf(r.c_str() + open, "[%f,%f %f,%f]", &x0, &y0, &x1, &y1) != 4 ||
              (x0 + x1) * 0.5f >= 300.0f) {
            now.push_back(r);
          }
        }
        settled = last && *last == now;
        last = std::move(now);
        return settled;
      },
      20s, 300ms);
  return settled ? last : std::nullopt;
}

// The control is painted: part of its rectangle in the window's picture
// stands out from the colour just outside it (its icon and text). The
// picture is kept in the build tree (favourites-shots/) to look at.
bool painted(testing::GuiDriver& gui, const testing::GuiControl& c, const std::string& shot) {
  const auto w = gui.window(kMainTitle);
  if (!w || c.rect.size() != 4) {
    return false;
  }
  gui.activate(w->x11_window);
  const auto image = gui.capture(w->x11_window);
  if (!image || image->width == 0) {
    return false;
  }
  std::vector<std::uint8_t> rgba;
  for (const auto& p : image->pixels) {
    rgba.insert(rgba.end(), {static_cast<std::uint8_t>(p.r), static_cast<std::uint8_t>(p.g),
                             static_cast<std::uint8_t>(p.b), 255});
  }
  if (const auto png = ui::encode_png(image->width, image->height, rgba.data())) {
    const auto folder = testing::binary_dir() / "favourites-shots";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / shot, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()),
               static_cast<std::streamsize>(png->size()));
  }
  const double k = w->pixels_per_point;
  const int x0 = std::clamp(static_cast<int>(c.rect[0] * k), 0, image->width - 1);
  const int y0 = std::clamp(static_cast<int>(c.rect[1] * k), 0, image->height - 1);
  const int x1 = std::clamp(static_cast<int>(c.rect[2] * k), 0, image->width);
  const int y1 = std::clamp(static_cast<int>(c.rect[3] * k), 0, image->height);
  const testing::Rgb around = image->at(std::max(x0 - 4, 0), std::max(y0 - 4, 0));
  int differ = 0;
  int total = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      ++total;
      differ += testing::colour_distance(image->at(x, y), around) > 60 ? 1 : 0;
    }
  }
  return total > 0 && differ * 25 >= total;
}

TEST(FavouritesInTheProgram, NamedClaimedCarriedIntoTheBookAndTitledByTheLabels) {
  test::DesktopPair pair;
  test::DesktopPair::Options o;
  o.before_program = [](test::DesktopSide& side, std::vector<std::string>& env) {
    if (side.name == "supporter") {
      env.emplace_back("OSTREL_LAYOUT_CHECK=1");
    }
  };
  OSTREL_START_PAIR(pair.start(o));
  test::DesktopSide& host = pair.host();
  test::DesktopSide& supporter = pair.supporter();
  testing::SupportService& service = pair.service();
  const auto code = pair.host_code();
  ASSERT_TRUE(code) << host.describe();
  service.seed(json{
      {"accounts", {{{"email", kEmail}, {"password", kPassword}, {"user_id", "u7"}}}},
      {"labels",
       {{{"user_id", "u7"},
         {"groups", {"Aile"}},
         {"devices", {{{"code", *code}, {"alias", "Annemin PC'si"}, {"group_name", "Aile"}}}}}}},
  });
  // The favourite, kept while the supporter's program was closed.
  ASSERT_TRUE(supporter.gui->wait_window(kMainTitle, 90s)) << supporter.describe();
  supporter.program.reset();
  std::ofstream(supporter.client_dir() / "favorites.json")
      << json{{"version", 1}, {"favorites", {{{"code", *code}, {"name", kFavourite}}}}}.dump();
  pair.start_program(supporter);
  const auto main = supporter.gui->wait_window(kMainTitle, 90s);
  ASSERT_TRUE(main) << supporter.describe();

  // A connect by the favourite's code, which the host's person accepts.
  ASSERT_EQ(pair.supporter_requests(*code), "");
  const auto host_main = host.gui->wait_window(kMainTitle);
  ASSERT_TRUE(host_main);
  host.gui->activate(host_main->x11_window);
  const auto accept = host.gui->wait_enabled(kMainTitle, "button", "Kabul Et", 90s);
  ASSERT_TRUE(accept) << host.describe() << "\n" << supporter.describe();
  ASSERT_TRUE(host.gui->click(*accept));
  const auto remote = supporter.gui->wait_window_if(is_remote_screen_title, 90s);
  ASSERT_TRUE(remote) << supporter.describe() << "\n" << host.describe();

  // The recent peer carries the favourite's name.
  EXPECT_TRUE(testing::eventually(
      [&] {
        return read_text(supporter.client_dir() / "recent-peers.json").find(kFavourite) !=
               std::string::npos;
      },
      60s))
      << read_text(supporter.client_dir() / "recent-peers.json");
  // So does the session's first title.
  const std::string grouped =
      code->substr(0, 3) + " " + code->substr(3, 3) + " " + code->substr(6, 3);
  EXPECT_TRUE(supporter.gui->wait_for(kMainTitle, "label", kFavourite + " · " + grouped, 30s))
      << supporter.describe();
  // The agent side claims the access's guest ticket.
  EXPECT_TRUE(testing::eventually([&] { return guest_claims(service) == 1; }, 60s))
      << service.model().dump();

  // The remote screen covers the main window: each click in the main
  // window brings it to the front first.
  ASSERT_TRUE(supporter.gui->wait_for_if(
      kMainTitle, [](const testing::GuiControl& c) { return c.label.starts_with("Bağlandı"); },
      60s))
      << supporter.describe();
  auto click_main = [&](const std::optional<testing::GuiControl>& c) {
    supporter.gui->activate(main->x11_window);
    return c && supporter.gui->click(*c);
  };

  // Signed out, the journal's connections offer "Giriş yap": the sign-in.
  ASSERT_TRUE(click_main(supporter.gui->wait_for(kMainTitle, "button", "Günlük", 30s)))
      << supporter.describe();
  const auto sign_in = supporter.gui->wait_for(kMainTitle, "button", "Giriş yap", 30s);
  EXPECT_TRUE(sign_in) << supporter.describe();
  if (sign_in) {
    EXPECT_TRUE(painted(*supporter.gui, *sign_in, "journal-signed-out.png"));
    EXPECT_EQ(page_reports(*supporter.gui), std::optional(std::vector<std::string>{}));
  }
  ASSERT_TRUE(
      click_main(sign_in ? sign_in : supporter.gui->wait_for(kMainTitle, "button", "Giriş", 30s)));
  const auto identifier = supporter.gui->wait_for(kMainTitle, "text_edit", "ornek@eposta.com", 30s);
  ASSERT_TRUE(click_main(identifier)) << supporter.describe();
  ASSERT_TRUE(supporter.gui->type_text(std::string(kEmail)));
  int seen = 0;
  const auto password = supporter.gui->find_if(kMainTitle, [&](const testing::GuiControl& c) {
    return c.kind == "text_edit" && ++seen == 2;
  });
  ASSERT_TRUE(click_main(password)) << supporter.describe();
  ASSERT_TRUE(supporter.gui->type_text(std::string(kPassword)));
  ASSERT_TRUE(supporter.gui->key("Return"));
  ASSERT_TRUE(supporter.gui->wait_for(kMainTitle, "", "Oturum açık", 60s)) << supporter.describe();

  // The account's alias and company of the code title the remote screen.
  EXPECT_TRUE(supporter.gui->wait_window(kAliasTitle, 60s)) << supporter.describe();
  // The favourite is in the personal account's book.
  EXPECT_TRUE(testing::eventually([&] { return book_holds(service, *code, kFavourite); }, 60s))
      << service.model().dump();

  // Signed in, the header's "Yenile" reads the book at once: right after
  // one of the worker's reads (every 10 s) a click brings the next well
  // before the following one would come.
  ASSERT_TRUE(click_main(supporter.gui->wait_for(kMainTitle, "button", "Günlük", 30s)))
      << supporter.describe();
  const auto refresh = supporter.gui->wait_for(kMainTitle, "image_button", "Yenile", 30s);
  ASSERT_TRUE(refresh) << supporter.describe();
  EXPECT_TRUE(painted(*supporter.gui, *refresh, "journal-signed-in.png"));
  EXPECT_EQ(page_reports(*supporter.gui), std::optional(std::vector<std::string>{}));
  const int start = service.requests().empty() ? 0 : service.requests().back().id;
  ASSERT_TRUE(testing::eventually([&] { return !book_reads(service, start).empty(); }, 30s));
  const int after = book_reads(service, start).back();
  ASSERT_TRUE(click_main(refresh));
  EXPECT_TRUE(testing::eventually([&] { return !book_reads(service, after).empty(); }, 5s))
      << "no book read within 5 s of the click";
}

}  // namespace
}  // namespace ostrel::agent
