#include "ostrel/controller_client/login.hpp"

#include "link.hpp"

namespace ostrel::controller_client {

namespace http = base::http;
namespace json = base::json;

LoginError LoginError::from_api_error(const ApiError& e) {
  switch (api_error_kind(e)) {
    case ApiErrorKind::Transport:
      return unreachable();
    case ApiErrorKind::Http: {
      const std::uint16_t status = *api_error_status(e);
      if (status == 429) {
        return rate_limited();
      }
      if (status >= 500 && status <= 599) {
        return server_busy(status);
      }
      break;
    }
    default:
      break;
  }
  return protocol(api_error_text(e));
}

std::string LoginError::diagnostic_text() const {
  switch (kind_) {
    case Kind::OrganizationRequired:
      return "organization required (HTTP 409)";
    case Kind::Credentials:
      return "credentials rejected (HTTP 401)";
    case Kind::CodeRequired:
      return sent_ ? "code refused (HTTP 428)" : "code required (HTTP 428)";
    case Kind::BrowserCode:
      return "browser code refused (HTTP 401)";
    case Kind::RateLimited:
      return "rate limited (HTTP 429)";
    case Kind::Unreachable:
      return api_error_text(transport_error());
    case Kind::ServerBusy:
      return api_error_text(http_error(status_));
    case Kind::Protocol:
      return text_;
  }
  return text_;
}

std::string_view LoginError::user_message() const {
  switch (kind_) {
    case Kind::OrganizationRequired:
      return "Bu e-posta birden fazla organizasyonda; organizasyon kimliğini girin.";
    case Kind::Credentials:
      return "E-posta, kullanıcı adı veya parola hatalı.";
    case Kind::CodeRequired:
      return sent_ ? "Doğrulama kodu hatalı ya da süresi dolmuş."
                   : "Doğrulama uygulamanızdaki 6 haneli kodu yazın.";
    case Kind::BrowserCode:
      return "Tarayıcıdaki giriş geçersiz ya da süresi dolmuş. Yeniden deneyin.";
    case Kind::RateLimited:
      return "Çok fazla deneme. Biraz bekleyip yeniden deneyin.";
    case Kind::Unreachable:
      return "Sunucuya ulaşılamıyor. İnternet bağlantınızı kontrol edip yeniden deneyin.";
    case Kind::ServerBusy:
      return "Sunucu şu anda yanıt vermiyor. Biraz sonra yeniden deneyin.";
    case Kind::Protocol:
      return "Giriş tamamlanamadı. Uygulamayı güncelleyip yeniden deneyin.";
  }
  return "Giriş tamamlanamadı. Uygulamayı güncelleyip yeniden deneyin.";
}

const json::Reader<AccessReply>& access_reply_reader() {
  static const auto r = json::object<AccessReply>(
      json::UnknownMembers::Skip, json::member("access_token", &AccessReply::access_token));
  return r;
}

const json::Reader<AppAccessReply>& app_access_reply_reader() {
  static const auto r = json::object<AppAccessReply>(
      json::UnknownMembers::Skip, json::member("access_token", &AppAccessReply::access_token),
      json::member("email", &AppAccessReply::email));
  return r;
}

const json::Reader<MeReply>& me_reply_reader() {
  static const auto r = json::object<MeReply>(
      json::UnknownMembers::Skip, json::member("organization_id", &MeReply::organization_id),
      json::member("user_id", &MeReply::user_id));
  return r;
}

bool is_acceptable_token(std::string_view token) {
  if (token.empty() || token.size() > 128) {
    return false;
  }
  for (unsigned char c : token) {
    if (c >= 128) {
      return false;
    }
  }
  return true;
}

bool account_ids_equal(const ControllerClient& client) {
  return client.organization_id() == client.user_id();
}

namespace {

// A failure of ControllerClient::create as a sign-in sees it.
LoginError creation_error(const ApiError& e) {
  if (api_error_kind(e) == ApiErrorKind::Transport) {
    return LoginError::unreachable();
  }
  return LoginError::protocol(api_error_text(e));
}

// POST of a JSON body without a bearer header.
expected<http::Response, ApiError> post_unauthenticated(const ControllerClient& client,
                                                        std::string_view path, std::string body) {
  auto url = join_path(client, path);
  if (!url) {
    return make_unexpected(url.error());
  }
  ApiRequest request(http::Method::Post, *url);
  request.with_json_text(std::move(body));
  return send_request(client, request);
}

// GET me and store the identity; failures as the sign-ins report them.
expected<void, LoginError> load_identity(ControllerClient& client) {
  auto request = api_get_no_store(client, "api/v1/auth/me");
  if (!request) {
    return make_unexpected(LoginError::from_api_error(request.error()));
  }
  auto response = send_request(client, *request);
  if (!response) {
    return make_unexpected(LoginError::unreachable());
  }
  auto me = read_json_reply(*response, me_reply_reader());
  if (!me) {
    return make_unexpected(LoginError::from_api_error(me.error()));
  }
  if (!link::is_valid_id(me->organization_id) || !link::is_valid_id(me->user_id)) {
    return make_unexpected(LoginError::from_api_error(invalid_response_error()));
  }
  client.set_identity(std::move(me->organization_id), std::move(me->user_id));
  return {};
}

}  // namespace

expected<ControllerClient, LoginError> login_with_password(std::string_view server_url,
                                                           std::string_view email,
                                                           std::string_view password,
                                                           std::string_view organization_id,
                                                           std::string_view code) {
  auto client = ControllerClient::create(server_url);
  if (!client) {
    return make_unexpected(creation_error(client.error()));
  }
  if (email.size() >= 255 || password.empty() || password.size() > 1024 ||
      organization_id.size() > 64 || code.size() > 64) {
    return make_unexpected(LoginError::credentials());
  }
  json::SortedObject body;
  if (!code.empty()) {
    body.add("code", code);
  }
  body.add("email", email);
  body.add("organization_id", organization_id);
  body.add("password", password);
  auto text = sorted_body(body);
  if (!text) {
    // A text that is not UTF-8 cannot be an account's e-mail or password.
    return make_unexpected(LoginError::credentials());
  }
  auto response = post_unauthenticated(*client, "api/v1/auth/login", std::move(*text));
  if (!response) {
    if (api_error_kind(response.error()) == ApiErrorKind::Transport) {
      return make_unexpected(LoginError::unreachable());
    }
    return make_unexpected(LoginError::protocol(api_error_text(response.error())));
  }
  switch (response->status()) {
    case 400:
    case 401:
      return make_unexpected(LoginError::credentials());
    case 409:
      return make_unexpected(LoginError::organization_required());
    case 428:
      return make_unexpected(LoginError::code_required(!code.empty()));
    case 429:
      return make_unexpected(LoginError::rate_limited());
    default:
      break;
  }
  auto access = read_json_reply(*response, access_reply_reader());
  if (!access) {
    return make_unexpected(LoginError::from_api_error(access.error()));
  }
  if (!is_acceptable_token(access->access_token)) {
    return make_unexpected(LoginError::from_api_error(invalid_response_error()));
  }
  client->set_token(std::move(access->access_token));
  if (auto identity = load_identity(*client); !identity) {
    return make_unexpected(identity.error());
  }
  // A failed renewal leaves the token of the sign-in in place.
  (void)renew_session_token(*client);
  return std::move(*client);
}

expected<BrowserSignIn, LoginError> complete_browser_sign_in(std::string_view server_url,
                                                             std::string_view code,
                                                             std::string_view verifier) {
  auto client = ControllerClient::create(server_url);
  if (!client) {
    return make_unexpected(creation_error(client.error()));
  }
  json::SortedObject body;
  body.add("code", code);
  body.add("verifier", verifier);
  auto text = sorted_body(body);
  if (!text) {
    return make_unexpected(LoginError::browser_code());
  }
  auto response = post_unauthenticated(*client, "api/v1/auth/app", std::move(*text));
  if (!response) {
    if (api_error_kind(response.error()) == ApiErrorKind::Transport) {
      return make_unexpected(LoginError::unreachable());
    }
    return make_unexpected(LoginError::protocol(api_error_text(response.error())));
  }
  if (response->status() == 401) {
    return make_unexpected(LoginError::browser_code());
  }
  auto access = read_json_reply(*response, app_access_reply_reader());
  if (!access) {
    return make_unexpected(LoginError::from_api_error(access.error()));
  }
  if (!is_acceptable_token(access->access_token)) {
    return make_unexpected(LoginError::from_api_error(http_error(401)));
  }
  // The session's own client, for the same server URL.
  auto session = ControllerClient::create(server_url);
  if (!session) {
    return make_unexpected(creation_error(session.error()));
  }
  session->set_token(std::move(access->access_token));
  if (auto renewed = renew_session_token(*session); !renewed) {
    if (api_error_status(renewed.error()) != std::optional<std::uint16_t>(404)) {
      return make_unexpected(LoginError::from_api_error(renewed.error()));
    }
  }
  if (auto identity = load_identity(*session); !identity) {
    return make_unexpected(identity.error());
  }
  return BrowserSignIn{std::move(*session), std::move(access->email)};
}

expected<void, ApiError> renew_session_token(ControllerClient& client) {
  auto response = api_post_json(client, "api/v1/auth/session/renew", "{}");
  if (!response) {
    return make_unexpected(response.error());
  }
  auto access = read_json_reply(*response, access_reply_reader());
  if (!access) {
    return make_unexpected(access.error());
  }
  if (!is_acceptable_token(access->access_token)) {
    return make_unexpected(invalid_response_error());
  }
  client.set_token(std::move(access->access_token));
  return {};
}

void sign_out_session(const ControllerClient& client) {
  auto url = join_path(client, "api/v1/auth/session");
  if (!url) {
    return;
  }
  ApiRequest request(http::Method::Delete, *url);
  request.with_bearer(client.token());
  (void)send_request(client, request);
}

}  // namespace ostrel::controller_client
