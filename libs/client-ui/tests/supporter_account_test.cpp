// The account page in headless frames: the sign-in form's buttons give
// exactly their commands, the second-factor path, the forgotten-password
// link opened once, the sign-up form, the contact book, the sign-in
// password kept in its field for the next try, and the wipe of the passwords
// and the code (our texts and the fields' own memories): the code and the
// sign-up passwords on submit, all of them on sign-in, on sign-out and when
// the shell leaves the page.
#include <gtest/gtest.h>

#include <cmath>

#include "../src/shell/client_app.hpp"
#include "../src/shell/workspace_hook.hpp"
#include "../toolkit/src/text_field_memory.hpp"
#include "app_on_fake.hpp"
#include "fake_backend.hpp"
#include "frame_harness.hpp"
#include "ostrel/client_ui/pages/supporter/account_page.hpp"
#include "ostrel/client_ui/pages/supporter/contact_book.hpp"
#include "ostrel/client_ui/pages/supporter/invitations_page.hpp"
#include "ostrel/client_ui/pages/supporter/sign_in_form.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui::supporter {
namespace {

using Names = std::vector<std::string>;

constexpr std::string_view kPassword = "Qz7Wk9Xv4Jm2";
constexpr std::string_view kEmailHint = "ornek@eposta.com";

// Every byte the field's memory holds, to the end of each buffer.
std::string field_memory(ui::Context& ctx, ui::Id field) {
  std::string all;
  ctx.data_read<ui::detail::FieldMemory>(
      ui::detail::field_memory_id(field), [&](const ui::detail::FieldMemory* m) {
        if (m == nullptr) {
          return;
        }
        auto add = [&](const std::string& s) { all.append(s.data(), s.capacity()); };
        add(m->preedit);
        for (const auto* list : {&m->undo, &m->redo}) {
          for (const auto& snap : *list) {
            add(snap.text);
          }
        }
      });
  return all;
}

// Whether any three-byte run of the secret is in the text.
bool holds_part_of(std::string_view text, std::string_view secret) {
  for (std::size_t i = 0; i + 3 <= secret.size(); ++i) {
    if (text.find(secret.substr(i, 3)) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

std::string buffer_of(const std::string& s) {
  return std::string(s.data(), s.capacity());
}

class AccountPage : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_ui_language(i18n::Language::Turkish);
    h.strict_layout(true);
  }

  test::FrameHarness h;
  ViewerView viewer;
  AccountPageState state;
  ViewerCommands commands;
  AppActions actions;
  test::FrameHarness::Body body =
      h.as_page([this](ui::Ui& ui) { draw_account_page(ui, viewer, state, commands, actions); });

  // Types the identifier and the password (the password through its field).
  void fill(std::string_view identifier) {
    ASSERT_TRUE(h.type_into(kEmailHint, std::string(identifier), body));
    const auto fields = text_fields();
    ASSERT_GE(fields.size(), 2u);
    h.click_at(fields[1].rect.center(), body);
    h.frame(body, {ui::event::Text{std::string(kPassword.substr(0, 6))}});
    h.advance(2.0);  // a second undo step
    h.frame(body, {ui::event::Text{std::string(kPassword.substr(6))}});
    h.frame(body);
    ASSERT_EQ(state.password, kPassword);
  }
  std::vector<ui::AccessNode> text_fields() const {
    std::vector<ui::AccessNode> out;
    for (const auto& n : h.last().platform_output.accessibility) {
      if (n.info.type == ui::WidgetType::TextEdit) {
        out.push_back(n);
      }
    }
    return out;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& c : commands) {
      out.emplace_back(viewer_command_name(c));
    }
    return out;
  }
};

TEST_F(AccountPage, SignInSendsTrimmedIdentifierAndThePasswordWhichTheFieldKeeps) {
  viewer.service_origin = "https://panel.example";
  h.frame(body);
  ASSERT_TRUE(h.find(i18n::tr("Giriş yap"), ui::WidgetType::Button));
  EXPECT_FALSE(h.find(i18n::tr("Giriş yap"), ui::WidgetType::Button)->info.enabled);
  fill("  destek@ornek.com ");
  // The memory of the password field holds the typed text until it is sent.
  ASSERT_TRUE(holds_part_of(field_memory(h.ctx(), sign_in_password_field_id()), kPassword));
  ASSERT_TRUE(h.click(i18n::tr("Giriş yap"), body, ui::WidgetType::Button));
  ASSERT_EQ(commands.size(), 1u);
  const auto* sent = std::get_if<viewer::SignInWithPassword>(&commands[0]);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->email, "destek@ornek.com");
  EXPECT_EQ(sent->password, kPassword);
  EXPECT_EQ(sent->organization_id, std::nullopt);
  EXPECT_EQ(sent->code, std::nullopt);
  EXPECT_TRUE(actions.empty());
  // The field keeps the password: a refused sign-in is tried again
  // without typing it anew (it is wiped once the account signs in, or the
  // page is left).
  EXPECT_EQ(state.password, kPassword);
  EXPECT_EQ(state.identifier, "  destek@ornek.com ");
  viewer.page_notice = "E-posta, kullanıcı adı veya parola hatalı.";
  h.frame(body);
  h.frame(body);
  EXPECT_EQ(state.password, kPassword);
  const auto fields = text_fields();
  ASSERT_GE(fields.size(), 2u);
  EXPECT_TRUE(h.find(i18n::tr("Giriş yap"), ui::WidgetType::Button)->info.enabled);
  ASSERT_TRUE(h.click(i18n::tr("Giriş yap"), body, ui::WidgetType::Button));
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(std::get<viewer::SignInWithPassword>(commands[1]).password, kPassword);
}

