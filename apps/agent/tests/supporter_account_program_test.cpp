// The account page of the running desktop program against the local support
// service (a private desktop, the service on the default build's origin):
// the web-panel links are there because the program hands the viewer its
// service origin ("Şifremi unuttum" opens the reset page in the browser, the
// sign-up form shows its consent line and legal links); a wrong password
// leaves the form on the screen with the notice, whose "Kapat" hides it,
// and the password in its field; then the account with a second factor
// signs in through the code field (the password kept from the step before) and
// its "Güvenlik" button opens the service's two-step sign-in page.
// Everything is done with XTest at the controls the program's accessible
// descriptions name.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "desktop_pair.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using test::kMainTitle;

constexpr std::string_view kEmail = "kodlu@example.com";
constexpr std::string_view kPassword = "dogru at pil zimba";
constexpr std::string_view kCode = "482913";

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Shown in the window: a size, inside the window's rectangle.
bool on_screen(const testing::GuiControl& c, const testing::GuiWindow& w) {
  if (c.rect.size() != 4) {
    return false;
  }
  for (double v : c.rect) {
    if (!std::isfinite(v)) {
      return false;
    }
  }
  return c.rect[2] > c.rect[0] && c.rect[3] > c.rect[1] && c.rect[0] >= 0 && c.rect[1] >= 0 &&
         c.rect[2] <= w.width && c.rect[3] <= w.height;
}

class AccountInTheProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    test::DesktopPair::Options o;
    o.supporter_only = true;
    o.before_program = [this](test::DesktopSide& side, std::vector<std::string>& env) {
      // The browser records the address it was asked to open.
      browser_log_ = side.dir / "browser.log";
      const auto script = side.dir / "browser.sh";
      std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> '" << browser_log_.string() << "'\n";
      std::filesystem::permissions(script, std::filesystem::perms::owner_all);
      env.push_back("BROWSER=" + script.string());
    };
    OSTREL_START_PAIR(pair_.start(o));
    pair_.service().seed(nlohmann::json{
        {"accounts",
         {{{"email", kEmail}, {"password", kPassword}, {"user_id", "u2"}, {"code", kCode}}}}});
  }
  test::DesktopSide& side() { return pair_.supporter(); }
  testing::GuiDriver& gui() { return *pair_.supporter().gui; }
  // The n-th text field of the main window (1-based), now.
  std::optional<testing::GuiControl> field(int nth) {
    int seen = 0;
    return gui().find_if(kMainTitle, [&](const testing::GuiControl& c) {
      return c.kind == "text_edit" && ++seen == nth;
    });
  }
  bool type_into(const testing::GuiControl& c, std::string_view text) {
    return gui().click(c) && gui().type_text(std::string(text));
  }
  // Every control of the sign-in form is on the screen.
  void expect_form_on_screen(const std::string& why) {
    const auto w = gui().window(kMainTitle);
    ASSERT_TRUE(w) << why;
    for (const char* label : {"Giriş yap", "Hesap oluştur"}) {
      const auto c = gui().find(kMainTitle, "button", label);
      ASSERT_TRUE(c) << why << ": " << label << "\n" << side().describe();
      EXPECT_TRUE(on_screen(*c, *w)) << why << ": " << label << "\n" << side().describe();
    }
    for (int i = 1; i <= 2; ++i) {
      const auto f = field(i);
      ASSERT_TRUE(f) << why << ": field " << i;
      EXPECT_TRUE(on_screen(*f, *w)) << why << ": field " << i << "\n" << side().describe();
    }
  }

  test::DesktopPair pair_;
  std::filesystem::path browser_log_;
};

