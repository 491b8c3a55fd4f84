// Every status the endpoints tell apart, as its error value and its texts;
// the server URL rule; the text rules (labels, invitation codes, connection
// codes); the device-key slot and the published labels.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/controller_client/book.hpp"
#include "ostrel/controller_client/client.hpp"
#include "ostrel/controller_client/guest.hpp"
#include "ostrel/controller_client/invitations.hpp"
#include "ostrel/controller_client/labels.hpp"
#include "ostrel/controller_client/login.hpp"
#include "ostrel/controller_client/peer_labels.hpp"
#include "ostrel/controller_client/registration.hpp"
#include "ostrel/controller_client/sessions.hpp"
#include "ostrel/local_stores/capability.hpp"

namespace ostrel::controller_client {
namespace {

TEST(ControllerErrors, ServerUrlRule) {
  struct C {
    std::string_view url;
    bool ok;
  };
  for (const auto& c : std::vector<C>{
           {"https://support.example", true},
           {"https://support.example/", true},
           {"https://support.example:8443/", true},
           {"HTTPS://Support.Example/", true},
           {"https://support.example/api", false},
           {"https://support.example/?", false},
           {"https://support.example/?a=1", false},
           {"https://support.example/#f", false},
           {"https://user@support.example/", false},
           {"https://:pw@support.example/", false},
           {"http://127.0.0.5:8080/", true},
           {"http://[::1]:9000/", true},
           {"http://127.1/", true},
           {"http://localhost/", false},
           {"http://10.0.0.1/", false},
           {"http://[::2]/", false},
           {"http://[::ffff:127.0.0.1]/", false},
           {"ftp://support.example/", false},
           {"not a url", false},
       }) {
    auto r = check_server_url(c.url);
    EXPECT_EQ(r.has_value(), c.ok) << c.url;
    if (!r) {
      EXPECT_EQ(r.error(), ApiError::invalid_url()) << c.url;
    }
  }
  auto client = ControllerClient::create("https://support.example");
  ASSERT_TRUE(client);
  EXPECT_EQ(client->origin_text(), "https://support.example/");
  EXPECT_TRUE(client->token().empty());
  EXPECT_FALSE(client->is_guest());
  EXPECT_EQ(ApiError::invalid_url().text(),
            "server URL requires HTTPS; explicit local HTTP permits only literal loopback IPs");
}

TEST(ControllerErrors, LoginErrorTexts) {
  struct C {
    LoginError error;
    std::string_view diagnostic;
    std::string_view user;
  };
  const std::vector<C> cases = {
      {LoginError::organization_required(), "organization required (HTTP 409)",
       "Bu e-posta birden fazla organizasyonda; organizasyon kimliğini girin."},
      {LoginError::credentials(), "credentials rejected (HTTP 401)",
       "E-posta, kullanıcı adı veya parola hatalı."},
      {LoginError::code_required(false), "code required (HTTP 428)",
       "Doğrulama uygulamanızdaki 6 haneli kodu yazın."},
      {LoginError::code_required(true), "code refused (HTTP 428)",
       "Doğrulama kodu hatalı ya da süresi dolmuş."},
      {LoginError::browser_code(), "browser code refused (HTTP 401)",
       "Tarayıcıdaki giriş geçersiz ya da süresi dolmuş. Yeniden deneyin."},
      {LoginError::rate_limited(), "rate limited (HTTP 429)",
       "Çok fazla deneme. Biraz bekleyip yeniden deneyin."},
      {LoginError::unreachable(), "server connection failed",
       "Sunucuya ulaşılamıyor. İnternet bağlantınızı kontrol edip yeniden deneyin."},
      {LoginError::server_busy(503), "server rejected request (HTTP 503)",
       "Sunucu şu anda yanıt vermiyor. Biraz sonra yeniden deneyin."},
      {LoginError::protocol("invalid or mismatched server response"),
       "invalid or mismatched server response",
       "Giriş tamamlanamadı. Uygulamayı güncelleyip yeniden deneyin."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.diagnostic_text(), c.diagnostic);
    EXPECT_EQ(c.error.user_message(), c.user) << c.diagnostic;
  }
  EXPECT_EQ(LoginError::from_api_error(ApiError::transport()), LoginError::unreachable());
  EXPECT_EQ(LoginError::from_api_error(ApiError::http(429, std::nullopt)),
            LoginError::rate_limited());
  EXPECT_EQ(LoginError::from_api_error(ApiError::http(500, std::nullopt)),
            LoginError::server_busy(500));
  EXPECT_EQ(LoginError::from_api_error(ApiError::http(599, std::nullopt)),
            LoginError::server_busy(599));
  EXPECT_EQ(LoginError::from_api_error(ApiError::http(403, std::nullopt)),
            LoginError::protocol("server rejected request (HTTP 403)"));
  EXPECT_EQ(LoginError::from_api_error(ApiError::invalid_url()),
            LoginError::protocol(ApiError::invalid_url().text()));
}

TEST(ControllerErrors, RegistrationReplies) {
  struct C {
    int status;
    std::string_view body;
    RegisterError error;
  };
  const std::vector<C> cases = {
      {400, R"({"field":"name"})", RegisterError::InvalidName},
      {400, R"({"field":"phone"})", RegisterError::InvalidPhone},
      {400, R"({"field":"email","x":1})", RegisterError::InvalidEmail},
      {400, R"({"field":"username"})", RegisterError::InvalidUsername},
      {400, R"({"field":"password"})", RegisterError::InvalidPassword},
      {400, R"({"field":"PHONE"})", RegisterError::Failed},
      {400, R"({"field":"age"})", RegisterError::Failed},
      {400, "", RegisterError::Failed},
      {400, "not json", RegisterError::Failed},
      {400, R"({"field":"phone","field":"phone"})", RegisterError::Failed},
      {409, R"({"field":"email"})", RegisterError::EmailExists},
      {409, R"({"field":"username"})", RegisterError::UsernameTaken},
      {409, R"({"field":"name"})", RegisterError::Failed},
      {404, "", RegisterError::RegistrationClosed},
      {405, "", RegisterError::RegistrationClosed},
      {429, "", RegisterError::RateLimited},
      {500, "", RegisterError::ServerBusy},
      {599, "", RegisterError::ServerBusy},
      {401, "", RegisterError::Failed},
      {403, R"({"field":"name"})", RegisterError::Failed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(register_error_from_reply(c.status, c.body), c.error) << c.status << " " << c.body;
  }
  EXPECT_EQ(user_message(RegisterError::InvalidPhone), "Telefon numarası 10-15 rakam olmalı.");
  EXPECT_EQ(user_message(RegisterError::EmailExists),
            "Bu e-posta adresiyle zaten bir hesap var. Giriş yapın ya da \u201cŞifremi "
            "unuttum\u201d bağlantısını kullanın.");
  EXPECT_EQ(user_message(RegisterError::Failed),
            "Hesap oluşturulamadı. Uygulamayı güncelleyip yeniden deneyin.");
  EXPECT_EQ(user_message(RegisterError::RegistrationClosed),
            "Bu sunucuda hesap oluşturma henüz açık değil. Daha sonra yeniden deneyin.");
}

TEST(ControllerErrors, InvitationReplies) {
  using K = InviteError::Kind;
  struct C {
    int status;
    std::string body;
    K kind;
    std::string create_text;
    std::string revoke_text;
  };
  const std::string expired = "Oturumunuzun süresi doldu; yeniden giriş yapın.";
  const std::string create_fallback =
      "Sunucu daveti oluşturmadı. Biraz sonra yeniden deneyin; sorun sürerse tanı kodunu destek "
      "ekibine iletin.";
  const std::string revoke_fallback =
      "Sunucu daveti iptal etmedi. Biraz sonra yeniden deneyin; sorun sürerse tanı kodunu destek "
      "ekibine iletin.";
  const std::string long_message =
      "  " + std::string(150, 'a') + "\x01\x7f" + std::string(150, 'b');
  const std::vector<C> cases = {
      {401, "", K::SessionExpired, expired, expired},
      {403, R"({"message":"x"})", K::SessionExpired, expired, expired},
      {429, "", K::RateLimited, "Çok fazla deneme yapıldı. Birkaç dakika bekleyip yeniden deneyin.",
       "Çok fazla deneme yapıldı. Birkaç dakika bekleyip yeniden deneyin."},
      {503, "", K::ServerBusy, "Sunucu şu anda yanıt vermiyor. Biraz sonra yeniden deneyin.",
       "Sunucu şu anda yanıt vermiyor. Biraz sonra yeniden deneyin."},
      {404, "", K::Rejected, create_fallback, revoke_fallback},
      {400, "not json", K::Rejected, create_fallback, revoke_fallback},
      {400, R"({"message":" \t "})", K::Rejected, create_fallback, revoke_fallback},
      {400, R"({"message":" Ad çok uzun. "})", K::Rejected, "Ad çok uzun.", "Ad çok uzun."},
      {400, R"({"message":")" + long_message + R"("})", K::Rejected, "", ""},
  };
  for (const auto& c : cases) {
    auto e = invite_error_from_reply(c.status, c.body);
    EXPECT_EQ(e.kind(), c.kind) << c.status << " " << c.body;
    if (!c.create_text.empty()) {
      EXPECT_EQ(e.user_message(), c.create_text) << c.status;
      EXPECT_EQ(e.revoke_user_message(), c.revoke_text) << c.status;
    }
  }
  // The first 240 characters that are no control characters, trimmed.
  auto e =
      invite_error_from_reply(400, R"({"message":")" + std::string("  ") + std::string(150, 'a') +
                                       "\\u0001\\u007f" + std::string(150, 'b') + R"("})");
  ASSERT_TRUE(e.message());
  EXPECT_EQ(*e.message(), std::string(150, 'a') + std::string(88, 'b'));
  EXPECT_EQ(e.status(), 400);
  EXPECT_EQ(InviteError::of(K::InvalidName).user_message(),
            "Bu bilgisayar adı kullanılamıyor. Başka bir ad yazın.");
  EXPECT_EQ(InviteError::of(K::InvalidName).revoke_user_message(),
            "Davet iptal edilemedi. Uygulamayı güncelleyip yeniden deneyin.");
  EXPECT_EQ(InviteError::of(K::Failed).user_message(),
            "Davet oluşturulamadı. Uygulamayı güncelleyip yeniden deneyin.");
  EXPECT_EQ(InviteError::of(K::Unreachable).revoke_user_message(),
            "Sunucuya ulaşılamıyor. İnternet bağlantınızı kontrol edip yeniden deneyin.");
}

TEST(ControllerErrors, TextRules) {
  EXPECT_TRUE(is_connection_code("012345678"));
  for (std::string_view bad : {"12345678", "1234567890", "123 45678", "12345678a", "+12345678", "",
                               "１２３４５６７８９"}) {
    EXPECT_FALSE(is_connection_code(bad)) << bad;
  }
  EXPECT_EQ(sanitize_label_text(std::string(100, 'a')), std::string(64, 'a'));
  EXPECT_EQ(sanitize_label_text(std::string(64, ' ') + "letters"), "");
  EXPECT_EQ(sanitize_label_text("a\u202eb"), "ab");
  EXPECT_EQ(sanitize_label_text("\u200b \u2066x\u2069 \ufeff"), "x");
  EXPECT_EQ(sanitize_label_text("\tŞirket A\u00a0"), "Şirket A");
  EXPECT_EQ(sanitize_label_text("a\x01\x7f\xc2\x85z"), "az");
  // 64 characters, not bytes.
  std::string wide;
  for (int i = 0; i < 70; ++i) {
    wide += "ş";
  }
  std::string expected_wide;
  for (int i = 0; i < 64; ++i) {
    expected_wide += "ş";
  }
  EXPECT_EQ(sanitize_label_text(wide), expected_wide);
  EXPECT_TRUE(is_invitation_code("enr_" + std::string(43, '-')));
  EXPECT_FALSE(is_invitation_code("enr_" + std::string(43, '=')));
}

TEST(ControllerErrors, CapabilitiesOfEachKindOfConnection) {
  const auto full = requested_capabilities(GuestMode::Full);
  ASSERT_EQ(full.size(), 9u);
  for (auto c : local_stores::kAllCapabilities) {
    EXPECT_NE(std::find(full.begin(), full.end(), local_stores::format_capability(c)), full.end());
  }
  EXPECT_EQ(
      requested_capabilities(GuestMode::Files),
      (std::vector<std::string>{"read_files", "write_files", "remote_terminal", "tcp_tunnel"}));
  EXPECT_EQ(requested_capabilities(GuestMode::View), (std::vector<std::string>{"view_screen"}));
  EXPECT_EQ(without_optional_features(full),
            (std::vector<std::string>{"view_screen", "control_input", "read_files", "write_files",
                                      "read_clipboard", "write_clipboard"}));
}

TEST(ControllerErrors, DevkeySlot) {
  const std::string first(43, 'a');
  set_controller_devkey(first);
  EXPECT_EQ(controller_devkey(), first);
  set_controller_devkey(std::string(44, 'b'));
  set_controller_devkey(std::string(42, 'b') + "+");
  set_controller_devkey(std::string(42, 'b') + "/");
  set_controller_devkey(std::string(42, 'b') + "=");
  EXPECT_EQ(controller_devkey(), first);
  const std::string second = std::string(42, 'Z') + "_";
  set_controller_devkey(second);
  EXPECT_EQ(controller_devkey(), second);
}

TEST(ControllerErrors, PublishedLabels) {
  peer_labels_clear();
  auto empty = peer_labels_snapshot();
  EXPECT_FALSE(empty->loaded);
  EXPECT_TRUE(empty->devices.empty());
  PeerLabels labels;
  labels.loaded = true;
  labels.devices = {{"d1", "123456789", "  Muhasebe ", "\tŞirket A "},
                    {"d2", "123456789", "second", "later"},
                    {"d3", "987654321", "   ", ""}};
  peer_labels_publish(labels);
  auto snap = peer_labels_snapshot();
  EXPECT_TRUE(snap->loaded);
  EXPECT_EQ(peer_alias(*snap, "123456789"), "Muhasebe");
  EXPECT_EQ(peer_company(*snap, "123456789"), "Şirket A");
  EXPECT_EQ(peer_alias(*snap, "987654321"), std::nullopt);
  EXPECT_EQ(peer_alias(*snap, ""), std::nullopt);
  EXPECT_EQ(peer_alias(*snap, "111111111"), std::nullopt);
  peer_labels_clear();
  EXPECT_FALSE(peer_labels_snapshot()->loaded);
  EXPECT_TRUE(snap->loaded);  // a snapshot taken before stays as it was
}

}  // namespace
}  // namespace ostrel::controller_client