TEST_F(AccountPage, EnterInThePasswordFieldSubmitsEnterInTheIdentifierDoesNot) {
  h.frame(body);
  fill("destek");
  // Enter in the identifier field.
  ASSERT_TRUE(h.click(kEmailHint, body));
  h.key(ui::Key::Enter, body);
  EXPECT_TRUE(commands.empty());
  // Enter in the password field.
  h.click_at(text_fields()[1].rect.center(), body);
  h.key(ui::Key::Enter, body);
  EXPECT_EQ(names(), Names{"sign_in_with_password"});
  EXPECT_EQ(state.password, kPassword);
}

TEST_F(AccountPage, TheSecondFactorAnswerShowsTheCodeFieldAndASubmitSendsAndEmptiesIt) {
  h.frame(body);
  EXPECT_FALSE(h.find("123456"));
  fill("destek");
  ASSERT_TRUE(h.click(i18n::tr("Giriş yap"), body, ui::WidgetType::Button));
  commands.clear();
  // The worker's 428 answer: the notice and the code field.
  viewer.sign_in_code_needed = true;
  viewer.page_notice = "Doğrulama uygulamanızdaki 6 haneli kodu yazın.";
  h.frame(body);
  ASSERT_TRUE(h.find("123456", ui::WidgetType::TextEdit));
  // The password is still in its field.
  ASSERT_EQ(state.password, kPassword);
  ASSERT_TRUE(h.type_into("123456", " 482", body));
  h.advance(2.0);  // a second undo step
  h.frame(body, {ui::event::Text{"913 "}});
  h.frame(body);
  ASSERT_TRUE(holds_part_of(field_memory(h.ctx(), sign_in_code_field_id()), "482913"));
  ASSERT_TRUE(h.click(i18n::tr("Giriş yap"), body, ui::WidgetType::Button));
  ASSERT_EQ(commands.size(), 1u);
  const auto& sent = std::get<viewer::SignInWithPassword>(commands[0]);
  EXPECT_EQ(sent.code, std::optional<std::string>("482913"));
  EXPECT_TRUE(state.code.empty());
  EXPECT_FALSE(holds_part_of(field_memory(h.ctx(), sign_in_code_field_id()), "482913"));
  // The field stays for the next try.
  h.frame(body);
  EXPECT_TRUE(h.find("123456", ui::WidgetType::TextEdit));
}

TEST_F(AccountPage, TheForgottenPasswordLinkOpensTheResetPageOnce) {
  viewer.service_origin = "https://panel.example//";
  h.frame(body);
  ASSERT_TRUE(h.click(i18n::tr("Şifremi unuttum"), body));
  h.frame(body);
  h.frame(body);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0], AppAction(action::OpenWebLink{"https://panel.example/?unuttum=1"}));
  EXPECT_TRUE(commands.empty());
  // An origin of slashes only: no link, but the browser sign-in stays.
  viewer.service_origin = "//";
  h.frame(body);
  EXPECT_FALSE(h.find(i18n::tr("Şifremi unuttum")));
  EXPECT_TRUE(h.find(i18n::tr("Yüz veya parmak iziyle gir"), ui::WidgetType::Button));
}