TEST_F(AccountInTheProgram, LinksOfTheServiceAWrongPasswordAndTheSecondFactor) {
  ASSERT_TRUE(gui().click(kMainTitle, "button", "Giriş", 90s)) << side().describe();
  // The service origin is set: the reset link opens the service's page.
  const auto reset = gui().wait_for(kMainTitle, "", "Şifremi unuttum", 30s);
  ASSERT_TRUE(reset) << side().describe();
  ASSERT_TRUE(gui().click(*reset));
  EXPECT_TRUE(testing::eventually(
      [&] {
        return read_text(browser_log_).find("https://127.0.0.1:8443/?unuttum=1") !=
               std::string::npos;
      },
      30s))
      << read_text(browser_log_);
  EXPECT_TRUE(gui().find(kMainTitle, "button", "Yüz veya parmak iziyle gir"));
  // The sign-up form's consent line and legal links, then back.
  ASSERT_TRUE(gui().click(kMainTitle, "button", "Hesap oluştur", 30s));
  EXPECT_TRUE(gui().wait_for(kMainTitle, "", "KVKK Aydınlatma Metni", 30s)) << side().describe();
  EXPECT_TRUE(gui().wait_for_if(
      kMainTitle,
      [](const testing::GuiControl& c) {
        return c.label.starts_with(
            "Hesap oluşturduğunuzda kullanım koşullarını kabul etmiş olursunuz.");
      },
      30s))
      << side().describe();
  ASSERT_TRUE(gui().click(kMainTitle, "button", "Girişe dön", 30s));
  ASSERT_TRUE(gui().wait_for(kMainTitle, "", "Şifremi unuttum", 30s));

  // A wrong password: the notice, and the form stays on the screen.
  auto identifier = gui().wait_for(kMainTitle, "text_edit", "ornek@eposta.com", 30s);
  ASSERT_TRUE(identifier) << side().describe();
  ASSERT_TRUE(type_into(*identifier, kEmail));
  ASSERT_TRUE(field(2));
  ASSERT_TRUE(type_into(*field(2), "yanlis parola"));
  ASSERT_TRUE(gui().click(kMainTitle, "button", "Giriş yap", 30s));
  const std::string wrong = "E-posta, kullanıcı adı veya parola hatalı.";
  ASSERT_TRUE(gui().wait_for(kMainTitle, "", wrong, 60s)) << side().describe();
  expect_form_on_screen("after the wrong password");
  ASSERT_TRUE(gui().click(kMainTitle, "button", "Kapat", 30s));
  EXPECT_TRUE(testing::eventually([&] { return !gui().find(kMainTitle, "", wrong); }, 30s))
      << side().describe();
  expect_form_on_screen("after Kapat");

  // The right password over the wrong one, which the field kept: the
  // service asks for the second factor.
  ASSERT_TRUE(field(2));
  ASSERT_TRUE(gui().click(*field(2)));
  ASSERT_TRUE(gui().key("a", {"ctrl"}));
  ASSERT_TRUE(gui().type_text(std::string(kPassword)));
  ASSERT_TRUE(gui().click(kMainTitle, "button", "Giriş yap", 30s));
  const auto code = gui().wait_for(kMainTitle, "text_edit", "123456", 60s);
  ASSERT_TRUE(code) << side().describe();
  EXPECT_TRUE(gui().find(kMainTitle, "", "Doğrulama uygulamanızdaki 6 haneli kodu yazın."));
  expect_form_on_screen("at the second-factor step");
  // The password is still in its field: only the code is typed.
  ASSERT_TRUE(type_into(*code, kCode));
  ASSERT_TRUE(gui().key("Return"));
  EXPECT_TRUE(gui().wait_for(kMainTitle, "", "Oturum açık", 60s)) << side().describe();
  EXPECT_TRUE(gui().find(kMainTitle, "", std::string(kEmail)));
  // Signed in: the two-step sign-in's page of the service.
  ASSERT_TRUE(gui().click(kMainTitle, "button", "Güvenlik", 30s)) << side().describe();
  EXPECT_TRUE(testing::eventually(
      [&] {
        return read_text(browser_log_).find("https://127.0.0.1:8443/?sayfa=guvenlik") !=
               std::string::npos;
      },
      30s))
      << read_text(browser_log_);
}

}  // namespace
}  // namespace ostrel::agent
