#include "ostrel/controller_client/registration.hpp"

#include <optional>

#include "ostrel/base/http.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/controller_client/client.hpp"

namespace ostrel::controller_client {

namespace http = base::http;
namespace json = base::json;

std::string_view user_message(RegisterError e) {
  switch (e) {
    case RegisterError::InvalidName:
      return "Ad soyad 2-80 karakter olmalı.";
    case RegisterError::InvalidPhone:
      return "Telefon numarası 10-15 rakam olmalı.";
    case RegisterError::InvalidEmail:
      return "Geçerli bir e-posta adresi yazın.";
    case RegisterError::InvalidUsername:
      return "Kullanıcı adı 3-30 karakter olmalı; yalnızca küçük harf, rakam, nokta, tire ve "
             "alt çizgi.";
    case RegisterError::InvalidPassword:
      return "Parola 12-72 karakter olmalı.";
    case RegisterError::EmailExists:
      return "Bu e-posta adresiyle zaten bir hesap var. Giriş yapın ya da \u201c\u015eifremi "
             "unuttum\u201d bağlantısını kullanın.";
    case RegisterError::UsernameTaken:
      return "Bu kullanıcı adı alınmış; başka bir ad deneyin.";
    case RegisterError::RateLimited:
      return "Çok fazla deneme. Biraz bekleyip yeniden deneyin.";
    case RegisterError::Unreachable:
      return "Sunucuya ulaşılamıyor. İnternet bağlantınızı kontrol edip yeniden deneyin.";
    case RegisterError::ServerBusy:
      return "Sunucu şu anda yanıt vermiyor. Biraz sonra yeniden deneyin.";
    case RegisterError::RegistrationClosed:
      return "Bu sunucuda hesap oluşturma henüz açık değil. Daha sonra yeniden deneyin.";
    case RegisterError::Failed:
      break;
  }
  return "Hesap oluşturulamadı. Uygulamayı güncelleyip yeniden deneyin.";
}

namespace {

struct FieldReply {
  std::string field;
};

const json::Reader<FieldReply>& field_reply_reader() {
  static const auto r = json::object<FieldReply>(json::UnknownMembers::Skip,
                                                 json::member("field", &FieldReply::field));
  return r;
}

}  // namespace

RegisterError register_error_from_reply(int status, std::string_view body) {
  std::optional<std::string> field;
  if (auto reply = json::read(body, field_reply_reader())) {
    field = std::move(reply->field);
  }
  switch (status) {
    case 400:
      if (field == "name")
        return RegisterError::InvalidName;
      if (field == "phone")
        return RegisterError::InvalidPhone;
      if (field == "email")
        return RegisterError::InvalidEmail;
      if (field == "username")
        return RegisterError::InvalidUsername;
      if (field == "password")
        return RegisterError::InvalidPassword;
      return RegisterError::Failed;
    case 404:
    case 405:
      return RegisterError::RegistrationClosed;
    case 409:
      if (field == "email")
        return RegisterError::EmailExists;
      if (field == "username")
        return RegisterError::UsernameTaken;
      return RegisterError::Failed;
    case 429:
      return RegisterError::RateLimited;
    default:
      break;
  }
  if (status >= 500 && status <= 599) {
    return RegisterError::ServerBusy;
  }
  return RegisterError::Failed;
}

expected<void, RegisterError> register_account(std::string_view server_url,
                                               const RegistrationRequest& request) {
  auto origin = check_server_url(server_url);
  if (!origin) {
    return make_unexpected(RegisterError::Failed);
  }
  auto url = origin->resolve("api/v1/account/register");
  if (!url) {
    return make_unexpected(RegisterError::Failed);
  }
  auto client = build_api_http_client();
  if (!client) {
    return make_unexpected(RegisterError::Unreachable);
  }
  json::SortedObject body;
  body.add("email", request.email);
  body.add("name", request.name);
  body.add("password", request.password);
  body.add("phone", request.phone);
  body.add("username", request.username);
  auto text = body.write();
  if (!text) {
    return make_unexpected(RegisterError::Failed);
  }
  ApiRequest req(http::Method::Post, *url);
  req.with_json_text(std::move(*text));
  auto response = send_on(*client, req);
  if (!response) {
    return make_unexpected(RegisterError::Unreachable);
  }
  if (response->status() >= 200 && response->status() <= 299) {
    return {};
  }
  // At most the first 262,144 bytes, however long the body is; a read that
  // breaks off keeps what was read (possibly nothing).
  auto head = response->read_body_prefix(kReplyLimit);
  return make_unexpected(register_error_from_reply(response->status(), head.bytes));
}

}  // namespace ostrel::controller_client