TEST_F(AccountPage, BrowserSignInAndTheWayToSignUpAndBackGiveTheirStepsOnly) {
  viewer.service_origin = "https://panel.example";
  h.frame(body);
  ASSERT_TRUE(h.click(i18n::tr("Yüz veya parmak iziyle gir"), body, ui::WidgetType::Button));
  EXPECT_EQ(names(), Names{"start_browser_sign_in"});
  commands.clear();
  ASSERT_TRUE(h.click(i18n::tr("Hesap oluştur"), body, ui::WidgetType::Button));
  EXPECT_TRUE(state.signup_mode);
  EXPECT_TRUE(commands.empty());
  h.frame(body);
  EXPECT_TRUE(h.find(i18n::tr("Girişe dön"), ui::WidgetType::Button));
  ASSERT_TRUE(h.click(i18n::tr("Girişe dön"), body, ui::WidgetType::Button));
  EXPECT_FALSE(state.signup_mode);
  EXPECT_TRUE(commands.empty());
  // While a sign-in runs every action of the card is disabled.
  viewer.signing_in = true;
  h.frame(body);
  h.frame(body);
  for (const char* label : {"Giriş yap", "Hesap oluştur", "Yüz veya parmak iziyle gir"}) {
    const auto node = h.find(i18n::tr(label), ui::WidgetType::Button);
    ASSERT_TRUE(node) << label;
    EXPECT_FALSE(node->info.enabled) << label;
  }
}

TEST_F(AccountPage, SignUpSendsTheRegistrationAndWipesBothPasswords) {
  state.signup_mode = true;
  state.signup = {" Ayşe Yılmaz ", "+90 (532) 123-45-67",  " ayse@ornek.com",
                  "Ayse.Y",        std::string(kPassword), std::string(kPassword)};
  h.frame(body);
  h.frame(body);
  ASSERT_TRUE(h.click(i18n::tr("Hesap oluştur"), body, ui::WidgetType::Button));
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0], ViewerCommand(viewer::RegisterAccount{"Ayşe Yılmaz", "+90 (532) 123-45-67",
                                                               "ayse@ornek.com", "ayse.y",
                                                               std::string(kPassword)}));
  EXPECT_TRUE(state.signup.password.empty());
  EXPECT_TRUE(state.signup.password_again.empty());
  EXPECT_EQ(state.signup.name, " Ayşe Yılmaz ");
  EXPECT_TRUE(state.signup_mode);
}

TEST_F(AccountPage, SignedInShowsTheAccountAndSigningOutWipesWhatWasTyped) {
  h.frame(body);
  fill("destek");
  // The account arrives without a submit from here (a restore): the typed
  // password goes with the first signed-in frame.
  viewer.account_name = "destek@ornek.com";
  h.frame(body);
  EXPECT_TRUE(state.password.empty());
  EXPECT_FALSE(holds_part_of(field_memory(h.ctx(), sign_in_password_field_id()), kPassword));
  ASSERT_TRUE(h.click(i18n::tr("Çıkış yap"), body, ui::WidgetType::Button));
  EXPECT_EQ(names(), Names{"sign_out"});
}

TEST_F(AccountPage, SigningOutWipesASignUpPasswordTypedMeanwhile) {
  viewer.account_name = "destek@ornek.com";
  h.frame(body);
  // A text left in a secret (as a stale form would hold it).
  state.signup.password = std::string(kPassword);
  ASSERT_TRUE(h.click(i18n::tr("Çıkış yap"), body, ui::WidgetType::Button));
  EXPECT_EQ(names(), Names{"sign_out"});
  EXPECT_TRUE(state.signup.password.empty());
  EXPECT_FALSE(holds_part_of(buffer_of(state.signup.password), kPassword));
}

TEST_F(AccountPage, TheContactBookSavesAndDeletesThroughCommands) {
  viewer.account_name = "destek@ornek.com";
  viewer.book_entries = {{"123456789", "Annem"}, {"987654321", "Ofis"}};
  h.frame(body);
  EXPECT_TRUE(h.find("Annem") || !h.labels().empty());
  const auto save = [&] { return h.find(i18n::tr("Rehbere kaydet"), ui::WidgetType::Button); };
  ASSERT_TRUE(save());
  EXPECT_FALSE(save()->info.enabled);
  ASSERT_TRUE(h.type_into(i18n::tr("Örn. Ev bilgisayarı"), "  Ev bilgisayarı ", body));
  ASSERT_TRUE(h.type_into("000 000 000", "111a222333", body));
  EXPECT_EQ(state.book_id, "111 222 333");
  h.frame(body);
  EXPECT_TRUE(save()->info.enabled);
  ASSERT_TRUE(h.click(i18n::tr("Rehbere kaydet"), body, ui::WidgetType::Button));
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0],
            ViewerCommand(viewer::SaveBookEntry{"111222333", "Ev bilgisayarı", false}));
  EXPECT_TRUE(state.book_name.empty());
  EXPECT_TRUE(state.book_id.empty());
  commands.clear();
  // The trash buttons, one per entry, in list order; the second one here.
  std::vector<ui::AccessNode> trash;
  for (const auto& n : h.last().platform_output.accessibility) {
    if (n.info.label == i18n::tr("Rehberden sil")) {
      trash.push_back(n);
    }
  }
  ASSERT_EQ(trash.size(), 2u);
  h.click_at(trash[1].rect.center(), body);
  EXPECT_EQ(commands, (ViewerCommands{viewer::SaveBookEntry{"987654321", "", true}}));
}

TEST(ContactBookRules, TheAddFieldsMakeAnEntryOnlyFromNineDigitsAndAName) {
  struct Case {
    std::string_view name;
    std::string_view id;
    std::optional<viewer::SaveBookEntry> entry;
  };
  const Case cases[] = {
      {" Ev ", "123 456 789", viewer::SaveBookEntry{"123456789", "Ev", false}},
      {"Ev", "123456789", viewer::SaveBookEntry{"123456789", "Ev", false}},
      {"Ev", "12345678", std::nullopt},
      {"Ev", "1234567890", std::nullopt},
      {"Ev", "12345678a", std::nullopt},
      {"   ", "123456789", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(book_entry_to_save(c.name, c.id), c.entry) << c.name << " / " << c.id;
  }
}

// The shell's drawing step leaves the account page: the passwords and the
// code go in that frame, also from the fields' memories.
TEST(AccountPageInTheShell, LeavingThePageWipesThePasswordInThatFrame) {
  i18n::set_ui_language(i18n::Language::Turkish);
  auto owned = std::make_unique<test::FakeBackend>();
  test::FakeBackend* backend = owned.get();
  backend->app.language = 0;
  bool leave = false;
  const WorkspaceDraw main = main_workspace();
  ClientAppSetup setup;
  setup.platform.start_theme_poller = [](std::function<void()>) {};
  setup.workspace = [&](ui::Ui& ui, WorkspaceFrame& frame) {
    if (leave) {
      frame.window.page = kPageHome;
      leave = false;
      return;
    }
    main(ui, frame);
  };
  setup.icon = std::make_shared<AppIcon>(AppIcon{std::vector<std::uint8_t>(16, 255), 2, 2});
  ClientApp app(std::move(owned), std::move(setup));
  test::FrameHarness h;
  const test::FrameHarness::Body body = [&](ui::Context& ctx) { app.frame(ctx); };
  h.frame(body);
  app.window().page = kPageAccount;
  h.frame(body);
  std::optional<ui::AccessNode> password;
  int seen = 0;
  for (const auto& n : h.last().platform_output.accessibility) {
    if (n.info.type == ui::WidgetType::TextEdit && ++seen == 2) {
      password = n;
    }
  }
  ASSERT_EQ(app.window().page, kPageAccount);
  ASSERT_TRUE(password);
  h.click_at(password->rect.center(), body);
  h.frame(body, {ui::event::Text{std::string(kPassword.substr(0, 6))}});
  h.advance(2.0);  // a second undo step
  h.frame(body, {ui::event::Text{std::string(kPassword.substr(6))}});
  h.frame(body);
  ASSERT_TRUE(app.window().account_page);
  ASSERT_EQ(app.window().account_page->password, kPassword);
  ASSERT_TRUE(holds_part_of(field_memory(h.ctx(), sign_in_password_field_id()), kPassword));
  leave = true;
  h.frame(body);
  EXPECT_EQ(app.window().page, kPageHome);
  EXPECT_TRUE(app.window().account_page->password.empty());
  EXPECT_FALSE(holds_part_of(buffer_of(app.window().account_page->password), kPassword));
  EXPECT_FALSE(holds_part_of(field_memory(h.ctx(), sign_in_password_field_id()), kPassword));
  EXPECT_TRUE(backend->command_names().empty());
}

// The account page drawn by the program's own frame, inside the page
// area's scroll area: after each kind of notice the form is still there
// (every control with a size, inside the page area), the notice's "Kapat"
// hides it, and a dismissed notice that comes back with the next refusal
// shows again.
class AccountPageInTheMainWindow : public test::AppOnFake {
 protected:
  void SetUp() override {
    test::AppOnFake::SetUp();
    app->window().page = kPageAccount;
    h.frame(body);
    h.frame(body);
  }
  // The page area: right of the column (300), left of the rail (1172).
  static bool in_page_area(const ui::AccessNode& n) {
    const ui::Rect r = n.rect;
    return std::isfinite(r.min.x) && std::isfinite(r.min.y) && std::isfinite(r.max.x) &&
           std::isfinite(r.max.y) && r.width() > 0.0f && r.height() > 0.0f && r.min.x >= 300.0f &&
           r.max.x <= 1172.0f && r.min.y >= 0.0f && r.max.y <= 736.0f;
  }
  // Every text field and button of the form, by label, is in the page area.
  void expect_form_shown(const std::vector<std::string>& buttons, std::size_t fields,
                         const std::string& why) {
    for (const std::string& label : buttons) {
      const auto node = h.find(label, ui::WidgetType::Button);
      ASSERT_TRUE(node) << why << ": " << label;
      EXPECT_TRUE(in_page_area(*node))
          << why << ": " << label << " at " << node->rect.min.x << "," << node->rect.min.y;
    }
    std::size_t seen = 0;
    for (const auto& n : h.last().platform_output.accessibility) {
      if (n.info.type == ui::WidgetType::TextEdit) {
        ++seen;
        EXPECT_TRUE(in_page_area(n)) << why << ": field " << n.info.label << " at " << n.rect.min.y;
      }
    }
    EXPECT_EQ(seen, fields) << why;
  }
  std::vector<ui::AccessNode> fields() const {
    std::vector<ui::AccessNode> out;
    for (const auto& n : h.last().platform_output.accessibility) {
      if (n.info.type == ui::WidgetType::TextEdit) {
        out.push_back(n);
      }
    }
    return out;
  }
  void type_at(const ui::AccessNode& field, const std::string& text) {
    h.click_at(field.rect.center(), body);
    h.frame(body, {ui::event::Text{text}});
    h.frame(body);
  }
};

TEST_F(AccountPageInTheMainWindow, EveryNoticeKindLeavesTheFormShownAndKapatHidesIt) {
  struct Case {
    const char* why;
    const char* notice;
    bool signup = false;
    bool organization = false;
    bool code = false;
  };
  const Case cases[] = {
      {"wrong password", "E-posta, kullanıcı adı veya parola hatalı."},
      {"second factor asked", "Doğrulama uygulamanızdaki 6 haneli kodu yazın.", false, false, true},
      {"second factor refused", "Doğrulama kodu hatalı ya da süresi dolmuş.", false, false, true},
      {"organisation asked",
       "Bu e-posta birden fazla organizasyonda; organizasyon kimliğini girin.", false, true},
      {"service out of reach",
       "Sunucuya ulaşılamıyor. İnternet bağlantınızı kontrol edip yeniden deneyin."},
      {"registration refused", "Bu kullanıcı adı alınmış; başka bir ad deneyin.", true},
      {"registration not open",
       "Bu sunucuda hesap oluşturma henüz açık değil. Daha sonra yeniden deneyin.", true},
  };
  const std::string sign_in = std::string(i18n::tr("Giriş yap"));
  const std::string create = std::string(i18n::tr("Hesap oluştur"));
  const std::string back = std::string(i18n::tr("Girişe dön"));
  for (const Case& c : cases) {
    backend->viewer = ViewerView{};
    app->window().account_page->signup_mode = c.signup;
    h.frame(body);
    h.frame(body);
    backend->viewer.page_notice = c.notice;
    backend->viewer.sign_in_organization_needed = c.organization;
    backend->viewer.sign_in_code_needed = c.code;
    for (int i = 0; i < 4; ++i) {
      h.frame(body);
    }
    ASSERT_TRUE(h.find(c.notice)) << c.why;
    const std::size_t sign_in_fields = 2 + (c.organization ? 1 : 0) + (c.code ? 1 : 0);
    if (c.signup) {
      expect_form_shown({create, back}, 6, c.why);
    } else {
      expect_form_shown({sign_in, create}, sign_in_fields, c.why);
    }
    // "Kapat" hides the notice; the form stays.
    ASSERT_TRUE(h.click(i18n::tr("Kapat"), body, ui::WidgetType::Button)) << c.why;
    h.frame(body);
    EXPECT_FALSE(h.find(c.notice)) << c.why;
    if (c.signup) {
      expect_form_shown({create, back}, 6, c.why);
    } else {
      expect_form_shown({sign_in, create}, sign_in_fields, c.why);
    }
  }
}

TEST_F(AccountPageInTheMainWindow, AWrongPasswordThenTheSecondFactorStepSignsIn) {
  auto fill = [&](bool with_identifier) {
    const auto f = fields();
    ASSERT_GE(f.size(), 2u);
    if (with_identifier) {
      type_at(f[0], "destek@ornek.com");
    }
    type_at(fields()[1], std::string(kPassword));
  };
  fill(true);
  ASSERT_TRUE(h.click(i18n::tr("Giriş yap"), body, ui::WidgetType::Button));
  ASSERT_EQ(backend->command_names(), Names{"sign_in_with_password"});
  backend->commands.clear();
  // Refused: the notice, dismissed with "Kapat".
  const std::string wrong = "E-posta, kullanıcı adı veya parola hatalı.";
  backend->viewer.page_notice = wrong;
  h.frame(body);
  h.frame(body);
  ASSERT_TRUE(h.click(i18n::tr("Kapat"), body, ui::WidgetType::Button));
  h.frame(body);
  ASSERT_FALSE(h.find(wrong));
  // The next try (the password still in its field) is refused the same
  // way: the notice shows again although the worker's text did not change
  // between two frames.
  ASSERT_TRUE(h.click(i18n::tr("Giriş yap"), body, ui::WidgetType::Button));
  ASSERT_EQ(backend->command_names(), Names{"sign_in_with_password"});
  backend->commands.clear();
  h.frame(body);
  h.frame(body);
  EXPECT_TRUE(h.find(wrong));
  // The account has a second factor: the worker asks for the code.
  backend->viewer.page_notice = "Doğrulama uygulamanızdaki 6 haneli kodu yazın.";
  backend->viewer.sign_in_code_needed = true;
  h.frame(body);
  h.frame(body);
  ASSERT_TRUE(h.find("123456", ui::WidgetType::TextEdit));
  const auto code = h.find("123456", ui::WidgetType::TextEdit);
  ASSERT_TRUE(code);
  type_at(*code, "482913");
  h.key(ui::Key::Enter, body);
  ASSERT_EQ(backend->commands.size(), 1u);
  const auto& sent = std::get<viewer::SignInWithPassword>(backend->commands[0]);
  EXPECT_EQ(sent.email, "destek@ornek.com");
  EXPECT_EQ(sent.password, kPassword);
  EXPECT_EQ(sent.code, std::optional<std::string>("482913"));
  // Signed in: the account card, whose "Güvenlik" opens the service's
  // two-step sign-in page through the program's browser opener.
  backend->viewer.page_notice.reset();
  backend->viewer.account_name = "destek@ornek.com";
  backend->viewer.service_origin = "https://panel.example/";
  h.frame(body);
  h.frame(body);
  EXPECT_TRUE(h.find(i18n::tr("Oturum açık")));
  ASSERT_TRUE(h.click(i18n::tr("Güvenlik"), body, ui::WidgetType::Button));
  EXPECT_EQ(backend->actions,
            (AppActions{action::OpenWebLink{"https://panel.example/?sayfa=guvenlik"}}));
}

// The invitations page in the program's own frame: the paste field's hint
// and its warning wrap inside their card (they ran past the page area's
// edge, the warning cut mid-sentence).
class InvitationsInTheMainWindow : public test::AppOnFake {
 protected:
  void SetUp() override {
    test::AppOnFake::SetUp();
    app->window().page = kPageInvite;
    backend->viewer.account_name = "destek@ornek.com";
    h.frame(body);
    h.frame(body);
  }
};

TEST_F(InvitationsInTheMainWindow, TheHintAndTheWarningWrapInsideTheirCard) {
  const std::string warning(
      i18n::tr("Yalnızca tanıdığınız birinin kodunu girin; telefonda sizi arayan birinin verdiği "
               "kodu girmeyin. Bağlanmak istediğinde size yine sorulur; kendi hesabınızsa Ayarlar "
               "› Erişim’den onaysız bağlantıyı açabilirsiniz."));
  const std::string hint(i18n::tr(
      "Bu bir bağlantı kodu. Hesaba bağlamak için enr_ ile başlayan davet kodunu girin; davet, "
      "hesabınıza giriş yapılmış bir ostrel'in Davet sayfasında ya da web hesabınızda "
      "oluşturulur."));
  struct Case {
    std::string pasted;
    std::string text;
  };
  const Case cases[] = {
      {"482 915 736", hint},
      {"Kod: enr_" + std::string(43, 'A') + ".", warning},
  };
  for (const Case& c : cases) {
    app->window().invite.code = c.pasted;
    h.frame(body);
    h.frame(body);
    const auto node = h.find(c.text);
    ASSERT_TRUE(node) << c.pasted;
    // The page area ends at the rail (1172) less the page's margin (22) and
    // the card's (18); a wrapped text takes more than one line.
    EXPECT_LE(node->rect.max.x, 1172.0f - 22.0f - 18.0f) << c.pasted;
    EXPECT_GT(node->rect.height(), 30.0f) << c.pasted;
  }
}

}  // namespace
}  // namespace ostrel::client_ui::supporter

namespace ostrel::client_ui::supporter {
namespace {

class InvitationsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_ui_language(i18n::Language::Turkish);
    h.strict_layout(true);
    app.server_time = 1000;
    viewer.account_name = "destek@ornek.com";
  }

  test::FrameHarness h;
  AppView app;
  ViewerView viewer;
  InvitationsPageState state;
  std::string name;
  std::string pasted;
  bool pasted_shown = false;
  ViewerCommands commands;
  AppActions actions;
  bool sign_in = false;
  test::FrameHarness::Body body = h.as_page([this](ui::Ui& ui) {
    sign_in = draw_invitations_page(ui, app, viewer, state,
                                    {name, pasted, pasted_shown, ui::Id::new_("paste-test")},
                                    commands, actions) ||
              sign_in;
  });
  bool shows(std::string_view text) const {
    const auto labels = h.labels();
    return std::find(labels.begin(), labels.end(), text) != labels.end();
  }
};

TEST_F(InvitationsPage, CreateSendsTheTrimmedNameAndCancelRevokes) {
  h.frame(body);
  ASSERT_TRUE(h.type_into(i18n::tr("Bilgisayarın adı (isteğe bağlı)"), "  Muhasebe ", body));
  ASSERT_TRUE(h.click(i18n::tr("Davet oluştur"), body, ui::WidgetType::Button));
  EXPECT_EQ(commands, (ViewerCommands{viewer::InviteComputer{"Muhasebe"}}));
  commands.clear();
  viewer.invitation.phase = InvitationPhase::Creating;
  h.frame(body);
  EXPECT_FALSE(h.find(i18n::tr("Davet oluştur"), ui::WidgetType::Button)->info.enabled);
  EXPECT_TRUE(shows(i18n::tr("Davet oluşturuluyor…")));
  viewer.invitation.phase = InvitationPhase::Active;
  viewer.invitation.token = "inv_" + std::string(43, 'A');
  viewer.invitation.expires_at = 1075;
  h.frame(body);
  h.frame(body);
  EXPECT_TRUE(shows("inv_••••••••••••••••"));
  EXPECT_TRUE(shows("1 dk 15 sn içinde kullanılmalı · tek kullanımlık"));
  ASSERT_TRUE(h.click(i18n::tr("İptal et"), body, ui::WidgetType::Button));
  EXPECT_EQ(commands, (ViewerCommands{viewer::RevokeInvitation{}}));
  commands.clear();
  // While cancelling the button is disabled and the countdown keeps running.
  viewer.invitation.cancel = InvitationCancel::Cancelling;
  h.frame(body);
  EXPECT_FALSE(h.find(i18n::tr("İptal et"), ui::WidgetType::Button)->info.enabled);
  EXPECT_TRUE(shows(i18n::tr("Davet iptal ediliyor…")));
  // Shown as expired at its expiry second, before the worker says so.
  app.server_time = 1075;
  h.frame(body);
  EXPECT_TRUE(shows(i18n::tr("Davetin süresi doldu. Yeni bir davet oluşturun.")));
  EXPECT_FALSE(h.find(i18n::tr("İptal et"), ui::WidgetType::Button));
}

TEST_F(InvitationsPage, AddThisComputerAndThePastedCode) {
  h.frame(body);
  h.frame(body);
  // "Ekle" ends its section's header: on the title's line, right of it.
  const auto add = h.find(i18n::tr("Ekle"), ui::WidgetType::Button);
  const auto title = h.find("Bu Bilgisayarı Hesabıma Ekle");
  ASSERT_TRUE(add && title) << ::testing::PrintToString(h.labels());
  EXPECT_GT(add->rect.min.x, title->rect.max.x);
  EXPECT_GE(add->rect.center().y, title->rect.min.y);
  EXPECT_LE(add->rect.center().y, title->rect.max.y);
  ASSERT_TRUE(h.click(i18n::tr("Ekle"), body, ui::WidgetType::Button));
  EXPECT_EQ(commands, (ViewerCommands{viewer::AddThisComputer{}}));
  EXPECT_TRUE(state.add_requested);
  // With a host session the button is disabled and says why.
  app.host_session = HostSessionInfo{};
  h.frame(body);
  EXPECT_FALSE(h.find(i18n::tr("Ekle"), ui::WidgetType::Button)->info.enabled);
  EXPECT_TRUE(shows(i18n::tr("Bir oturum sürerken eklenemez; oturum bitince yeniden deneyin.")));
  // A code inside a sentence is found and saved as the enrolment.
  const std::string code = "enr_" + std::string(43, 'b');
  pasted = "Kod: " + code + ".";
  h.frame(body);
  ASSERT_TRUE(h.click(i18n::tr("Kaydet"), body, ui::WidgetType::Button));
  EXPECT_EQ(actions, (AppActions{action::EnrolWithInvitation{code, false}}));
  EXPECT_TRUE(pasted.empty());
  EXPECT_EQ(state.submission, 0);
}

TEST_F(InvitationsPage, SignedOutTheCardsOfferTheSignIn) {
  viewer.account_name.reset();
  h.frame(body);
  ASSERT_TRUE(h.click(i18n::tr("Giriş yap"), body, ui::WidgetType::Button));
  EXPECT_TRUE(sign_in);
  EXPECT_TRUE(commands.empty());
}

// A computer that already belongs to an account: its header ends on the
// "Ekli" pill, and nothing offers to add it again.
TEST_F(InvitationsPage, ALinkedComputerShowsTheLinkedPill) {
  app.workspace = "account";
  h.frame(body);
  h.frame(body);
  EXPECT_TRUE(shows("Bu Bilgisayar Hesaba Bağlı")) << ::testing::PrintToString(h.labels());
  EXPECT_TRUE(h.find(i18n::tr("Ekli"))) << ::testing::PrintToString(h.labels());
  EXPECT_FALSE(h.find(i18n::tr("Ekle"), ui::WidgetType::Button));
}

TEST(InvitationCode, AHiddenCodeShowsItsPrefixAndSixteenBullets) {
  EXPECT_EQ(masked_invitation_code("enr_" + std::string(43, 'x')), "enr_••••••••••••••••");
  EXPECT_EQ(masked_invitation_code("ab"), "ab••••••••••••••••");
}

}  // namespace
}  // namespace ostrel::client_ui::supporter
